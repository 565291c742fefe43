// The history of logs: after each desktop run a dated copy of the log's
// bytes in the user's data folder, never over an earlier one, the last 100
// of each drill; a failure is one line on standard error and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/run_log.h"
#include "work_dir.h"

namespace drills::desktop {
namespace {

namespace fs = std::filesystem;
using drills::testing::read_file;
using drills::testing::write_file;

// Follows a log from the drill's working folder into a history folder of dated copies. Most tests
// call copy_name and keep_copy with a fixed start time built by at(), so the expected file names
// are known in advance. The last ones go through after_run, which takes the folder from the
// environment and reports on standard error. Each test that writes files holds a WorkDir, and the
// logs' relative names depend on it.
std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // directory_iterator gives entries in no fixed order; the set makes comparisons independent of
  // it.
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A log as the drills write it: code page 437 and CR LF.
const std::string log_bytes = std::string(80, '\xCD') + "\r\n\r\nPirolan\r\nGEL\x99ST:\r\n";

TEST(RunLog, CopyNamesCarryTheStartToTheMinuteAndACountAfterwards) {
  // A count of 1 adds nothing to the name; from 2 on it follows the time.
  EXPECT_EQ(detail::copy_name("TAGE.TXT", at(2026, 12, 25, 9, 30), 1), "TAGE-2026-12-25-0930.TXT");
  EXPECT_EQ(detail::copy_name("TAGE.TXT", at(2026, 12, 25, 9, 30), 2), "TAGE-2026-12-25-0930-2.TXT");
  EXPECT_EQ(detail::copy_name("BOLMAR.TXT", at(2027, 1, 2, 23, 5), 1), "BOLMAR-2027-01-02-2305.TXT");
}

TEST(RunLog, CopyHasTheLogsBytesInAPrivateFolderAndNeverReplacesOne) {
  drills::testing::WorkDir dir;
  write_file("TAGE.TXT", log_bytes);
  const fs::path history = dir.path() / "data/drills";
  const std::tm start = at(2026, 12, 25, 9, 30);
  const auto first = detail::keep_copy("TAGE.TXT", history.string(), start, history_length);
  ASSERT_TRUE(first.copy) << first.failure;
  EXPECT_EQ(*first.copy, (history / "TAGE-2026-12-25-0930.TXT").string());
  EXPECT_EQ(read_file(*first.copy), log_bytes);
  // The mask leaves just the permission bits, which must give the owner everything and others
  // nothing.
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::all, fs::perms::owner_all) << "a child's logs";

  write_file("TAGE.TXT", "zweiter Lauf\r\n");
  // The same start gives the same first name, which is taken, so the copy moves on to count 2.
  const auto second = detail::keep_copy("TAGE.TXT", history.string(), start, history_length);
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
  for (int i = 0; i < 99; ++i) {
    std::tm day = at(2026, 9, 1 + i, 8, 0);
    // mktime carries surplus days into the next month: i = 30 asks for 31 September and gets 1
    // October.
    std::mktime(&day);
    earlier.push_back(detail::copy_name("TAGE.TXT", day, 1));
  }
  // This makes 99 + 1 = 100 copies, so the next one is the 101st and exactly one has to go.
  earlier.insert(earlier.begin() + 1, detail::copy_name("TAGE.TXT", at(2026, 9, 1, 8, 0), 2));
  for (const std::string& name : earlier) write_file((history / name).string(), "alt");
  // Near misses of the pattern: another drill, no date, another extension, a one-digit month.
  // Those dated 2020 would be the first to go if they were counted as copies of TAGE.TXT.
  const std::set<std::string> others = {
      "BOLMAR-2020-01-01-0000.TXT", "TAGE.TXT",  "notizen.txt", "TAGE-2020-01-01-0000.BAK",
      "TAGE-2020-1-01-0000.TXT",    "TAGE-x.TXT"};
  for (const std::string& name : others) write_file((history / name).string(), "fremd");

