// The history of logs: after each desktop run a dated copy of the log's
// bytes in the user's data folder, never over an earlier one, the last 100
// of each drill; a failure is one line on standard error and nothing else.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/class_queue.h"
#include "desktop/run_log.h"
#include "work_dir.h"

namespace drills::desktop {
namespace {

namespace fs = std::filesystem;
using drills::testing::read_file;
using drills::testing::write_file;

// A calendar time in tm's own counting: years from 1900 and months from 0, so December 2026 is 126
// and 11. The values are not normalised, and a day past the end of the month stays as given until
// mktime is called.
std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// The names of everything directly in the folder, hidden files and subfolders too. Being a set
// they are sorted, and a later test relies on a leading dot coming before letters.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A log as the drills write it: code page 437 and CR LF.
const std::string log_bytes = std::string(80, '\xCD') + "\r\n\r\nPirolan\r\nGEL\x99ST:\r\n";

// A count of 1 is left out of the name, and 2 is the first to be written. Month, day, hour and
// minute are padded to two digits, so 23:05 on 2 January gives 01-02-2305.
TEST(RunLog, CopyNamesCarryTheStartToTheMinuteAndACountAfterwards) {
  EXPECT_EQ(detail::copy_name("TAGE.TXT", at(2026, 12, 25, 9, 30), 1), "TAGE-2026-12-25-0930.TXT");
  EXPECT_EQ(detail::copy_name("TAGE.TXT", at(2026, 12, 25, 9, 30), 2), "TAGE-2026-12-25-0930-2.TXT");
  EXPECT_EQ(detail::copy_name("BOLMAR.TXT", at(2027, 1, 2, 23, 5), 1), "BOLMAR-2027-01-02-2305.TXT");
}

TEST(RunLog, CopyHasTheLogsBytesInAPrivateFolderAndNeverReplacesOne) {
  drills::testing::WorkDir dir;
  write_file("TAGE.TXT", log_bytes);
  // Neither data nor drills exists yet, so keep_copy must create both.
  const fs::path history = dir.path() / "data/drills";
  const std::tm start = at(2026, 12, 25, 9, 30);
  const auto first = detail::keep_copy("TAGE.TXT", read_file("TAGE.TXT"), history.string(), start, history_length);
  ASSERT_TRUE(first.copy) << first.failure;
  EXPECT_EQ(*first.copy, (history / "TAGE-2026-12-25-0930.TXT").string());
  EXPECT_EQ(read_file(*first.copy), log_bytes);
  // The mask leaves the permission bits, which must be the owner's read, write and search and
  // nothing for others.
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::all, fs::perms::owner_all) << "a child's logs";

