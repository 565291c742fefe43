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

TEST(ClassConfig, TheUsersFileWinsKeyByKeyAndAnIncompleteOneIsSaid) {
  struct Case {
    const char* user;
    const char* system;
    std::optional<ClassConfig> config;
    // True where a message must be given. A missing config with no problem means that no class was
    // set up at all, which is not an error.
    bool problem;
  };
  const std::string token = "AbC-_9";
  const Case cases[] = {
      {"", "", std::nullopt, false},  // no class: nothing is sent, nothing is said
      {"child = 17\n", "# the school's\nserver = http://schule:8080/\ntoken = AbC-_9\n",
       ClassConfig{"http://schule:8080", token, 17, ""}, false},
      {"child=17\nserver=https://other\n", "server=http://schule:8080\ntoken=AbC-_9",
       ClassConfig{"https://other", token, 17, ""}, false},
      {"  child = 3  \r\n", "server = http://schule\ntoken = AbC-_9\r\n", ClassConfig{"http://schule", token, 3, ""},
       false},
      {"child = 3\nclass = 3b\n", "server = http://schule\ntoken = AbC-_9\n",
       ClassConfig{"http://schule", token, 3, "3b"}, false},
      {"", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},               // no child
      {"child = Ana\n", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},  // not an id
      {"child = 0\n", "server = http://schule\ntoken = AbC-_9\n", std::nullopt, true},    // not an id
      {"child = 1\n", "server = ftp://schule\ntoken = AbC-_9\n", std::nullopt, true},     // not the web
      {"child = 1\n", "server = http://schule\n", std::nullopt, true},                    // no token
      {"child = 1\n", "server = http://schule\ntoken = a\"b\n", std::nullopt, true},      // not a token
      {"child = 1\n", "server = http://a b\ntoken = AbC-_9\n", std::nullopt, true},       // not an address
  };
  for (const Case& c : cases) {
    // New keys for each case, since a value left from the case before would win over both texts.
    detail::ConfigKeys keys;
    detail::read_config_text(c.user, keys);
    detail::read_config_text(c.system, keys);
    const ConfigRead read = detail::config_of(keys);
    SCOPED_TRACE(std::string(c.user) + " | " + c.system);
    EXPECT_EQ(!read.problem.empty(), c.problem) << read.problem;
    // Stops here on a mismatch, because the comparisons below reach into both configs.
    ASSERT_EQ(read.config.has_value(), c.config.has_value());
    if (c.config) {
      EXPECT_EQ(read.config->server, c.config->server);
      EXPECT_EQ(read.config->token, c.config->token);
      EXPECT_EQ(read.config->child, c.config->child);
      EXPECT_EQ(read.config->class_name, c.config->class_name);
    }
  }
}

// The same merging through the real files. The user's file has just the child and the system's
// just the server and token, so a config comes out only if both are found and joined.
TEST(ClassConfig, ReadFromTheXdgFolders) {
  drills::testing::WorkDir work;
  // Built from the current folder to make them absolute; the XDG rules have programs ignore
  // relative paths in these variables.
  const fs::path user = fs::current_path() / "home-config", system = fs::current_path() / "etc-xdg";
  fs::create_directories(user / "drills");
  fs::create_directories(system / "drills");
  std::ofstream(user / "drills/classroom.conf") << "child = 4\n";
  std::ofstream(system / "drills/classroom.conf") << "server = http://127.0.0.1:9\ntoken = tok\n";
  ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", ("/nowhere:" + system.string()).c_str(), 1);
  // XDG_CONFIG_DIRS is a list with colons between its folders. Its first entry has no file for the
  // drills, so the search must go on to the second. The variables are unset before the first
  // assertion, which could otherwise leave them set for later tests.
  const ConfigRead read = read_class_config();
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_DIRS");
  ASSERT_TRUE(read.config) << read.problem;
  EXPECT_EQ(read.config->server, "http://127.0.0.1:9");
  EXPECT_EQ(read.config->child, 4);
}

