// The weekday drill's log, through whole runs of the drill on the virtual
// platform in a fresh current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "child_run.h"
#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "services/font.h"
#include "work_dir.h"

namespace drills::dayquiz {
namespace {

using drills::testing::read_file;
using drills::testing::write_file;

namespace fs = std::filesystem;

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) (out += t) += "\r\n";
  return out;
}

const std::string double_rule(80, '\xCD');
const std::string single_rule(80, '\xC4');
const std::string heading(std::string("NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GELÖST:"_cp437));
// clang-format off
const std::vector<std::string> header_lines = {double_rule, "", "Pirolan", "", single_rule, "",
                                               heading,     single_rule, ""};
// clang-format on
const std::string header = lines(header_lines);

std::string footer(int wrong) {
  return lines({"", single_rule, "   FALSCHE ANTWORTEN:  " + std::to_string(wrong), "  RICHTIGE ANTWORTEN:  9",
                single_rule, "", double_rule, ""});
}

// How a run ended.
struct Outcome {
  int status = -1;
  int error = 0;  // the number of the error line, 0 without one
  int key_waits = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{status " << o.status << ", error " << o.error << ", key waits " << o.key_waits << "}";
}

class DayquizLog : public ::testing::Test {
 protected:
  // Runs the drill with the keys typed one at a time. `on_key_wait` sees
  // each key wait, counted from 1.
  static Outcome run(std::string_view keys, const std::function<void(int)>& on_key_wait = {}) {
    VirtualPlatform platform;
    platform.script_keys(keys);
    int waits = 0;
    platform.on_key_wait = [&](const Frame&) {
      if (on_key_wait) on_key_wait(++waits);
    };
    Outcome o;
    o.status = run_program<Dayquiz>(platform);
    o.error = platform.error_number();
    o.key_waits = platform.key_waits();
    EXPECT_TRUE(platform.finished());
    return o;
  }

  // The same, as a user whom file permissions bind.
  static Outcome run_unprivileged(std::string_view keys, const std::function<void(int)>& on_key_wait = {}) {
    return drills::testing::run_in_child<Outcome>([&] { return run(keys, on_key_wait); }, {.unprivileged = true})
        .value_or(Outcome{});
  }

  drills::testing::WorkDir work_;
};

