// The log parser: a table of log bytes to wrong answers or refusal, and the
// logs that the drills themselves write (through quizrun) for real key
// sequences.
#include "classroom/log_format.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace drills::classroom {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Each line of a log ends in these two bytes. The tables also try LF alone and a last line with no
// ending, and expect both to be refused.
const std::string crlf = "\r\n";
// A rule is 80 characters plus CR LF, 82 bytes. The high bytes are written as escapes so that the
// encoding of this source file cannot change what is compared with the parser's expectations.
const std::string double_rule = std::string(80, '\xCD') + crlf;
const std::string single_rule = std::string(80, '\xC4') + crlf;
const std::string heading = "NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GEL\x99ST:\r\n";

std::string header(Drill drill) {
  if (drill == Drill::dayquiz)
    return double_rule + crlf + "Pirolan\r\n" + crlf + single_rule + crlf + heading + single_rule + crlf;
  // The title is split after \x9A because a hex escape takes in every hex digit that follows, and
  // the B of BUNG is one. Joined into one literal, the escape would swallow it.
  return double_rule + crlf +
         "RECHEN-\x9A"
         "BUNG - 'BOLMAR'\r\n" +
         crlf + crlf + single_rule + crlf + heading + single_rule + crlf;
}

// One complete log line for each wrong answer, in the order given. A question may be repeated: {3,
// 3, 3} stands for three wrong keys at question 3.
std::string lines(Drill drill, std::initializer_list<int> questions) {
  std::string out;
  for (int q : questions) out += std::string(log_line(drill, q)) + crlf;
  return out;
}

// The seven closing lines of a finished dayquiz log. The counts are passed as text with their
// padding, so " 0" and not "0", and the right count stays a parameter only so that a value other
// than 9 can be shown to be refused.
std::string footer(const std::string& wrong, const std::string& right = " 9") {
  return crlf + single_rule + "   FALSCHE ANTWORTEN: " + wrong + crlf + "  RICHTIGE ANTWORTEN: " + right + crlf +
         single_rule + crlf + double_rule + crlf;
}

// Cuts a log after its first count lines, keeping the last CR LF, as if the drill had stopped
// between two lines. The log must have at least that many lines: past the last one, find returns
// npos, and npos + 2 wraps round to 1.
std::string first_lines(const std::string& log, int count) {
  size_t end = 0;
  for (int i = 0; i < count; ++i) end = log.find(crlf, end) + 2;
  return log.substr(0, end);
}

// One row of the table: the bytes and what parse_log must make of them. The last two fields count
// only where ok is true. A footer cut short still parses, but leaves finished false.
struct Case {
  const char* name;
  Drill drill;
  std::string bytes;
  bool ok;
  std::vector<int> wrong;
  bool finished;
};

const Drill day = Drill::dayquiz;
const Drill sum = Drill::sumquiz;