// Checks the parts of a request one by one with fixed input, so that a change to the wire format
// shows up here as a changed string.
TEST(ClassQueue, TheRequestHoldsTheLogsBytesAndTheRunsTimes) {
  EXPECT_EQ(detail::base64(""), "");
  // One, two and four bytes cover the padding: one byte over a group of three gives "==", two give
  // "=". The byte CD is negative where char is signed, so it also shows that bytes are encoded as
  // unsigned values.
  EXPECT_EQ(detail::base64("\xCD"), "zQ==");
  EXPECT_EQ(detail::base64("\xCD\xCD"), "zc0=");
  EXPECT_EQ(detail::base64("\xCD\xCD\r\n"), "zc0NCg==");
  // The 7 ms must be padded to three digits: ".7" would mean 700 ms.
  const auto t = std::chrono::sys_days{std::chrono::December / 25 / 2026} + 9h + 30min + 5s + 7ms;
  EXPECT_EQ(detail::utc_time(t), "2026-12-25T09:30:05.007Z");
  // The two bytes CR LF become "DQo=". Without an answers argument the body ends at the log and
  // says nothing of how the run ended.
  EXPECT_EQ(detail::run_body("u", "dayquiz", 17, "s", "e", "\r\n"),
            R"({"run": "u", "drill": "dayquiz", "child": 17, "started": "s", "ended": "e", "log": "DQo="})");
  // The keys given, and how far the run got, beside the log.
  const RunAnswers answers{{{1, '3'}, {1, '7'}, {2, '1'}}, false, 2};
  // Question 1 was given two keys, and both stay, in the order they were pressed.
  EXPECT_EQ(detail::run_body("u", "dayquiz", 17, "s", "e", "\r\n", &answers),
            R"({"run": "u", "drill": "dayquiz", "child": 17, "started": "s", "ended": "e", "log": "DQo=", )"
            R"("answers": [{"question": 1, "key": "3"}, {"question": 1, "key": "7"}, {"question": 2, "key": "1"}], )"
            R"("finished": false, "ended_after": 2})");
  // A child who pressed keys past what the server takes: the run without
  // them, still with how it ended.
  const RunAnswers flood{std::vector<RunAnswers::Given>(5000, {1, '4'}), false, 1};
  // In base64 the log takes 53,336 characters (13,334 groups of four). The 5000 answers would add
  // 29 characters each, about 145,000 more.
  const std::string long_log(40000, 'x');
  const std::string flooded = detail::run_body("u", "sumquiz", 1, "s", "e", long_log, &flood);
  EXPECT_LE(flooded.size(), detail::largest_request);
  // The log cannot cause a false find here: a row of x is "eHh4" over and over in base64.
  EXPECT_EQ(flooded.find("answers"), std::string::npos);
  // The closing brace is part of the text looked for, so nothing may follow "ended_after".
  EXPECT_NE(flooded.find(R"("finished": false, "ended_after": 1})"), std::string::npos);
  // A random UUID: the fixed 4 is its version, and one of 8, 9, a or b in the fourth group marks
  // the standard variant.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = detail::new_run_id(), b = detail::new_run_id();
  // An id may be missing, so both are checked before they are read.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, uuid)) << *a;
  EXPECT_NE(*a, *b);
}