// The keys taken as answers, question by question, beside a log that
// stays byte for byte as it was.
TEST_F(DayquizLog, AnswersRecordedInOrderWithHowFarTheRunGot) {
  const std::string q1 = lines({std::string("Der Tag nach dem Freitag heißt..."_cp437)});
  const std::string q2 = lines({std::string("Zwei Tage nach dem Dienstag ist der..."_cp437)});
  struct Case {
    std::string keys;
    std::vector<Answer> answers;
    int ended_after;
    bool finished;
    std::string log;
  };
  const Case cases[] = {
      {"3753124465xx",
       {{1, '3'}, {1, '7'}, {2, '5'}, {3, '3'}, {4, '1'}, {5, '2'}, {6, '4'}, {7, '4'}, {8, '6'}, {9, '5'}},
       9,
       true,
       header + q1 + footer(1)},
      // Other keys and ESC are no answers.
      {"a7819\x1bx", {{1, '7'}, {2, '1'}}, 2, false, header + q2},
      {"\x1bx", {}, 1, false, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fs::remove("TAGE.TXT");
    VirtualPlatform platform;
    Dayquiz quiz{platform};
    platform.script_keys(c.keys);
    EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
    EXPECT_EQ(quiz.answers().answers(), c.answers);
    EXPECT_EQ(quiz.answers().ended_after(), c.ended_after);
    EXPECT_EQ(quiz.answers().finished(), c.finished);
    EXPECT_EQ(read_file("TAGE.TXT"), c.log);
  }
}

TEST_F(DayquizLog, OneWrongThenAllRightByteForByte) {
  // One wrong answer to the first question, then all nine right, then the
  // keys of the success and the closing screen.
  EXPECT_EQ(run("3753124465xx"), (Outcome{0, 0, 12}));
  // clang-format off
  const std::vector<std::string> expected = {
      double_rule, "", "Pirolan", "", single_rule, "", heading, single_rule, "",
      std::string("Der Tag nach dem Freitag heißt..."_cp437),
      "", single_rule, "   FALSCHE ANTWORTEN:  1", "  RICHTIGE ANTWORTEN:  9", single_rule, "", double_rule, "",
  };
  // clang-format on
  const std::string file = read_file("TAGE.TXT");
  EXPECT_EQ(file, lines(expected));

  // The same file line by line, each line's length with its CR LF.
  std::vector<size_t> line_bytes;
  for (size_t start = 0, end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    line_bytes.push_back(end + 2 - start);
  }
  EXPECT_EQ(line_bytes, (std::vector<size_t>{82, 2, 9, 2, 82, 2, 52, 82, 2, 35, 2, 82, 26, 26, 82, 2, 82, 2}));
  EXPECT_EQ(file.size(), 654u) << "nothing after the last line end";
  EXPECT_EQ(file.find('\x1A'), std::string::npos);
}

TEST_F(DayquizLog, NoWrongAnswerReplacesALongerEarlierLog) {
  write_file("TAGE.TXT", std::string(3000, 'x') + "\x1A" + std::string(10, 'y'));
  EXPECT_EQ(run("753124465xx").status, 0);
  EXPECT_EQ(read_file("TAGE.TXT"), header + footer(0));
  EXPECT_EQ(fs::file_size("TAGE.TXT"), 619u);
}

TEST_F(DayquizLog, EscapeAfterTwoWrongAnswersLeavesNoFooter) {
  // Wrong, ignored, right, wrong at question 2, ESC, the closing screen's key.
  EXPECT_EQ(run("3871\x1bx").status, 0);
  EXPECT_EQ(read_file("TAGE.TXT"), header + lines({std::string("Der Tag nach dem Freitag heißt..."_cp437),
                                                   "Zwei Tage nach dem Dienstag ist der..."}));
}

TEST_F(DayquizLog, EachWrongKeyIsOnDiskWhileTheNextIsAwaited) {
  const std::string line = std::string("Der Tag nach dem Freitag heißt..."_cp437) + "\r\n";
  std::vector<size_t> sizes;
  run("333", [&](int) { sizes.push_back(fs::file_size("TAGE.TXT")); });
  EXPECT_EQ(sizes, (std::vector<size_t>{315, 315 + line.size(), 315 + 2 * line.size(), 315 + 3 * line.size()}));
  EXPECT_EQ(read_file("TAGE.TXT"), header + line + line + line);
}

// ---- failures, each leaving the disk as it was ----

TEST_F(DayquizLog, ReadOnlyLogStopsBeforeTheFirstQuestion) {
  write_file("TAGE.TXT", "vom letzten Mal\r\n");
  fs::permissions("TAGE.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(run_unprivileged("3753124465xx"), (Outcome{1, 75, 0}));
  EXPECT_EQ(read_file("TAGE.TXT"), "vom letzten Mal\r\n");
}

TEST_F(DayquizLog, LogTurnedReadOnlyMidRunKeepsItsLines) {
  fs::permissions(work_.path(), fs::perms::all);  // the unprivileged run creates the log here
  const std::string line = std::string("Der Tag nach dem Freitag heißt..."_cp437) + "\r\n";
  const Outcome o = run_unprivileged("31", [](int wait) {
    if (wait == 2) fs::permissions("TAGE.TXT", fs::perms::owner_read);
  });
  EXPECT_EQ(o, (Outcome{1, 75, 2}));
  EXPECT_EQ(read_file("TAGE.TXT"), header + line);
}

TEST_F(DayquizLog, DirectoryNamedLikeTheLogIs75) {
  fs::create_directory("TAGE.TXT");
  EXPECT_EQ(run("3753124465xx"), (Outcome{1, 75, 0}));
  EXPECT_TRUE(fs::is_directory("TAGE.TXT"));
  EXPECT_TRUE(fs::is_empty("TAGE.TXT"));
}

TEST_F(DayquizLog, RemovedCurrentDirectoryIs76) {
  fs::create_directory("weg");
  fs::current_path("weg");
  fs::remove(work_.path() / "weg");
  EXPECT_EQ(run("3753124465xx"), (Outcome{1, 76, 0}));
  fs::current_path(work_.path());
  EXPECT_TRUE(fs::is_empty(work_.path()));
}

TEST_F(DayquizLog, FullDiskIs61) {
  fs::create_symlink("/dev/full", "TAGE.TXT");
  EXPECT_EQ(run("3753124465xx"), (Outcome{1, 61, 0}));
  EXPECT_EQ(fs::read_symlink("TAGE.TXT"), "/dev/full");
}

}  // namespace
}  // namespace drills::dayquiz
