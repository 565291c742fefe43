// The desktop drills' queue for the class server: which configuration sends
// what, and a queued run as the server takes it.
#include "desktop/class_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "work_dir.h"

namespace drills::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks two stages on the way to the class server: settings texts become a ClassConfig, and a
// finished run becomes one file in a folder. The parsing test feeds texts straight to
// read_config_text and config_of, and the next one reaches the same result through real files
// found by environment variables. The pieces of a request (base64, time, body, run id) are checked
// alone before queue_run and queued_runs put them to use on disk. Tests that write files create a
// WorkDir first, because their paths start from the current folder.
TEST(ClassConfig, TheUsersFileWinsKeyByKeyAndAnIncompleteOneIsSaid) {
  struct Case {
    const char* user;
    const char* system;
    std::optional<ClassConfig> config;
    bool problem;
  };
  const std::string token = "AbC-_9";
  const Case cases[] = {
      {"", "", std::nullopt, false},  // no class: nothing is sent, nothing is said
      {"child = 17\n", "# the school's\nserver = http://schule:8080/\ntoken = AbC-_9\n",
       ClassConfig{"http://schule:8080", token, 17}, false},
      {"child=17\nserver=https://other\n", "server=http://schule:8080\ntoken=AbC-_9",
       ClassConfig{"https://other", token, 17}, false},
      {"  child = 3  \r\n", "server = http://schule\ntoken = AbC-_9\r\n", ClassConfig{"http://schule", token, 3},
       false},
      {"", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},               // no child
      {"child = Ana\n", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},  // not an id
      {"child = 0\n", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},    // not an id
      {"child = 1\n", "server = ftp://schule\ntoken = AbC-_9\n", std::nullopt, true},     // not the web
      {"child = 1\n", "server = http://schule\n", std::nullopt, true},                    // no token
      {"child = 1\n", "server = http://schule\ntoken = a\"b\n", std::nullopt, true},      // not a token
      {"child = 1\n", "server = http://a b\ntoken = AbC-_9\n", std::nullopt, true},       // not an address
  };
  for (const Case& c : cases) {
    detail::ConfigKeys keys;
    detail::read_config_text(c.user, keys);
    detail::read_config_text(c.system, keys);
    const ConfigRead read = detail::config_of(keys);
    SCOPED_TRACE(std::string(c.user) + " | " + c.system);
    // Only whether a problem is reported is fixed, not its wording. With no keys at all there is
    // neither a configuration nor a problem.
    EXPECT_EQ(!read.problem.empty(), c.problem) << read.problem;
    ASSERT_EQ(read.config.has_value(), c.config.has_value());
    if (c.config) {
      EXPECT_EQ(read.config->server, c.config->server);
      EXPECT_EQ(read.config->token, c.config->token);
      EXPECT_EQ(read.config->child, c.config->child);
    }
  }
}

TEST(ClassConfig, ReadFromTheXdgFolders) {
  drills::testing::WorkDir work;
  const fs::path user = fs::current_path() / "home-config", system = fs::current_path() / "etc-xdg";
  fs::create_directories(user / "drills");
  fs::create_directories(system / "drills");
  // The child stands in one file and the server and token in the other, so a configuration can
  // only result if both folders are read.
  std::ofstream(user / "drills/classroom.conf") << "child = 4\n";
  std::ofstream(system / "drills/classroom.conf") << "server = http://127.0.0.1:9\ntoken = tok\n";
  ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", ("/nowhere:" + system.string()).c_str(), 1);
  // The first entry of XDG_CONFIG_DIRS does not exist, so the search has to go on to the second.
  const ConfigRead read = read_class_config();
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_DIRS");
  // The variables are unset before this check, because a failing ASSERT returns at once and would
  // leave them to later tests.
  ASSERT_TRUE(read.config) << read.problem;
  EXPECT_EQ(read.config->server, "http://127.0.0.1:9");
  EXPECT_EQ(read.config->child, 4);
}

TEST(ClassQueue, TheRequestHoldsTheLogsBytesAndTheRunsTimes) {
  EXPECT_EQ(detail::base64(""), "");
  // The byte 0xCD is 11001101: its first six bits, 51, give z, and the last two padded with zeros,
  // 16, give Q. Bytes above 0x7F need unsigned handling here.
  EXPECT_EQ(detail::base64("\xCD"), "zQ==");
  EXPECT_EQ(detail::base64("\xCD\xCD"), "zc0=");
  EXPECT_EQ(detail::base64("\xCD\xCD\r\n"), "zc0NCg==");
  // sys_days is midnight UTC, so no time zone enters the sum. The 7 ms must come out padded as
  // 007.
  const auto t = std::chrono::sys_days{std::chrono::December / 25 / 2026} + 9h + 30min + 5s + 7ms;
  EXPECT_EQ(detail::utc_time(t), "2026-12-25T09:30:05.007Z");
  EXPECT_EQ(detail::run_body("u", "dayquiz", 17, "s", "e", "\r\n"),
            R"({"run": "u", "drill": "dayquiz", "child": 17, "started": "s", "ended": "e", "log": "DQo="})");
  // The fixed 4 and the [89ab] are the version and variant marks of a random UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = detail::new_run_id(), b = detail::new_run_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, uuid)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(ClassQueue, RunsAreQueuedWholeInTheirOrderInAPrivateFolder) {
  drills::testing::WorkDir work;
  const std::string folder = (fs::current_path() / "state/drills/queue").string();
  const ClassConfig config{"http://schule", "tok", 5};
  const auto now = std::chrono::system_clock::now();
  // The folder does not exist yet, so queue_run has to make it with its parents.
  const Queued first = queue_run(folder, config, "dayquiz", "one\r\n", now - 2min, now - 1min);
  const Queued second = queue_run(folder, config, "sumquiz", "two\r\n", now - 1min, now);
  ASSERT_TRUE(first.file && second.file) << first.failure << second.failure;
  EXPECT_EQ(queued_runs(folder), (std::vector<std::string>{*first.file, *second.file}));
  struct ::stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "a child's logs are the user's alone";
  std::ifstream in(*second.file);
  const std::string body(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(body.find(R"("drill": "sumquiz", "child": 5)"), std::string::npos) << body;
  // dHdvDQo= is base64 for "two" with CR LF, so the line end is kept.
  EXPECT_NE(body.find(R"("log": "dHdvDQo=")"), std::string::npos) << body;
  // The random run id cannot match by chance, since it holds only hex digits and hyphens.
  EXPECT_EQ(body.find("tok"), std::string::npos) << "the token stays in the configuration";
  // Nothing half-written is left beside them.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace drills::desktop