  write_file("TAGE.TXT", "zweiter Lauf\r\n");
  // The same start is passed again on purpose: the plain name is taken, so the copy has to move on
  // to count 2.
  const auto second = detail::keep_copy("TAGE.TXT", read_file("TAGE.TXT"), history.string(), start, history_length);
  ASSERT_TRUE(second.copy) << second.failure;
  EXPECT_EQ(*second.copy, (history / "TAGE-2026-12-25-0930-2.TXT").string());
  EXPECT_EQ(read_file(*first.copy), log_bytes) << "the first run of the minute is kept";
  EXPECT_EQ(read_file(*second.copy), "zweiter Lauf\r\n");
  EXPECT_EQ(read_file("TAGE.TXT"), "zweiter Lauf\r\n") << "the log itself stays as it is";
}

TEST(RunLog, KeepsTheLastHundredOfEachDrillAndTouchesNothingElse) {
  drills::testing::WorkDir dir;
  const fs::path history = dir.path() / "history";
  fs::create_directories(history);
  // 100 copies before this one: one a day from 2026-09-01, the first of
  // them with a second run in the same minute.
  std::vector<std::string> earlier;
  // mktime turns a day past the month's end into a real date: the last one, 99 September, becomes
  // 8 December, still before the new copy of 25 December.
  for (int i = 0; i < 99; ++i) {
    std::tm day = at(2026, 9, 1 + i, 8, 0);
    std::mktime(&day);
    earlier.push_back(detail::copy_name("TAGE.TXT", day, 1));
  }
  // Now there are 100 names, oldest first: index 0 is the first run of that minute and index 1 its
  // second, with "-2".
  earlier.insert(earlier.begin() + 1, detail::copy_name("TAGE.TXT", at(2026, 9, 1, 8, 0), 2));
  for (const std::string& name : earlier) write_file((history / name).string(), "alt");
  // Near misses: another drill's copy, the log's own name, another ending, a month of one digit,
  // and no date. Those dated 2020 would be the first to go if they were wrongly taken for copies
  // of TAGE.TXT.
  const std::set<std::string> others = {
      "BOLMAR-2020-01-01-0000.TXT", "TAGE.TXT",  "notizen.txt", "TAGE-2020-01-01-0000.BAK",
      "TAGE-2020-1-01-0000.TXT",    "TAGE-x.TXT"};
  for (const std::string& name : others) write_file((history / name).string(), "fremd");

  write_file("TAGE.TXT", log_bytes);
  // This is the 101st copy, so exactly one has to go.
  const auto kept =
      detail::keep_copy("TAGE.TXT", read_file("TAGE.TXT"), history.string(), at(2026, 12, 25, 9, 30), history_length);
  ASSERT_TRUE(kept.copy) << kept.failure;
  // The plain name goes and the one with "-2" stays. Sorting by name would do the reverse, as "-"
  // comes before "." in ASCII, so the count has to be compared as a number with none meaning 1.
  std::set<std::string> expected(earlier.begin() + 1, earlier.end());
  expected.insert("TAGE-2026-12-25-0930.TXT");
  expected.insert(others.begin(), others.end());
  EXPECT_EQ(names_in(history), expected) << "only the oldest copy of TAGE.TXT goes";

  // The next one drops the older run of that first minute's two.
  detail::keep_copy("TAGE.TXT", read_file("TAGE.TXT"), history.string(), at(2026, 12, 25, 9, 31), history_length);
  // The second run of that minute is the oldest left, and the copy of the next day must not go
  // with it.
  EXPECT_FALSE(fs::exists(history / earlier[1]));
  EXPECT_TRUE(fs::exists(history / earlier[2]));
}

TEST(RunLog, FailuresKeepNoCopyAndSayWhy) {
  drills::testing::WorkDir dir;
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so read_log has
  // to turn it down without blocking.
  ASSERT_EQ(::mkfifo("FIFO.TXT", 0600), 0);
  // The two sizes sit on either side of the limit: one byte over is refused, exactly largest_log
  // is read whole.
  write_file("GROSS.TXT", std::string(largest_log + 1, 'x'));
  write_file("GERADE.TXT", std::string(largest_log, 'x'));
  for (const char* log : {"FEHLT.TXT", "FIFO.TXT", "GROSS.TXT"}) {
    const auto read = detail::read_log(log);
    EXPECT_FALSE(read.bytes) << log;
    EXPECT_FALSE(read.failure.empty()) << log;
  }
  EXPECT_EQ(detail::read_log("GERADE.TXT").bytes->size(), largest_log) << "the largest log the class takes";
  // An ordinary file stands where a folder is needed, so the history folder below it cannot be
  // created, not even by root.
  write_file("datei", "im Weg");
  const auto kept = detail::keep_copy("TAGE.TXT", log_bytes, (dir.path() / "datei/drills").string(),
                                      at(2026, 12, 25, 9, 30), history_length);
  EXPECT_FALSE(kept.copy);
  EXPECT_FALSE(kept.failure.empty());
}

// A mark is a file name that holds a run's details, for a run that has its copy in the history but
// is not in the queue yet. The test writes marks and reads them back, in the older form without a
// token and in the newer one.
TEST(RunLog, UnqueuedMarksCarryTheRunAndNothingElseReadsAsOne) {
  // Milliseconds since 1970, the unit in the name. Three minutes add 180,000, so 1798190400123 is
  // followed by 1798190580123.
  const Clock::time_point started{std::chrono::milliseconds(1798190400123)}, ended = started + std::chrono::minutes(3);
  const std::string mark =
      detail::unqueued_mark({"dayquiz", started, ended, "TAGE-2026-12-25-0930-2.TXT", std::nullopt, 0});
  // The copy's name comes last because it has a dot of its own; the reader takes all that follows
  // the end time as that name.
  EXPECT_EQ(mark, ".unqueued.dayquiz.1798190400123.1798190580123.TAGE-2026-12-25-0930-2.TXT");
  const auto read = detail::read_unqueued_mark(mark);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->drill, "dayquiz");
  EXPECT_EQ(read->started, started);
  EXPECT_EQ(read->ended, ended);
  EXPECT_EQ(read->copy_name, "TAGE-2026-12-25-0930-2.TXT");
  EXPECT_FALSE(read->token) << "a mark made before marks kept the token";