// Covers the whole way of a run: queue_run writes it, queued_runs lists it and read_queued_run
// splits it into token and request.
TEST(ClassQueue, RunsAreQueuedWholeInTheirOrderInAPrivateFolder) {
  drills::testing::WorkDir work;
  // Nothing makes this folder beforehand; queue_run has to create it with its parents.
  const std::string folder = (fs::current_path() / "state/drills/queue").string();
  const ClassConfig config{"http://schule", "tok", 5, ""};
  const auto now = std::chrono::system_clock::now();
  const Queued first = queue_run(folder, config, "dayquiz", "one\r\n", now - 2min, now - 1min);
  const Queued second = queue_run(folder, config, "sumquiz", "two\r\n", now - 1min, now);
  ASSERT_TRUE(first.file && second.file) << first.failure << second.failure;
  // Oldest first. The second run starts one minute after the first, so the order can be told from
  // the start times.
  EXPECT_EQ(queued_runs(folder), (std::vector<std::string>{*first.file, *second.file}));
  struct ::stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The mask takes off the file type bits and leaves the permissions, which must be 0700 whatever
  // the umask.
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "a child's logs are the user's alone";
  std::ifstream in(*second.file);
  const std::string body(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(body.find(R"("drill": "sumquiz", "child": 5)"), std::string::npos) << body;
  // "two" with its CR LF in base64: the line end is sent as it was in the log.
  EXPECT_NE(body.find(R"("log": "dHdvDQo=")"), std::string::npos) << body;
  const auto queued = read_queued_run(body);
  ASSERT_TRUE(queued) << body;
  EXPECT_EQ(queued->token, "tok");
  EXPECT_EQ(queued->body.find("tok"), std::string::npos) << "the token goes in the header, not the body";
  // Nothing half-written is left beside them.
  size_t files = 0;
  // Goes through the folder itself and not queued_runs, which passes over names it does not know
  // and so would hide a leftover.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 2u);
}

// Each queued file carries the class details it was played under, so a later change of
// configuration cannot move a waiting run to another class or child.
TEST(ClassQueue, AQueuedRunKeepsItsTokenClassAndChildAcrossARejoin) {
  drills::testing::WorkDir work;
  const std::string folder = (fs::current_path() / "queue").string();
  const auto now = std::chrono::system_clock::now();
  const Queued played =
      queue_run(folder, ClassConfig{"http://schule", "token-3b", 5, "3b"}, "dayquiz", "one\r\n", now - 1min, now);
  ASSERT_TRUE(played.file) << played.failure;
  // The computer joins 4a: the waiting run is still 3b's.
  const Queued later =
      queue_run(folder, ClassConfig{"http://schule", "token-4a", 2, "4a"}, "sumquiz", "two\r\n", now, now + 1min);
  ASSERT_TRUE(later.file) << later.failure;
  // The 3b run started a minute earlier and so comes first, which lets the loop below match files
  // and expected values by index.
  const std::vector<std::string> runs = queued_runs(folder);
  ASSERT_EQ(runs.size(), 2u);
  struct Expected {
    const char* token;
    const char* class_name;
    long child;
    const char* in_body;
  };
  const Expected expected[] = {{"token-3b", "3b", 5, R"("drill": "dayquiz", "child": 5,)"},
                               {"token-4a", "4a", 2, R"("drill": "sumquiz", "child": 2,)"}};
  for (size_t i = 0; i < runs.size(); ++i) {
    std::ifstream in(runs[i]);
    const auto run = read_queued_run(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(run) << runs[i];
    EXPECT_EQ(run->token, expected[i].token);
    EXPECT_EQ(run->class_name, expected[i].class_name);
    EXPECT_EQ(run->child, expected[i].child);
    // The lines with the token and class must be cut off, leaving just the JSON request.
    EXPECT_TRUE(run->body.starts_with("{")) << run->body;
    EXPECT_NE(run->body.find(expected[i].in_body), std::string::npos) << run->body;
  }
}

TEST(ClassQueue, OlderQueuedFilesAreReadAsTheRequestAndOthersNotAtAll) {
  // Queued before runs kept their token: the bare request, sent with the
  // configured token, and still listed beside the new ones.
  const std::string old = R"({"run": "u", "drill": "dayquiz", "child": 4, "log": "DQo="})";
  const auto run = read_queued_run(old);
  ASSERT_TRUE(run);
  // An old file has no header to cut off, so the body is the text unchanged.
  EXPECT_EQ(run->body, old);
  EXPECT_FALSE(run->token);
  // In order: empty; no blank line before the body; a blank inside the token; a class but no
  // token; a body that is not JSON; an unknown format number; and something else altogether.
  for (const char* text : {"", "drills queued run 2\ntoken = t\n{}", "drills queued run 2\ntoken = a b\n\n{}",
                           "drills queued run 2\nclass = 3b\n\n{}", "drills queued run 2\ntoken = t\n\nnot json",
                           "drills queued run 9\ntoken = t\n\n{}", "<html>"}) {
    EXPECT_FALSE(read_queued_run(text)) << text;
  }
  drills::testing::WorkDir work;
  fs::create_directories("q/refused");
  // Two names are to be listed, one of each ending. The others are a part file starting with a
  // dot, a foreign text file, and a run in a subfolder, which shows that the listing does not go
  // down into folders.
  for (const char* name : {"q/2026-12-24T08-00-00.000Z-a.json", "q/2026-12-25T08-00-00.000Z-b.run", "q/.c.run.part",
                           "q/notes.txt", "q/refused/2026-12-23T08-00-00.000Z-d.run"})
    std::ofstream(name) << "{}";
  const std::string q = (fs::current_path() / "q").string();
  // The names start with the time, so sorting by name is sorting by age, even across the two
  // endings.
  EXPECT_EQ(queued_runs(q),
            (std::vector<std::string>{q + "/2026-12-24T08-00-00.000Z-a.json", q + "/2026-12-25T08-00-00.000Z-b.run"}));
}

}  // namespace
}  // namespace drills::desktop