  write_file("TAGE.TXT", log_bytes);
  const auto kept = detail::keep_copy("TAGE.TXT", history.string(), at(2026, 12, 25, 9, 30), history_length);
  ASSERT_TRUE(kept.copy) << kept.failure;
  // The expected set leaves out the first entry, the copy that has to make room.
  std::set<std::string> expected(earlier.begin() + 1, earlier.end());
  expected.insert("TAGE-2026-12-25-0930.TXT");
  expected.insert(others.begin(), others.end());
  EXPECT_EQ(names_in(history), expected) << "only the oldest copy of TAGE.TXT goes";

  // The next one drops the older run of that first minute's two.
  detail::keep_copy("TAGE.TXT", history.string(), at(2026, 12, 25, 9, 31), history_length);
  // Within one minute the copy without a count is the older. Sorting whole file names would
  // reverse the two, because a hyphen comes before a full stop in byte order.
  EXPECT_FALSE(fs::exists(history / earlier[1]));
  EXPECT_TRUE(fs::exists(history / earlier[2]));
}

TEST(RunLog, FailuresKeepNoCopyAndSayWhy) {
  drills::testing::WorkDir dir;
  write_file("TAGE.TXT", log_bytes);
  // Opening a FIFO to read normally blocks until a writer comes, so keep_copy has to turn it down
  // without waiting or this test would hang.
  ASSERT_EQ(::mkfifo("FIFO.TXT", 0600), 0);
  // A plain file cannot have a subfolder, so making datei/drills must fail even for a user with
  // full rights.
  write_file("datei", "im Weg");
  struct Case {
    const char* name;
    std::string log, folder;
  } cases[] = {
      {"no log", "FEHLT.TXT", (dir.path() / "h1").string()},
      {"a FIFO in the log's place", "FIFO.TXT", (dir.path() / "h2").string()},
      {"a file where the folder goes", "TAGE.TXT", (dir.path() / "datei/drills").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = detail::keep_copy(c.log, c.folder, at(2026, 12, 25, 9, 30), history_length);
    EXPECT_FALSE(kept.copy);
    EXPECT_FALSE(kept.failure.empty());
  }
  // A missing log is noticed before the history folder is made, so no empty folder is left behind.
  EXPECT_FALSE(fs::exists(dir.path() / "h1"));
}

class AfterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      // The values are copied into strings, since a later setenv may invalidate the pointer getenv
      // returned.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is removed first because saved_ holds no entry for it if it was unset before
    // the test.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AfterRun, HistoryFolderIsAnAbsoluteXdgDataHomeOrTheHomesShareFolder) {
  ::setenv("HOME", "/home/anna", 1);
  ::setenv("XDG_DATA_HOME", "/srv/daten", 1);
  EXPECT_EQ(detail::history_folder(), "/srv/daten/drills");
  ::setenv("XDG_DATA_HOME", "relativ", 1);
  // A relative XDG_DATA_HOME is passed over, as the XDG rules ask, and HOME decides.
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
  after_run({"dayquiz", std::nullopt, now, now});  // a run that wrote no log
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // One file shows that the run without a log added nothing, and it makes begin() below valid to
  // dereference.
  ASSERT_EQ(names_in(dir.path() / "data/drills").size(), 1u);
  // The copy's name comes from the clock, so it is read from the folder instead of being built
  // here.
  EXPECT_EQ(read_file((dir.path() / "data/drills" / *names_in(dir.path() / "data/drills").begin()).string()),
            log_bytes);

  write_file("data2", "eine Datei, kein Ordner");
  ::setenv("XDG_DATA_HOME", (dir.path() / "data2").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // data2 is a plain file, so the drills folder cannot be made inside it.
  after_run({"dayquiz", "TAGE.TXT", now, now});
  const std::string said = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this tests a prefix; the reason after
  // the colon is left open.
  EXPECT_EQ(said.rfind(
                "dayquiz: no copy of the log TAGE.TXT was kept in " + (dir.path() / "data2/drills").string() + ": ", 0),
            0u)
      << said;
  // The first newline must also be the last character.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";
}

}  // namespace
}  // namespace drills::desktop