TEST(ClassroomLog, TableOfLogs) {
  // Built from valid lines only, until it passes the limit, so that its size is the one thing
  // parse_log can object to.
  const std::string long_run = [] {
    std::string log = header(day);
    while (log.size() <= max_log_bytes) log += lines(day, {1});
    return log;
  }();
  // clang-format off
  const Case cases[] = {
      {"day: nothing wrong, finished", day, header(day) + footer(" 0"), true, {}, true},
      {"day: every question once", day, header(day) + lines(day, {1, 2, 3, 4, 5, 6, 7, 8, 9}) + footer(" 9"), true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
      {"day: one question three times", day, header(day) + lines(day, {3, 3, 3}) + footer(" 3"), true, {3, 3, 3}, true},
      {"day: ESC after two", day, header(day) + lines(day, {2, 6}), true, {2, 6}, false},
      {"day: stopped inside the header", day, first_lines(header(day), 4), true, {}, false},
      {"day: stopped inside the footer", day, header(day) + lines(day, {1}) + first_lines(footer(" 1"), 3), true, {1},
       false},
      {"empty file (stopped at once)", day, "", true, {}, false},
      {"sum: every question once", sum, header(sum) + lines(sum, {1, 2, 3, 4, 5, 6, 7, 8, 9}), true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {"sum: nothing wrong", sum, header(sum), true, {}, false},
      {"sum: ESC after one", sum, header(sum) + lines(sum, {9}), true, {9}, false},

      {"a partial last line", day, header(day) + "Der Tag nach", false, {}, false},
      {"a last line without CR LF", day, header(day) + std::string(log_line(day, 1)), false, {}, false},
      {"LF alone", day, header(day) + std::string(log_line(day, 1)) + "\n", false, {}, false},
      {"an unknown line", day, header(day) + "Der Tag vor dem Freitag heißt...\r\n", false, {}, false},
      {"the other drill's line", day, header(day) + lines(sum, {1}), false, {}, false},
      {"the other drill's header", sum, header(day), false, {}, false},
      {"a wrong header line", day, double_rule + crlf + "Pirolan!\r\n", false, {}, false},
      {"a line after the footer", day, header(day) + lines(day, {1}) + footer(" 1") + lines(day, {1}), false, {}, false},
      {"an empty line after the footer", day, header(day) + footer(" 0") + crlf, false, {}, false},
      {"a wrong count in the footer", day, header(day) + lines(day, {1, 2}) + footer(" 3"), false, {}, false},
      {"a right count other than 9", day, header(day) + footer(" 0", " 8"), false, {}, false},
      {"a footer on sumquiz", sum, header(sum) + footer(" 0"), false, {}, false},
      {"a 0x1A end-of-file byte", day, header(day) + "\x1A", false, {}, false},
      {"over 64 KiB", day, long_run, false, {}, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedLog parsed = parse_log(c.drill, c.bytes);
    EXPECT_EQ(parsed.ok, c.ok) << parsed.error;
    // A refused log has to give a reason. Its other fields are not looked at, so the {} and false
    // in those rows promise nothing about them.
    if (c.ok) {
      EXPECT_THAT(parsed.wrong, ElementsAreArray(c.wrong));
      EXPECT_EQ(parsed.finished, c.finished);
    } else {
      EXPECT_FALSE(parsed.error.empty());
    }
  }
}

TEST(ClassroomLog, RefusalsSayWhere) {
  EXPECT_THAT(parse_log(day, header(day) + lines(day, {1}) + "x\r\n").error, HasSubstr("Zeile 11"));
  EXPECT_THAT(parse_log(day, header(day) + "x").error, HasSubstr("CR LF"));
  // These bytes have no CR LF either, yet the message must name the size: the limit is what gets
  // reported for a log that breaks both rules.
  EXPECT_THAT(parse_log(day, std::string(max_log_bytes + 1, 'x')).error, HasSubstr("64 KiB"));
}

// Runs quizrun in a folder of its own, with a file size limit when one is
// given (so that a write fails as on a full disk and the drill stops with
// its error), and returns the log it leaves.
std::string quizrun_log(Drill drill, const std::string& keys, long size_limit = 0) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run side by side apart. Calls within one process
  // share the folder name, so it is cleared before use and again at the end, and two calls must
  // not overlap.
  fs::path folder = fs::temp_directory_path() / ("classroom_log_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(DRILLS_SOURCE_DIR "/sumquiz/bild.dat", folder / "bild.dat");
  const std::string quizrun = DRILLS_BINARY_DIR "/tools/quizrun";
  const std::string dir = folder.string();
  std::vector<std::string> args = {quizrun, std::string(drill_name(drill)), "--dir", dir, "--keys", keys};
  // The limit and the redirected output are set in the child only, since a file size limit on the
  // test process itself would hold for every later test in it.
  pid_t child = fork();
  if (child == 0) {
    if (size_limit > 0) {
      // By default this signal ends the process that writes past its limit. Ignored, it lets the
      // write fail with an error the drill can handle, and an ignored signal stays ignored across
      // execv.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // execv wants writable char pointers and a null at the end. They point into args, which must
    // therefore stay unchanged until the call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process, and 127 is the code the parent looks for.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Other exit codes pass, because several cases stop the drill on purpose with an error and still
  // want its log.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "quizrun did not run: " << quizrun;
  // Binary mode keeps the CR LF pairs as written. If the drill left no file, the string is empty,
  // which the caller's size check catches.
  std::ifstream file(folder / log_file_name(drill), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  fs::remove_all(folder);
  return log;
}

TEST(ClassroomLog, LogsTheDrillsWrite) {
  struct Run {
    const char* name;
    Drill drill;
    // Keys as typed, wrong ones included. In "172{ESC}x", 1 is wrong at question 1, 7 is right, 2
    // is wrong at question 2, then ESC: the log lists {1, 2}.
    std::string keys;
    // Bytes the log may grow to, 0 for no limit. 350 is the 315 byte header plus one line of 35,
    // so one wrong answer fits; with 340 only 25 bytes are left and none does.
    long size_limit;
    std::vector<int> wrong;
    bool finished;
    RunEnd end;  // what the log alone tells (a device that sends no end)
  };
  // dayquiz's keys are 7 5 3 1 2 4 4 6 5, sumquiz's (after J) 1 2 3 3 1 2 2 1 3.
  // clang-format off
  const Run runs[] = {
      {"day: all right", day, "753124465xx", 0, {}, true, {true, 9}},
      {"day: every question wrong once", day, "17" "15" "13" "21" "12" "14" "14" "16" "15" "xx", 0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, {true, 9}},
      {"day: ESC after wrong answers", day, "172{ESC}x", 0, {1, 2}, false, {false, 2}},
      // Right at 1 and 2, ESC at 3: the log shows no more than question 1.
      {"day: ESC without a wrong answer since", day, "175{ESC}x", 0, {1}, false, {false, 1}},
      {"day: Ctrl+Break", day, "11{BREAK}", 0, {1, 1}, false, {false, 1}},
      // The header is 315 bytes, question 1's line 35: the second wrong
      // answer finds the disk full.
      {"day: error stop, disk full", day, "11", 350, {1}, false, {false, 1}},
      {"day: error stop inside the header", day, "7", 95, {}, false, {false, 1}},
      // A line that does not fit is not written at all: the log keeps whole
      // lines.
      {"day: error stop, disk full within a line", day, "1", 340, {}, false, {false, 1}},
      // sumquiz's log reads the same for a run ended early: without the
      // device's word it counts as finished, as before.
      {"sum: all right", sum, "j123312213xx", 0, {}, false, {true, 9}},
      {"sum: every question wrong once", sum, "j21" "12" "13" "13" "21" "12" "12" "21" "13" "xx", 0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {true, 9}},
      {"sum: ESC", sum, "j3313{ESC}", 0, {1, 1, 2}, false, {true, 9}},
      {"sum: error stop, disk full", sum, "j22", 366, {1}, false, {true, 9}},
  };
  // clang-format on
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string log = quizrun_log(run.drill, run.keys, run.size_limit);
    // 95 bytes is the shortest log expected here, the first four header lines of dayquiz: 82 + 2 +
    // 9 + 2. The case limited to 95 bytes leaves just that.
    ASSERT_GE(log.size(), 95u) << "the drill wrote no log";
    ParsedLog parsed = parse_log(run.drill, log);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_THAT(parsed.wrong, ElementsAreArray(run.wrong));
    EXPECT_EQ(parsed.finished, run.finished);
    std::string error;
    // With no word from the device, a dayquiz log without a footer ends at the question of its
    // last wrong answer, or at question 1 if it has none.
    auto end = run_end(parsed, std::nullopt, std::nullopt, error);
    ASSERT_TRUE(end) << error;
    EXPECT_EQ(*end, run.end);
  }
}

// The footer, then the keys, then the device's word; a run is never
// refused for how it ended, only for a question out of range.
TEST(ClassroomLog, RunEndFromTheLogAndTheDevice) {
  const ParsedLog day_done = parse_log(day, header(day) + lines(day, {4}) + footer(" 1"));
  const ParsedLog day_esc = parse_log(day, header(day) + lines(day, {1, 2}));
  const ParsedLog sum_esc = parse_log(sum, header(sum) + lines(sum, {1, 1, 2}));
  const ParsedLog sum_none = parse_log(sum, header(sum));
  const ParsedLog day_none = parse_log(day, header(day));
  // sumquiz's right keys are 1 2 3 3 1 2 2 1 3, dayquiz's 7 5 3 1 2 4 4 6 5.
  const std::vector<Answer> sum_all = {{1, '1'}, {2, '2'}, {3, '3'}, {4, '3'}, {5, '1'},
                                       {6, '2'}, {7, '2'}, {8, '1'}, {9, '3'}};
  const std::vector<Answer> sum_four = {{1, '1'}, {2, '2'}, {3, '3'}, {4, '3'}};  // ESC at 5
  const std::vector<Answer> day_two = {{1, '7'}, {2, '5'}};                       // ESC at 3
  struct EndCase {
    const char* name;
    // A reference, so the parsed logs have to be named variables that outlive the table.
    const ParsedLog& log;
    std::optional<bool> finished;
    std::optional<int> ended_after;
    std::optional<RunEnd> end;  // none: refused
    Drill drill = day;
    // Left empty, it makes the row a test of the log and the device's word alone.
    std::vector<Answer> answers{};
  };
  // clang-format off
  const EndCase cases[] = {
      {"day finished, the device agrees", day_done, true, 9, RunEnd{true, 9}},
      {"day finished, the device says early", day_done, false, 4, RunEnd{true, 9}},
      {"day without footer, the device says finished", day_esc, true, std::nullopt, RunEnd{true, 9}},
      {"day early, the device knows the question", day_esc, false, 3, RunEnd{false, 3}},
      {"day early, the question only", day_esc, std::nullopt, 5, RunEnd{false, 5}},
      {"day early, before the log's last line", day_esc, false, 1, RunEnd{false, 2}},
      {"sum, the device says early", sum_esc, false, 2, RunEnd{false, 2}},
      {"sum, early without the question", sum_esc, false, std::nullopt, RunEnd{false, 2}},
      {"sum, ended after 4 without finished", sum_esc, std::nullopt, 4, RunEnd{false, 4}},
      {"sum, finished at question 9", sum_esc, true, 9, RunEnd{true, 9}},
      {"sum, finished but after 4", sum_esc, true, 4, RunEnd{true, 9}},
      {"before question 1", sum_esc, false, 0, RunEnd{false, 2}},
      {"question -1", sum_esc, false, -1, std::nullopt},
      {"question 10", sum_esc, false, 10, std::nullopt},
      // The keys tell where sumquiz's log cannot.
      {"sum keys: all right", sum_none, std::nullopt, std::nullopt, RunEnd{true, 9}, sum, sum_all},
      {"sum keys: ESC at 5", sum_none, std::nullopt, std::nullopt, RunEnd{false, 5}, sum, sum_four},
      {"sum keys: ESC at 5, the device agrees", sum_none, false, 5, RunEnd{false, 5}, sum, sum_four},
      {"sum keys: ESC at 5, the device says finished", sum_none, true, std::nullopt, RunEnd{false, 5}, sum, sum_four},
      {"sum keys: ESC at 5, the device says 7", sum_none, false, 7, RunEnd{false, 5}, sum, sum_four},
      {"sum keys: all right, the device says early", sum_none, false, std::nullopt, RunEnd{true, 9}, sum, sum_all},
      {"day keys: ESC at 3", day_none, std::nullopt, std::nullopt, RunEnd{false, 3}, day, day_two},
      // A window closed on the success screen: no footer, every key right.
      {"day keys: all right but no footer", day_none, std::nullopt, std::nullopt, RunEnd{true, 9}, day,
       std::vector<Answer>{{1, '7'}, {2, '5'}, {3, '3'}, {4, '1'}, {5, '2'}, {6, '4'}, {7, '4'}, {8, '6'}, {9, '5'}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // For day_esc, whose last wrong answer is at question 2, a device saying 3 is believed, while
    // 1 is raised to 2. With sum_four the keys stop after question 4 was answered, so the result
    // is 5 even when the device says 7 or finished.
    auto end = run_end(c.drill, c.log, c.answers, c.finished, c.ended_after, error);
    // Both sides are optionals, so a refusal compares equal to an empty expectation without being
    // dereferenced.
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(error.empty(), end.has_value());
  }
}

// dayquiz's right keys are 7 5 3 1 2 4 4 6 5, sumquiz's 1 2 3 3 1 2 2 1 3.
TEST(ClassroomLog, AnswersAsARunCanHavePressedThem) {
  auto keys = [](std::initializer_list<std::pair<int, char>> list) {
    std::vector<Answer> answers;
    for (auto [question, key] : list) answers.push_back({question, key});
    return answers;
  };
  const std::vector<Answer> day_all_right =
      keys({{1, '7'}, {2, '5'}, {3, '3'}, {4, '1'}, {5, '2'}, {6, '4'}, {7, '4'}, {8, '6'}, {9, '5'}});
  // Key 1 is wrong at dayquiz's question 1 and may be pressed there again and again, so only the
  // number of keys can make this list invalid.
  std::vector<Answer> too_many(max_answers + 1, Answer{1, '1'});
  struct AnswerCase {
    const char* name;
    Drill drill;
    std::vector<Answer> answers;
    bool valid;
    // Compared in order with the wrong keys among the answers. For 1, 7, 2 pressed at questions 1,
    // 1, 2 those are {1, 2}: a log with {1} still agrees, as only the last key's line is absent,
    // but {2, 1} does not.
    std::vector<int> wrong;  // a log's wrong answers they must agree with
    bool agree;
  };
  // clang-format off
  const AnswerCase cases[] = {
      {"none (an older device)", day, {}, true, {3, 3}, true},
      {"day: all right", day, day_all_right, true, {}, true},
      {"day: wrong at 1 and at 2, then ESC", day, keys({{1, '1'}, {1, '7'}, {2, '2'}}), true, {1, 2}, true},
      {"day: a wrong key the log lacks", day, keys({{1, '1'}, {1, '2'}, {1, '7'}}), true, {1}, false},
      // The drill stopped on a full disk as it wrote the last key's line.
      {"day: the last wrong key without its line", day, keys({{1, '1'}, {1, '7'}, {2, '2'}}), true, {1}, true},
      {"day: the log's lines in another order", day, keys({{1, '1'}, {1, '7'}, {2, '2'}}), true, {2, 1}, false},
      {"day: a log line without its key", day, keys({{1, '7'}}), true, {1}, false},
      {"day: key 8", day, keys({{1, '8'}}), false, {}, false},
      {"day: key 0", day, keys({{1, '0'}}), false, {}, false},
      {"day: starts at question 2", day, keys({{2, '5'}}), false, {}, false},
      {"day: question 1 again after its right key", day, keys({{1, '7'}, {1, '7'}}), false, {}, false},
      {"day: a question skipped", day, keys({{1, '7'}, {3, '3'}}), false, {}, false},
      {"day: question 0", day, keys({{0, '1'}}), false, {}, false},
      {"sum: wrong, right, ESC", sum, keys({{1, '3'}, {1, '1'}, {2, '3'}}), true, {1, 2}, true},
      {"sum: key 4", sum, keys({{1, '4'}}), false, {}, false},
      {"too many keys", day, too_many, false, {}, false},
  };
  // clang-format on
  std::vector<Answer> after_nine = day_all_right;
  // The ninth right key ends the run, so even the right key for question 9 cannot follow it.
  after_nine.push_back({9, '5'});
  EXPECT_FALSE(valid_answers(day, after_nine));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_answers(c.drill, c.answers), c.valid);
    // Agreement with a log is asked only of answers that are valid in themselves; in the other
    // rows the last two fields are not used.
    if (!c.valid) continue;
    std::string error;
    EXPECT_EQ(answers_agree(c.drill, c.answers, c.wrong, error), c.agree);
    EXPECT_EQ(error.empty(), c.agree);
  }
}

}  // namespace
}  // namespace drills::classroom
