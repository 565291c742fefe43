// Text files and the wrong-answer log, on a console of the virtual platform,
// in a fresh current directory per test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_run.h"
#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/font.h"
#include "services/log.h"
#include "work_dir.h"

namespace drills {
namespace {

using drills::testing::read_file;
using drills::testing::write_file;

namespace fs = std::filesystem;

// The inner += returns out, so the text and then its CR LF are added in one statement. An empty
// text gives a bare CR LF, which is how the expected blank lines are written.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) (out += t) += "\r\n";
  return out;
}

const std::string double_rule(80, '\xCD');
const std::string single_rule(80, '\xC4');
constexpr std::string_view heading = "NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GELÖST:"_cp437;
// Built at start-up from the constants above it; these are initialized in the order they are
// written, so this one has to stay below them.
const std::string day_header = lines({double_rule, "", "Pirolan", "", single_rule, "", heading, single_rule, ""});

// Faults put into the system calls. Each fault hits one call and then
// lets the real call through again.
struct Faults {
  int open_errno = 0;
  int read_errno = 0;
  // With -1 no write is ever hit, since the count starts at 0.
  int write_call = -1;  // the write (counted from 0) that stores only `keep` bytes
  size_t keep = 0;
  int ftruncate_errno = 0;
  int close_errno = 0;
  int writes = 0;
  // Only opens that succeeded count here, while closed counts the calls to close; TearDown
  // compares the two.
  int opened = 0;
  int closed = 0;
};
// The functions in the table below capture nothing, so this one object is how a test hands them
// its faults and reads back their counts.
Faults faults;

// The entries are matched by position: open, read, write, lseek, fstat, stat, ftruncate, close,
// fcntl, readlinkat. Those without a fault of their own pass straight to the system's.
const FileCalls faulty_calls = {
    [](const char* path, int flags, mode_t mode) {
      if (faults.open_errno != 0) {
        // exchange fetches the error and clears it in one step, so the next open is real again.
        errno = std::exchange(faults.open_errno, 0);
        return -1;
      }
      const int fd = system_file_calls.open(path, flags, mode);
      if (fd >= 0) ++faults.opened;
      return fd;
    },
    [](int fd, void* buffer, size_t count) -> ssize_t {
      if (faults.read_errno != 0) {
        errno = std::exchange(faults.read_errno, 0);
        return -1;
      }
      return system_file_calls.read(fd, buffer, count);
    },
    [](int fd, const void* buffer, size_t count) -> ssize_t {
      // The count goes up after the comparison, so write_call 0 means the first write since writes
      // was last set to 0. A keep must not be larger than the count asked for, or the real write
      // would read beyond the buffer.
      if (faults.writes++ == faults.write_call) count = faults.keep;
      return count == 0 ? 0 : system_file_calls.write(fd, buffer, count);
    },
    system_file_calls.lseek,
    system_file_calls.fstat,
    system_file_calls.stat,
    [](int fd, off_t length) {
      if (faults.ftruncate_errno != 0) {
        errno = std::exchange(faults.ftruncate_errno, 0);
        return -1;
      }
      return system_file_calls.ftruncate(fd, length);
    },
    [](int fd) {
      ++faults.closed;
      // The descriptor is really closed before a failure is reported, so a test with a failing
      // close leaves none open.
      const int r = system_file_calls.close(fd);
      if (faults.close_errno != 0) {
        errno = std::exchange(faults.close_errno, 0);
        return -1;
      }
      return r;
    },
    system_file_calls.fcntl,
    system_file_calls.readlinkat,
};

// One program run: a console on its own virtual platform.
struct Program {
  // The platform stands before the console because the console is built on it and must be
  // destroyed first.
  VirtualPlatform platform;
  Console console{platform};

  // The error number of the error line, 0 if there is none.
  int error_number() const { return platform.error_number(); }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The faults are global, so counts and unused faults of an earlier test would otherwise carry
    // over into this one.
    faults = {};
    file_calls = faulty_calls;
  }
  void TearDown() override {
    // The real calls come back before the check, so a failed expectation cannot leave the faulty
    // table in place for the next test.
    file_calls = system_file_calls;
    EXPECT_EQ(faults.opened, faults.closed) << "a descriptor was left open";
  }