  // A mark keeps the token and child the run was played under.
  const std::string kept =
      detail::unqueued_mark({"sumquiz", started, ended, "BOLMAR-2026-12-25-0930.TXT", "AbC-_9", 17});
  // The 2 in the prefix tells the forms apart: here the child and the token stand between the end
  // time and the copy's name.
  EXPECT_EQ(kept, ".unqueued2.sumquiz.1798190400123.1798190580123.17.AbC-_9.BOLMAR-2026-12-25-0930.TXT");
  const auto with_token = detail::read_unqueued_mark(kept);
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->token, "AbC-_9");
  EXPECT_EQ(with_token->child, 17);
  EXPECT_EQ(with_token->copy_name, "BOLMAR-2026-12-25-0930.TXT");
  // The older form fails on an empty copy name, a time that is not a number, a capital in the
  // drill, ".." as the name (the parent folder), and a missing time. The newer form fails without
  // child and token, with a child that is not a number, with a quote in the token, and with an
  // empty token.
  for (const char* other : {"TAGE-2026-12-25-0930.TXT", ".unqueued.dayquiz.1.2.", ".unqueued.dayquiz.1.x.TAGE.TXT",
                            ".unqueued.Day.1.2.TAGE.TXT", ".unqueued.dayquiz.1.2...", ".unqueued.dayquiz.1.TAGE.TXT",
                            ".unqueued2.dayquiz.1.2.TAGE.TXT", ".unqueued2.dayquiz.1.2.x.tok.TAGE.TXT",
                            ".unqueued2.dayquiz.1.2.7.t\"k.TAGE.TXT", ".unqueued2.dayquiz.1.2.7..TAGE.TXT"}) {
    EXPECT_FALSE(detail::read_unqueued_mark(other)) << other;
  }
}

// Keeps the tests of after_run and before_run away from the user's own folders: the variables that
// lead to them are saved before each test and put back after it.
class AfterRun : public ::testing::Test {
 protected:
  static constexpr const char* variables[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                              "HOME"};
  void SetUp() override {
    for (const char* name : variables) {
      // A variable that is not set is not saved, which is how TearDown knows to leave it unset.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    // No class unless a test sets one up.
    ::setenv("XDG_CONFIG_DIRS", "/nowhere", 1);
    ::setenv("XDG_CONFIG_HOME", "/nowhere", 1);
  }
  void TearDown() override {
    // Unsets them all first, so that one a test has set does not outlive it when there is no saved
    // value to restore.
    for (const char* name : variables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AfterRun, HistoryFolderIsAnAbsoluteXdgDataHomeOrTheHomesShareFolder) {
  ::setenv("HOME", "/home/anna", 1);
  ::setenv("XDG_DATA_HOME", "/srv/daten", 1);
  EXPECT_EQ(detail::history_folder(), "/srv/daten/drills");
  ::setenv("XDG_DATA_HOME", "relativ", 1);
  // A relative XDG_DATA_HOME is treated as if it were not set, as the XDG rules ask; otherwise the
  // history would depend on the folder the drill was started in.
  EXPECT_EQ(detail::history_folder(), "/home/anna/.local/share/drills");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(detail::history_folder(), "/home/anna/.local/share/drills");
}

TEST_F(AfterRun, CopiesTheRunsLogOrSaysInOneLineWhyNot) {
  drills::testing::WorkDir dir;
  write_file("TAGE.TXT", log_bytes);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  const Clock::time_point now = Clock::now();
  ::testing::internal::CaptureStderr();
  after_run({"dayquiz", "TAGE.TXT", now, now});
  // This run must leave no copy and give no message either, though a TAGE.TXT lies in the folder.
  after_run({"dayquiz", std::nullopt, now, now});  // a run that wrote no log
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(names_in(dir.path() / "data/drills").size(), 1u);
  // The copy is named after the current time, so the test takes the one name it finds there and
  // does not work it out.
  EXPECT_EQ(read_file((dir.path() / "data/drills" / *names_in(dir.path() / "data/drills").begin()).string()),
            log_bytes);

  write_file("data2", "eine Datei, kein Ordner");
  ::setenv("XDG_DATA_HOME", (dir.path() / "data2").c_str(), 1);
  ::testing::internal::CaptureStderr();
  after_run({"dayquiz", "TAGE.TXT", now, now});
  const std::string said = ::testing::internal::GetCapturedStderr();
  // A search from position 0 that must also find at 0, so this is a check of how the message
  // starts. The reason after the colon comes from the system and is left open.
  EXPECT_EQ(said.rfind(
                "dayquiz: no copy of the log TAGE.TXT was kept in " + (dir.path() / "data2/drills").string() + ": ", 0),
            0u)
      << said;
  // The first line end is also the last character, so there is exactly one line.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";

  // An empty log is what a full disk left of it: no copy of nothing.
  ::setenv("XDG_DATA_HOME", (dir.path() / "data3").c_str(), 1);
  write_file("TAGE.TXT", "");
  ::testing::internal::CaptureStderr();
  after_run({"dayquiz", "TAGE.TXT", now, now});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dayquiz: no copy of the log TAGE.TXT was kept in " +
                                                          (dir.path() / "data3/drills").string() + ": it is empty\n");
  // The empty log is turned down before the history folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / "data3/drills"));
}

// A small tmpfs for the history and the queue, as root. Skipped where no
// tmpfs can be mounted (not root, or no right to mount).
class FullHome : public AfterRun {
 protected:
  void SetUp() override {
    // The variables are saved first, since TearDown puts them back even when this test is skipped
    // below.
    AfterRun::SetUp();
    // tmpfs hands out memory in whole pages, so the sizes here are counted in pages; a fixed
    // number of bytes would not fit each machine.
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    // Two pages: the filler takes one, the run's copy the other.
    const std::string options = "size=" + std::to_string(2 * page_) + ",mode=700";
    if (::getuid() != 0 || ::mount("tmpfs", home_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "no tmpfs could be mounted on " << home_ << " (" << std::strerror(errno)
                   << "): this test needs root and the right to mount";
    }
    // Set after the mount has worked, so that TearDown, which also runs for a skipped test, does
    // not unmount what was never mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // Detaching works even if something there is still in use. It has to come before dir_, which
    // holds the mount point, is destroyed.
    if (mounted_) ::umount2(home_.c_str(), MNT_DETACH);
    AfterRun::TearDown();
  }
  drills::testing::WorkDir dir_;
  fs::path home_;
  size_t page_ = 0;
  bool mounted_ = false;
};

// Follows one run through a full disk: after_run keeps the copy and a mark, a start with the disk
// still full changes nothing, and a start with room again queues the run and takes the mark away.
TEST_F(FullHome, ARunThatFindsNoRoomInTheQueueIsQueuedAtTheNextStart) {
  // The class, and the queue folder made while there is room for it.
  const fs::path config = dir_.path() / "config";
  fs::create_directories(config / "drills");
  write_file((config / "drills/classroom.conf").string(), "server = http://127.0.0.1:9\ntoken = tok\nchild = 7\n");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
  const fs::path queue = home_ / "state/drills/queue";
  fs::create_directories(queue);
  // Takes one of the two pages. The log has 102 bytes but needs a whole page, so its copy uses up
  // the other and the queue file finds none.
  write_file((home_ / "filler").string(), std::string(page_, 'x'));
  write_file("TAGE.TXT", log_bytes);

  const Clock::time_point started{std::chrono::milliseconds(1798190400123)}, ended = started + std::chrono::minutes(2);
  ::testing::internal::CaptureStderr();
  after_run({"dayquiz", "TAGE.TXT", started, ended});
  std::string said = ::testing::internal::GetCapturedStderr();
  const fs::path history = home_ / "data/drills";
  std::set<std::string> names = names_in(history);
  // Checked before the names are read, because the lines below take the first and second entries
  // as given.
  ASSERT_EQ(names.size(), 2u) << "the copy and its mark; said: " << said;
  const std::string copy = *std::next(names.begin());  // the mark's dot sorts first
  EXPECT_EQ(read_file((history / copy).string()), log_bytes);
  // All that the later queueing needs is in the mark's name, so it could be left on a disk with no
  // page free. The token and child are those of the configuration at the time of the run.
  EXPECT_EQ(*names.begin(), detail::unqueued_mark({"dayquiz", started, ended, copy, "tok", 7}));
  EXPECT_TRUE(names_in(queue).empty()) << "nothing half-written in the queue";
  EXPECT_NE(said.find("No space left on device; it is queued from the history at the next start\n"), std::string::npos)
      << said;

  // Still full at the next start: the mark stays.
  ::testing::internal::CaptureStderr();
  // Another drill starts here than the one that left the mark: the sweep is not tied to the drill
  // that is starting.
  before_run("sumquiz");
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names_in(history).size(), 2u);
  EXPECT_NE(said.find("is still not queued"), std::string::npos) << said;

  // Room again, and the computer has joined another class meanwhile: the
  // run goes into the queue with the log's bytes, its drill and its times,
  // for the child and token it was played under, and its mark goes.
  write_file((config / "drills/classroom.conf").string(), "server = http://127.0.0.1:9\ntoken = new\nchild = 3\n");
  // Frees one page, enough for the queue file.
  fs::remove(home_ / "filler");
  ::testing::internal::CaptureStderr();
  before_run("sumquiz");
  said = ::testing::internal::GetCapturedStderr();
  // The name in front is that of the drill now starting, not of the one that was played.
  EXPECT_EQ(said.rfind(
                "sumquiz: the log " + (history / copy).string() + " from the history is queued for the class now\n", 0),
            0u)
      << said;
  // The mark is gone but the copy stays, as it is still part of the history.
  EXPECT_EQ(names_in(history), std::set<std::string>{copy});
  const std::vector<std::string> runs = queued_runs(queue.string());
  ASSERT_EQ(runs.size(), 1u);
  const std::string body = read_file(runs[0]);
  // The times come from the mark to the millisecond: 1798190400123 is 09:20:00.123 UTC. The copy's
  // name could give no more than the minute. The child is 7, although the configuration now says
  // 3.
  EXPECT_NE(
      body.find(
          R"("drill": "dayquiz", "child": 7, "started": "2026-12-25T09:20:00.123Z", "ended": "2026-12-25T09:22:00.123Z")"),
      std::string::npos)
      << body;
  EXPECT_NE(body.find("\"log\": \"" + detail::base64(log_bytes) + "\""), std::string::npos) << body;
  const auto queued = read_queued_run(body);
  ASSERT_TRUE(queued) << body;
  // The token from the mark, not "new" from the class joined since.
  EXPECT_EQ(queued->token, "tok");

  // Nothing left to sweep.
  ::testing::internal::CaptureStderr();
  // Shows that the mark was used up: a second sweep is silent and does not queue the run again.
  before_run("dayquiz");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(queued_runs(queue.string()).size(), 1u);
}

TEST_F(FullHome, ACopyThatFindsNoRoomLeavesNoFile) {
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  fs::create_directories(home_ / "data/drills");
  // Fills both pages this time. A file name can still be made without a free page, but writing the
  // bytes fails, so the file just created has to be removed again.
  write_file((home_ / "filler").string(), std::string(2 * page_, 'x'));
  write_file("TAGE.TXT", log_bytes);
  ::testing::internal::CaptureStderr();
  after_run({"dayquiz", "TAGE.TXT", Clock::now(), Clock::now()});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(names_in(home_ / "data/drills").empty()) << "no empty copy";
  // The message ends with the system's own words for the error, so the user learns that the disk
  // is full.
  EXPECT_NE(said.find(": No space left on device\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace drills::desktop