  // Runs `step` of program `p`; its exit status if it ended, none if it
  // went on.
  static std::optional<int> run(Program& p, const std::function<void()>& step) {
    // An end of the program comes back as an outcome rather than ending the test, so the test can
    // go on to look at the files.
    const drills::testing::Outcome o = drills::testing::outcome_of(p.platform, step);
    if (!o.ended) return std::nullopt;
    EXPECT_TRUE(p.platform.finished()) << "the program did not end cleanly";
    return o.status;
  }
  // Works on the fixture's own program. Tests that stop several times make a new Program for each
  // stop, so the error number they read belongs to that stop.
  std::optional<int> run(const std::function<void()>& step) { return run(main_, step); }
  int error_number() const { return main_.error_number(); }

  // A directory is listed in no fixed order; the callers expect at most one name, so nothing is
  // sorted here.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.path())) names.push_back(e.path().filename().string());
    return names;
  }

  Program main_;
  Console& console = main_.console;
  WrongAnswerLog day_log{console, "tage.txt"};
  drills::testing::WorkDir work_;
};

// The name is folded first to capitals, then limited to 255 bytes. With 255 letters and a star,
// the star is the 256th byte and falls away before forbidden characters are looked for, so the
// name is accepted.
TEST(DiskName, FoldsCutsAndRefuses) {
  EXPECT_EQ(detail::disk_name("tage.txt"), "TAGE.TXT");
  EXPECT_EQ(detail::disk_name("TAGE.txt"), "TAGE.TXT");
  EXPECT_EQ(detail::disk_name("bolmar.txt"), "BOLMAR.TXT");
  EXPECT_EQ(detail::disk_name("dir/x_1.txt"), "DIR/X_1.TXT") << "the whole path is folded";
  EXPECT_EQ(detail::disk_name("\x84z\x94"), "\x84Z\x94") << "only a-z change";
  EXPECT_EQ(detail::disk_name(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_EQ(detail::disk_name(std::string(255, 'a') + "*"), std::string(255, 'A')) << "the cut comes first";
  // The last name is given with its length of 3, as its zero byte would otherwise end it after the
  // "a" and hide what is tested.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("a*.txt"), std::string_view("?"), std::string_view("a\0b", 3)}) {
    EXPECT_EQ(detail::disk_name(bad), std::nullopt) << bad;
  }
}

// The log is made outside run, so a bad name is not noticed until something is written. The empty
// folder shows that the stop comes before any file is made.
TEST_F(LogTest, BadNameIsError64AndTouchesNothing) {
  for (std::string_view bad : {"", "*.txt", "tage?.txt"}) {
    Program p;
    WrongAnswerLog log(p.console, bad);
    EXPECT_EQ(run(p, [&] { log.write_header("Pirolan", 1); }), 1);
    EXPECT_EQ(p.error_number(), 64) << bad;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(LogTest, ErrorLineNamesTheCallersStatement) {
  WrongAnswerLog log(console, "x*");
  // The append must stay on the line directly below: the error is expected to carry that line's
  // number, and anything put between the two would shift it.
  const unsigned line = __LINE__ + 1;
  const auto outcome = drills::testing::outcome_of(main_.platform, [&] { log.append_line("x"); });
  EXPECT_EQ(outcome, (drills::testing::Outcome{true, 1, 64, line}));
}

// The number given with the title is the count of blank lines after it; there is one before it
// either way. The second header is 18 bytes longer than the first: 16 for the longer title and 2
// for one more CR LF. The sizes also show that an umlaut takes one byte in the file, not the two
// of UTF-8.
TEST_F(LogTest, HeaderSizes) {
  EXPECT_EQ(run([&] { day_log.write_header("Pirolan", 1); }), std::nullopt);
  EXPECT_EQ(read_file("TAGE.TXT"), day_header);
  EXPECT_EQ(fs::file_size("TAGE.TXT"), 315u);

  WrongAnswerLog sum_log(console, "bolmar.txt");
  constexpr std::string_view title = "RECHEN-ÜBUNG - 'BOLMAR'"_cp437;
  EXPECT_EQ(run([&] { sum_log.write_header(title, 2); }), std::nullopt);
  const std::string sum_header = lines({double_rule, "", title, "", "", single_rule, "", heading, single_rule, ""});
  EXPECT_EQ(read_file("BOLMAR.TXT"), sum_header);
  EXPECT_EQ(fs::file_size("BOLMAR.TXT"), 333u);
}

// The same line written twice stays twice. The footer takes the wrong answers first, then the
// right ones.
TEST_F(LogTest, FooterFollowsTheLines) {
  run([&] {
    day_log.write_header("Pirolan", 1);
    day_log.append_line("eins");
    day_log.append_line("eins");
    day_log.write_footer(12, 9);
  });
  EXPECT_EQ(read_file("TAGE.TXT"), day_header + lines({"eins", "eins", "", single_rule, "   FALSCHE ANTWORTEN:  12",
                                                       "  RICHTIGE ANTWORTEN:  9", single_rule, "", double_rule, ""}));
}

// Two log objects share nothing but the file, so the second must find the end of the text on disk.
// Without the folding, a file system that tells capitals apart would show two entries.
TEST_F(LogTest, EitherSpellingReachesOneFile) {
  WrongAnswerLog mixed(console, "TAGE.txt");
  run([&] {
    day_log.write_header("Pirolan", 1);
    mixed.append_line("zwei");
  });
  EXPECT_EQ(entries(), std::vector<std::string>{"TAGE.TXT"});
  EXPECT_EQ(read_file("TAGE.TXT"), day_header + lines({"zwei"}));
}

// The earlier log has 5101 bytes against the header's 315, so overwriting alone would leave a long
// tail. The 0x1A in it has no effect here: a header begins at the start of the file, not at the
// end of the text.
TEST_F(LogTest, HeaderEmptiesALongerEarlierLog) {
  write_file("TAGE.TXT", std::string(5000, 'x') + '\x1A' + std::string(100, 'y'));
  run([&] { day_log.write_header("Pirolan", 1); });
  EXPECT_EQ(read_file("TAGE.TXT"), day_header);
}

// An append looks for the first 0x1A in the last 256 bytes and writes from there, or from the end
// of the file if there is none. In a file of 257 bytes the window begins at the second byte: a
// mark there is found, a mark in the first byte is not.
TEST_F(LogTest, AppendStartsAtTheEndOfText) {
  const std::string a255(255, 'a'), a256(256, 'a');
  // Literals are split after \x1A because a hex escape takes in every hex digit that follows, and
  // "123", "cd" and "ef" all begin with one. In the window cases "z" and CR LF cover the mark and
  // two letters, hence substr(2).
  struct Case {
    std::optional<std::string> before;  // none: no file yet
    std::string text;
    std::string after;
  } cases[] = {
      // clang-format off
      {std::nullopt, "neu", "neu\r\n"},
      {"", "neu", "neu\r\n"},
      {"abc\r\n", "neu", "abc\r\nneu\r\n"},
      {"abc\x1A", "xyz", "abcxyz\r\n"},                  // the 0x1A is overwritten
      {"abc\x1A" "123", "", "abc\r\n23"},                 // CR LF covers the 0x1A and one more byte
      {"abc\x1A" "123", "xy", "abcxy\r\n"},              // two text bytes cover all three
      {"ab\x1A" "cd\x1A" "ef", "x", "abx\r\n\x1A" "ef"},  // the first 0x1A counts; nothing is cut
      {"\x1A" + a255, "z", "z\r\n" + a255.substr(2)},     // 256 bytes: the window is the whole file
      {"b\x1A" + a255, "z", "bz\r\n" + a255.substr(2)},   // the first byte of the last 256
      {"\x1A" + a256, "z", "\x1A" + a256 + "z\r\n"},      // 257 bytes before the end: not looked at
      // clang-format on
  };
  for (const Case& c : cases) {
    // Each case starts without a file, or the first one, which has no earlier content, would
    // depend on what ran before.
    fs::remove("TAGE.TXT");
    if (c.before) write_file("TAGE.TXT", *c.before);
    EXPECT_EQ(run([&] { day_log.append_line(c.text); }), std::nullopt);
    EXPECT_EQ(read_file("TAGE.TXT"), c.after) << "before: " << c.before.value_or("(none)").substr(0, 20);
  }
}

TEST_F(LogTest, EachLineIsOnDiskBeforeWriteLineReturns) {
  TextFile file(console);
  run([&] {
    file.create("tage.txt");
    file.write_line("eins");
    EXPECT_EQ(read_file("TAGE.TXT"), "eins\r\n");
    file.write_line("");
    EXPECT_EQ(read_file("TAGE.TXT"), "eins\r\n\r\n");
    EXPECT_EQ(file.write_position(), 8);
    file.close();
    file.close();  // not open: nothing happens
  });
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(faults.writes, 2) << "text and line end go in one write";
}

// The TextFile outlives the run and is not closed by the step, so a closed file here is the work
// of end_program, not of a destructor.
TEST_F(LogTest, EndProgramClosesAFileLeftOpen) {
  TextFile file(console);
  EXPECT_EQ(run([&] {
              file.create("offen.txt");
              file.write_line("abc");
              console.end_program();
            }),
            0);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(faults.closed, 1);
  EXPECT_EQ(read_file("OFFEN.TXT"), "abc\r\n");
}

// The same through an error stop, with status 1 instead of 0. The append also has to create the
// file, as there is none yet.
TEST_F(LogTest, ErrorStopClosesAFileLeftOpen) {
  TextFile file(console);
  EXPECT_EQ(run([&] {
              file.append("offen.txt");
              file.write_line("abc");
              console.stop_with_error(5);
            }),
            1);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(error_number(), 5);
  EXPECT_EQ(read_file("OFFEN.TXT"), "abc\r\n");
}

// ---- failures the machine really has ----

TEST_F(LogTest, DirectoryInTheWayIs75) {
  // The folder carries the capital name, as that is the name the log opens. It must still be there
  // and empty after the stop.
  fs::create_directory("TAGE.TXT");
  EXPECT_EQ(run([&] { day_log.write_header("Pirolan", 1); }), 1);
  EXPECT_EQ(error_number(), 75);
  EXPECT_TRUE(fs::is_directory("TAGE.TXT"));
  EXPECT_TRUE(fs::is_empty("TAGE.TXT"));
}

// ---- symbolic links in the log's place ----

// Makes `name` a link to `target` owned by `owner`; false where this user
// may not give a link away (only root may).
bool make_link(const std::string& target, const std::string& name, uid_t owner) {
  fs::create_symlink(target, name);
  // lchown changes the link itself, not what it leads to, so it also works on a dangling link. The
  // -1 leaves the group as it is.
  return ::lchown(name.c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

// Another user than the one running the tests, and not root.
constexpr uid_t other_user = 4242;

// Where CI is "true" the lack of root is a failure, so these cases cannot go untested there
// unnoticed; elsewhere the test is merely skipped.
void skip_unless_links_can_be_given_away() {
  if (::geteuid() == 0) return;
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true") FAIL() << "links of another user need root";
  GTEST_SKIP() << "links of another user need root";
}

TEST_F(LogTest, AnotherUsersLinkIsNotFollowedAndItsFileIsUntouched) {
  skip_unless_links_can_be_given_away();
  // FAIL and GTEST_SKIP return only from the helper they stand in, so the test has to ask for the
  // result and leave by itself.
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  write_file("ROOTS_FILE", "bleibt\r\n");
  fs::create_directory("sub");
  write_file("sub/OTHER", "bleibt auch");
  struct Case {
    const char* name;
    std::function<bool()> make;  // the links in TAGE.TXT's place
    std::string target;
  } cases[] = {
      {"to a file", [] { return make_link("ROOTS_FILE", "TAGE.TXT", other_user); }, "ROOTS_FILE"},
      {"dangling", [] { return make_link("NEU.TXT", "TAGE.TXT", other_user); }, "NEU.TXT"},
      // The user's own link, leading on to another user's link.
      {"at the end of a chain",
       [] { return make_link("sub/LINK", "TAGE.TXT", ::geteuid()) && make_link("OTHER", "sub/LINK", other_user); },
       "sub/OTHER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of writing are tried, as one empties the file and the other adds to it, and
    // neither may get through the link.
    for (const bool header : {true, false}) {
      // remove takes away the link and not the file it leads to, and a missing name is no error,
      // so the loop can begin with it.
      fs::remove("TAGE.TXT");
      fs::remove("sub/LINK");
      ASSERT_TRUE(c.make());
      Program p;
      WrongAnswerLog log(p.console, "tage.txt");
      EXPECT_EQ(run(p, [&] { header ? log.write_header("Pirolan", 1) : log.append_line("x"); }), 1);
      EXPECT_EQ(p.error_number(), 75);
      EXPECT_TRUE(fs::is_symlink("TAGE.TXT"));
    }
  }
  // Looked at after the last case: no attempt may have changed a target, and the dangling link may
  // not have led to a new file.
  EXPECT_EQ(read_file("ROOTS_FILE"), "bleibt\r\n");
  EXPECT_EQ(read_file("sub/OTHER"), "bleibt auch");
  EXPECT_FALSE(fs::exists("NEU.TXT"));
}

// A link's target counts from the folder the link lies in: sub/LINK names REAL.TXT, so the log
// lands in sub/REAL.TXT and not in a REAL.TXT beside TAGE.TXT. Through a dangling link the missing
// file is created.
TEST_F(LogTest, OwnAndRootsLinksAreFollowed) {
  fs::create_directory("sub");
  struct Case {
    const char* name;
    std::function<bool()> make;
    std::string target;  // where the log lands
  } cases[] = {
      {"own link to a file", [] { return make_link("REAL.TXT", "TAGE.TXT", ::geteuid()); }, "REAL.TXT"},
      {"own dangling link", [] { return make_link("NEU.TXT", "TAGE.TXT", ::geteuid()); }, "NEU.TXT"},
      {"relative from its own folder",
       [] { return make_link("sub/LINK", "TAGE.TXT", ::geteuid()) && make_link("REAL.TXT", "sub/LINK", ::geteuid()); },
       "sub/REAL.TXT"},
      {"root's link", [] { return make_link("REAL.TXT", "TAGE.TXT", 0); }, "REAL.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"TAGE.TXT", "REAL.TXT", "NEU.TXT", "sub/LINK", "sub/REAL.TXT"}) fs::remove(f);
    // Without root only the link given to root cannot be made, and that case is passed over; the
    // check makes a failure of the others visible.
    if (!c.make()) {
      EXPECT_STREQ(c.name, "root's link") << "only a link of root's may need root to make";
      continue;
    }
    Program p;
    WrongAnswerLog log(p.console, "tage.txt");
    EXPECT_EQ(run(p,
                  [&] {
                    log.write_header("Pirolan", 1);
                    // The append has to follow the links to the file the header went to; otherwise
                    // the line would be missing from the target.
                    log.append_line("x");
                  }),
              std::nullopt);
    EXPECT_EQ(read_file(c.target), day_header + lines({"x"}));
    EXPECT_TRUE(fs::is_symlink("TAGE.TXT"));
  }
}

// A link that names itself never leads to a file, so the step has to stop and not follow it for
// ever. 75 is also the number for ELOOP in the table of failed opens below.
TEST_F(LogTest, LinkLoopIs75) {
  fs::create_symlink("TAGE.TXT", "TAGE.TXT");
  EXPECT_EQ(run([&] { day_log.append_line("x"); }), 1);
  EXPECT_EQ(error_number(), 75);
}

// One folder is missing, the other name has a file where the folder should be. Folding turns
// "datei" into DATEI, so the file is made under that name; otherwise the second case would only
// repeat the first.
TEST_F(LogTest, MissingDirectoryIs76) {
  write_file("DATEI", "bleibt");
  for (std::string_view name : {"fehlt/tage.txt", "datei/tage.txt"}) {
    Program p;
    WrongAnswerLog log(p.console, name);
    EXPECT_EQ(run(p, [&] { log.append_line("x"); }), 1);
    EXPECT_EQ(p.error_number(), 76) << name;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"DATEI"});
  EXPECT_EQ(read_file("DATEI"), "bleibt");
}

TEST_F(LogTest, FullDiskIs61) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  // Linux's /dev/full can be opened, but writes to it fail with ENOSPC, so this is a real full
  // disk without a fault put in. The link belongs to the user running the test and is therefore
  // followed.
  fs::create_symlink("/dev/full", "TAGE.TXT");
  EXPECT_EQ(run([&] { day_log.append_line("x"); }), 1);
  EXPECT_EQ(error_number(), 61);
  EXPECT_EQ(fs::read_symlink("TAGE.TXT"), "/dev/full");
}

TEST_F(LogTest, FifoAndSocketGiveTheirNumbersWithoutWaiting) {
  // Nobody reads the FIFO, so an open for writing would wait for a reader
  // for ever: each step runs in a child that is killed if it still waits.
  const auto header = [](WrongAnswerLog& log) { log.write_header("Pirolan", 1); };
  const auto line = [](WrongAnswerLog& log) { log.append_line("x"); };
  struct Case {
    const char* name;
    bool (*make)(const fs::path&);
    fs::file_type type;
    void (*step)(WrongAnswerLog&);
    int error;
  } cases[] = {
      {"FIFO, header", drills::testing::make_fifo, fs::file_type::fifo, header, 68},  // ENXIO: no reader
      {"FIFO, line", drills::testing::make_fifo, fs::file_type::fifo, line, 75},      // ESPIPE: no end of text
      {"socket, header", drills::testing::make_socket_file, fs::file_type::socket, header, 68},  // ENXIO
      {"socket, line", drills::testing::make_socket_file, fs::file_type::socket, line, 68},
  };
  for (const Case& c : cases) {
    fs::remove("TAGE.TXT");
    ASSERT_TRUE(c.make("TAGE.TXT")) << c.name;
    // The child only hands back its outcome and the expectations are checked out here, since a
    // failure noted in the child would be lost with it. Its counts of opened and closed files stay
    // in the child as well.
    const auto outcome = drills::testing::run_in_child<drills::testing::Outcome>(
        [&] {
          Program p;
          WrongAnswerLog log(p.console, "tage.txt");
          return drills::testing::outcome_of(p.platform, [&] { c.step(log); });
        },
        {.seconds = 5});
    // A child that had to be killed leaves no outcome, so waiting for a reader shows up here.
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->status, 1) << c.name;
    EXPECT_EQ(outcome->error, c.error) << c.name;
    EXPECT_EQ(fs::status("TAGE.TXT").type(), c.type) << c.name;
  }
}

// ---- failures put in through the system calls ----

TEST_F(LogTest, FailedOpenGivesItsNumberAndKeepsTheLog) {
  struct Case {
    int errno_value;
    int error;
  } cases[] = {
      // clang-format off
      {ENOENT, 76}, {ENOTDIR, 76}, {EACCES, 75}, {EPERM, 75},  {EISDIR, 75}, {EROFS, 70},
      {ETXTBSY, 70}, {EBUSY, 70},  {EMFILE, 67}, {ENFILE, 67}, {ENOMEDIUM, 71}, {ENODEV, 68},
      {ENXIO, 68},  {EIO, 72},     {EUCLEAN, 57}, {EBADF, 51}, {ENOSPC, 61}, {EDQUOT, 61},
      {ELOOP, 75},  {EINVAL, 75},  // no number of their own
      // clang-format on
  };
  write_file("TAGE.TXT", "alt\r\n");
  for (const Case& c : cases) {
    Program p;
    WrongAnswerLog log(p.console, "tage.txt");
    // The fault is used up by one open, so it is set anew for each case.
    faults.open_errno = c.errno_value;
    EXPECT_EQ(run(p, [&] { log.write_header("Pirolan", 1); }), 1);
    EXPECT_EQ(p.error_number(), c.error) << std::strerror(c.errno_value);
  }
  EXPECT_EQ(read_file("TAGE.TXT"), "alt\r\n");
}

// An append reads the end of the file to look for the 0x1A before it writes, so a failure there
// leaves the log as it was.
TEST_F(LogTest, ReadFaultWhileSeekingTheEndIs72) {
  write_file("TAGE.TXT", "alt\r\n");
  faults.read_errno = EIO;
  EXPECT_EQ(run([&] { day_log.append_line("neu"); }), 1);
  EXPECT_EQ(error_number(), 72);
  EXPECT_EQ(read_file("TAGE.TXT"), "alt\r\n");
}

// Only one write is short and the next would succeed, so 61 shows that the short count alone stops
// the run. What was stored of the line is then cut off. In the title case writes 0 and 1 are the
// rule and the blank line; "Pir" from write 2 is removed, and so is the rest of the longer old
// log.
TEST_F(LogTest, ShortWriteIs61AndLeavesWholeLinesOnly) {
  struct Case {
    const char* name;
    std::string before;  // the log before the run
    bool header;         // write the header, else append "Der Tag nach"
    int write_call;      // the write that stores only `keep` bytes
    // For the text of 12 bytes a keep of 13 stores the CR but not the LF, and even then the whole
    // line goes. Behind the mark "Der " covers the 0x1A and three of the 20 y, so 17 remain and
    // the file keeps its 24 bytes.
    size_t keep;
    std::string after;
  } cases[] = {
      {"header, in the title", "alt, viel länger als drei Bytes", true, 2, 3, lines({double_rule, ""})},
      {"header, at once", "alt", true, 0, 5, ""},
      {"line, in its text", "alt\r\n", false, 0, 4, "alt\r\n"},
      {"line, in its line end", "alt\r\n", false, 0, 13, "alt\r\n"},
      // Behind an end-of-text mark the line overwrote bytes that cutting
      // would lose: what was stored stays.
      {"line over bytes behind 0x1A", "alt\x1A" + std::string(20, 'y'), false, 0, 4, "altDer " + std::string(17, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("TAGE.TXT", c.before);
    Program p;
    WrongAnswerLog log(p.console, "tage.txt");
    // The count runs on from case to case, and write_call is meant from the start of this one.
    faults.writes = 0;
    faults.write_call = c.write_call;
    faults.keep = c.keep;
    EXPECT_EQ(run(p,
                  [&] {
                    if (c.header) {
                      log.write_header("Pirolan", 1);
                    } else {
                      log.append_line("Der Tag nach");
                    }
                  }),
              1);
    EXPECT_EQ(p.error_number(), 61);
    EXPECT_EQ(read_file("TAGE.TXT"), c.after);
  }
}

// The header is cut to length after its last line, so when the cut fails the text is complete and
// the run still stops. The second half needs a program of its own, as the first has already ended.
TEST_F(LogTest, FailureAtCloseStops) {
  faults.ftruncate_errno = EIO;
  EXPECT_EQ(run([&] { day_log.write_header("Pirolan", 1); }), 1);
  EXPECT_EQ(error_number(), 72);
  EXPECT_EQ(read_file("TAGE.TXT"), day_header) << "every line was written before the cut failed";

  Program p;
  WrongAnswerLog log(p.console, "tage.txt");
  faults.close_errno = EIO;
  EXPECT_EQ(run(p, [&] { log.append_line("neu"); }), 1);
  EXPECT_EQ(p.error_number(), 72);
}

// Neither create nor append came before, so there is no descriptor to write to; 51 is also what
// EBADF gives in the table above.
TEST_F(LogTest, WriteLineWithNoFileIs51) {
  TextFile file(console);
  EXPECT_EQ(run([&] { file.write_line("x"); }), 1);
  EXPECT_EQ(error_number(), 51);
}

// A number that is not negative has a blank in the place of the sign. Up to seven digits are
// written out; from 10000000 on the exponent form is used, rounded to seven digits, so 12345678
// becomes 1.234568E+7. Zeros at the end are dropped, as in 1.2E+7.
TEST(NumberText, Values) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {
      {0, " 0"},
      {9, " 9"},
      {12, " 12"},
      {-3, "-3"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {9999999, " 9999999"},
      {-9999999, "-9999999"},
      {10000000, " 1E+7"},
      {-10000000, "-1E+7"},
      {12000000, " 1.2E+7"},
      {12345678, " 1.234568E+7"},
      {99999999, " 1E+8"},  // single precision holds it as 100000000
      {123456789012.0, " 1.234568E+11"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace drills
