// The devices' API and the web app's files over HTTP, against both
// back-ends: joining, uploads and their status codes, resends, the
// security headers, gzip, and a storage failure.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "classroom/secrets.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// The lower-case form in which the store keeps a run id; some tests send the same id in capitals
// and expect this one back.
const std::string uuid_a = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Counts by plain SQL, past the store, so a test sees what the tables really hold. The table name
// is pasted into the statement, so pass only fixed names.
int64_t count(const std::string& url, const std::string& table) {
  return raw_query(url, "SELECT COUNT(*) FROM " + table).at(0).integer(0);
}

using ClassroomApi = AppTest;

TEST_P(ClassroomApi, ADeviceJoinsAndSends) {
  auto joined = client_->Post("/api/v1/devices", R"({"join": "join-3b"})", "application/json");
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->status, 201) << joined->body;
  json answer = json::parse(joined->body);
  EXPECT_EQ(answer["class"]["name"], "3b");
  // Only the children of the joined class are listed: three here, although the children table
  // holds four.
  ASSERT_EQ(answer["children"].size(), 3u);
  EXPECT_EQ(answer["children"][0]["name"], "Ana");
  EXPECT_TRUE(answer["children"][0]["id"].is_number_integer());
  const std::string token = answer["token"];
  EXPECT_GE(token.size(), 43u);

  // Uses the token and a child id just handed out, which proves that the answer to joining is
  // enough to send a run.
  auto sent = upload(upload_body(uuid_a, answer["children"][1]["id"], Drill::sumquiz, {4, 4}), token);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 201) << sent->body;
  EXPECT_EQ(json::parse(sent->body)["run"], uuid_a);
  // The same question missed twice stays two entries; the list is neither sorted into a set nor
  // merged.
  EXPECT_EQ(store_->runs_of_child(answer["children"][1]["id"], false).at(0).wrong, (std::vector<int>{4, 4}));

  // An unknown secret is a 401, a body of the wrong shape a 400. The 5000 blanks are no JSON
  // either, so their 413 shows that the size is judged before the content.
  for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
           {R"({"join": "not-a-secret"})", 401},
           {R"({"join": ""})", 400},
           {R"({"join": 17})", 400},
           {R"([])", 400},
           {R"({"join": )", 400},
           {std::string(5000, ' '), 413},
       }) {
    auto res = client_->Post("/api/v1/devices", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << body;
    EXPECT_TRUE(json::parse(res->body).contains("error"));
  }
}

TEST_P(ClassroomApi, BadUploadsGetTheirStatus) {
  // The store is given the hash of a token, while the upload below sends the token itself. The
  // device is first added and then revoked, so its 401 comes from the revocation and not from an
  // unknown token.
  store_->add_device(class_, token_hash("revoked"), 0);
  store_->revoke_device(class_, store_->device_by_token(token_hash("revoked"))->device_id, 0);
  // A valid upload. The cases below mostly change one thing in a copy of it, so a refusal can be
  // put down to that one change.
  const json good = upload_body(uuid_a, children_[0], Drill::dayquiz, {1});
  auto with = [&](const char* field, json value) {
    json body = good;
    body[field] = std::move(value);
    return body;
  };
  auto without = [&](const char* field) {
    json body = good;
    body.erase(field);
    return body;
  };
  struct Case {
    std::string name;
    std::string body;
    std::string token;
    int status;
  };
  // A child of another class and a child that does not exist both give 403, so the status does not
  // tell which ids are taken. The log in the valid upload is a dayquiz log, which is why changing
  // only the drill to sumquiz makes it a 400.
  std::vector<Case> cases = {
      {"no token", good.dump(), "", 401},
      {"unknown token", good.dump(), "guessed", 401},
      {"revoked token", good.dump(), "revoked", 401},
      {"a child of another class", with("child", other_child_).dump(), "device-3b", 403},
      {"a child that does not exist", with("child", 987654321).dump(), "device-3b", 403},
      {"child as text", with("child", std::to_string(children_[0])).dump(), "device-3b", 400},
      {"child as a fraction", with("child", 1.5).dump(), "device-3b", 400},
      {"malformed JSON", "{\"run\": ", "device-3b", 400},
      {"not an object", "[1, 2]", "device-3b", 400},
      {"drill unknown", with("drill", "tetris").dump(), "device-3b", 400},
      {"started is no time", with("started", "yesterday").dump(), "device-3b", 400},
      {"ended on 30 February", with("ended", "2026-02-30T10:00:00Z").dump(), "device-3b", 400},
      {"log is no base64", with("log", "zz!").dump(), "device-3b", 400},
      {"log of the other drill", with("drill", "sumquiz").dump(), "device-3b", 400},
      {"log with a partial line", with("log", encode_base64(log_with(Drill::dayquiz, {}) + "Der Tag")).dump(),
       "device-3b", 400},
      {"log over 64 KiB", with("log", encode_base64(std::string(max_log_bytes + 1, '\r'))).dump(), "device-3b", 413},
      {"body over the limit", with("pad", std::string(max_upload_body, 'x')).dump(), "device-3b", 413},
  };
  // Four cases for each of the six fields, one without it and three with a hostile string: 24 on
  // top of the 17 listed above.
  for (const char* field : {"run", "drill", "child", "started", "ended", "log"}) {
    cases.push_back({std::string("without ") + field, without(field).dump(), "device-3b", 400});
    // Injection strings in every field: each is only a value that does not
    // parse, never SQL, markup or a path.
    for (const char* attack : {"'; DROP TABLE runs; --", "<script>alert(1)</script>", "../../../etc/passwd"}) {
      cases.push_back({std::string(field) + " = " + attack, with(field, attack).dump(), "device-3b", 400});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // upload() takes a JSON value, so text that does not parse cannot go through it. For such a
    // case a null value is sent here, and its response is replaced by that of the raw post below.
    // Parsing with false as the last argument gives a discarded value where it would otherwise
    // throw.
    auto res = upload(json::parse(c.body, nullptr, false).is_discarded() ? json() : json::parse(c.body), c.token);
    if (json::parse(c.body, nullptr, false).is_discarded()) {
      httplib::Headers headers{{"Authorization", "Bearer " + c.token}};
      res = client_->Post("/api/v1/runs", headers, c.body, "application/json");
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Parsed without exceptions, so an answer that is no JSON fails the check below with its text
    // shown and the remaining cases still run.
    auto error = json::parse(res->body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains("error")) << res->body;
  }
  // Nothing of them is stored, and the tables are all still there.
  EXPECT_EQ(count(url_, "runs"), 0);
  EXPECT_EQ(count(url_, "wrong_answers"), 0);
  // The three children of class 3b and the one of the other class.
  EXPECT_EQ(count(url_, "children"), 4);
}

TEST_P(ClassroomApi, ADeviceBeyondItsQuotaHears429AndNothingIsStored) {
  auto uuid = [](int i) {
    // A UUID has 36 characters, and the array has one more for the closing NUL. The number is
    // padded to twelve digits, so 7 ends in 000000000007 and every index gives a different,
    // well-formed id.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return std::string(text);
  };
  // Each upload needs an id of its own: a repeated one would count as a resend and leave the quota
  // untouched.
  for (int i = 0; i < quota_burst; ++i) {
    ASSERT_EQ(upload(upload_body(uuid(i), children_[0], Drill::dayquiz, {1}))->status, 201) << i;
  }
  auto refused = upload(upload_body(uuid(1000), children_[0], Drill::dayquiz, {1}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429) << refused->body;
  // Retry-After is in whole seconds, quota_refill in milliseconds, hence the division by 1000 in
  // the upper bound.
  const long retry_after = std::stol(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, quota_refill / 1000);
  EXPECT_TRUE(json::parse(refused->body).contains("error"));
  EXPECT_EQ(count(url_, "runs"), quota_burst);
  // A resend of a stored run costs nothing, and after the wait one more goes.
  EXPECT_EQ(upload(upload_body(uuid(0), children_[0], Drill::dayquiz, {1}))->status, 200);
  // The test's own clock is moved on, so nothing sleeps; a Retry-After of 10 adds 10000 ms. The
  // run refused before now gets 201 and not 200, which shows that the refusal had left no trace of
  // its id.
  now_ += retry_after * 1000;
  EXPECT_EQ(upload(upload_body(uuid(1000), children_[0], Drill::dayquiz, {1}))->status, 201);
}

TEST_P(ClassroomApi, AResendIsStoredOnce) {
  // Sent in capitals and with an offset on purpose: 10:34:12+01:00 is 09:34:12 UTC. The later
  // resend in the plain form is recognised only if ids and times are compared as parsed values,
  // not as text.
  json body = upload_body("0F8FAD5B-D9CB-469F-A165-70867728950E", children_[0], Drill::dayquiz, {2, 9});
  body["ended"] = "2026-12-25T10:34:12+01:00";
  EXPECT_EQ(upload(body)->status, 201);
  EXPECT_EQ(upload(body)->status, 200);
  // The same run id, lower case, the same time without an offset: the same run.
  body["run"] = uuid_a;
  body["ended"] = "2026-12-25T09:34:12.000Z";
  EXPECT_EQ(upload(body)->status, 200);
  // Another log under that run id is not taken.
  body["log"] = encode_base64(log_with(Drill::dayquiz, {2}));
  EXPECT_EQ(upload(body)->status, 409);
  auto runs = store_->runs_of_class(class_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].uuid, uuid_a);
  EXPECT_EQ(runs[0].ended, *parse_rfc3339("2026-12-25T09:34:12Z"));
}

TEST_P(ClassroomApi, EveryAnswerCarriesTheSecurityHeaders) {
  // The parameter is part of the folder name, so the runs for the two back-ends do not write into
  // the same folder.
  std::filesystem::path folder = std::filesystem::path(scratch_folder()) / ("web-" + GetParam());
  std::filesystem::create_directories(folder);
  // The unnamed stream is closed at the end of this statement, so the page is complete on disk
  // before load() reads it.
  std::ofstream(folder / "index.html") << "<!DOCTYPE html><title>app</title>";
  web_ = WebFiles::load(folder);
  // Started again after web_ is set, so that the server answers with the files just loaded.
  start();
  const std::string cookie = login();
  ASSERT_FALSE(cookie.empty());
  struct Probe {
    std::string path;
    int status;
  };
  // The 404 paths are here because an error answer needs the headers as much as a page does.
  for (const auto& probe : std::vector<Probe>{{"/", 200},
                                              {"/index.html", 200},
                                              {"/nothing.js", 404},
                                              {"/api/v1/health", 200},
                                              {"/api/v1/nothing", 404},
                                              {"/lehrkraft/", 200},
                                              {"/lehrkraft/datenschutz", 200},
                                              {"/lehrkraft/stil.css", 200},
                                              {"/lehrkraft/klassen/" + std::to_string(class_), 200}}) {
    SCOPED_TRACE(probe.path);
    auto res = get(probe.path, probe.path.starts_with("/lehrkraft") ? cookie : "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, probe.status);
    EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));
    EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    // A browser enforces every policy it receives, so a second header would tighten the first and
    // could block what the web app's own policy allows.
    EXPECT_EQ(res->get_header_value_count("Content-Security-Policy"), 1u);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  // The teacher pages allow nothing else at all.
  EXPECT_EQ(get("/lehrkraft/", cookie)->get_header_value("Content-Security-Policy"),
            "default-src 'self'; frame-ancestors 'none'");
  auto joined = client_->Post("/api/v1/devices", R"({"join": "join-3b"})", "application/json");
  EXPECT_EQ(joined->status, 201);
  EXPECT_FALSE(joined->has_header("Set-Cookie"));
  // Sent without a token, yet answered 413 and not 401: the size is judged first. Even a refusal
  // this early must carry the headers and a JSON error.
  auto big = client_->Post("/api/v1/runs", std::string(max_upload_body + 1, ' '), "application/json");
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(json::parse(big->body).contains("error"));
}

TEST_P(ClassroomApi, TheWebAppsFilesPrecompressedAndNothingElse) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(scratch_folder()) / ("site-" + GetParam());
  // The served folder lies one level below root, so secret.txt is exactly what a path with one
  // step up would reach.
  fs::path folder = root / "web";
  fs::create_directories(folder / "icons");
  std::ofstream(root / "secret.txt") << "outside";
  std::ofstream(folder / ".hidden") << "hidden";
  std::ofstream(folder / "index.html") << "<!DOCTYPE html><title>Übungen</title>";
  std::ofstream(folder / "drill.js") << "console.log('drill');";
  std::ofstream(folder / "icons" / "icon.png") << "png";
  // Two links, one leading out of the served folder and one staying inside it; only the second may
  // be served.
  fs::create_symlink(root / "secret.txt", folder / "outside.txt");
  fs::create_symlink(folder / "drill.js", folder / "same.js");
  // -k keeps index.html beside the compressed file, and -n leaves name and time out of it. Only
  // this page gets a .gz, so drill.js below shows what happens without one.
  ASSERT_EQ(std::system(("gzip -kn " + (folder / "index.html").string()).c_str()), 0);
  std::ifstream gz_file(folder / "index.html.gz", std::ios::binary);
  const std::string gz((std::istreambuf_iterator<char>(gz_file)), std::istreambuf_iterator<char>());
  // Must come after all files and links are in place, since load() reads the contents once and
  // later changes on disk are not seen.
  web_ = WebFiles::load(folder);
  start();

  auto zipped = client_->Get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(zipped->status, 200);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Tells caches that the answer depends on Accept-Encoding; without it a cache could hand the
  // gzip bytes to a client that cannot read them.
  EXPECT_EQ(zipped->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped->body, gz);
  EXPECT_THAT(zipped->get_header_value("Content-Security-Policy"), HasSubstr("'wasm-unsafe-eval'"));

  // In HTTP a quality of 0 means "not acceptable", so the header names gzip and still forbids it.
  // A mere search for the word would send the wrong body.
  auto plain = client_->Get("/index.html", {{"Accept-Encoding", "gzip;q=0"}});
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, "<!DOCTYPE html><title>Übungen</title>");
  // Sending the ETag back asks whether the page has changed; 304 says no.
  auto again = client_->Get("/index.html", {{"If-None-Match", plain->get_header_value("ETag")}});
  EXPECT_EQ(again->status, 304);

  // The client accepts gzip, but drill.js has no .gz beside it, so it goes out as it is: the
  // server does not compress by itself.
  auto script = client_->Get("/drill.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->has_header("Content-Encoding"));
  EXPECT_EQ(script->body, "console.log('drill');");
  EXPECT_EQ(client_->Get("/icons/icon.png")->get_header_value("Content-Type"), "image/png");

  // A link inside the folder is served; one out of it is not, nor is a
  // link swapped in after the start: the bytes were read then.
  EXPECT_EQ(client_->Get("/same.js")->body, "console.log('drill');");
  fs::remove(folder / "drill.js");
  fs::create_symlink(root / "secret.txt", folder / "drill.js");
  EXPECT_EQ(client_->Get("/drill.js")->body, "console.log('drill');");
  // same.js links to drill.js, so on disk it too now leads to secret.txt.
  EXPECT_EQ(client_->Get("/same.js")->body, "console.log('drill');");
  // Steps up the tree are tried plain, percent-encoded (%2e is a dot) and behind a real subfolder.
  // The dot file, the .gz under its own name, a folder and a file name with a slash after it are
  // no pages either.
  for (const char* path : {"/outside.txt", "/../secret.txt", "/%2e%2e/secret.txt", "/icons/../../secret.txt",
                           "/.hidden", "/index.html.gz", "//etc/passwd", "/icons", "/drill.js/"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // The word is the content of secret.txt and also part of the first path, so the error page may
    // not repeat the path either.
    EXPECT_THAT(res->body, Not(HasSubstr("outside"))) << path;
  }
}

// A full disk (SQLite) or a stopped server (PostgreSQL) during an upload:
// 503 with Retry-After, nothing stored; the resend afterwards is stored.
TEST_P(ClassroomApi, AStorageFailureIsA503AndStoresNothing) {
  // The 1500 wrong answers make the upload need more room than the small allowance left below, and
  // give an exact row count to check at the end.
  json body = upload_body(uuid_a, children_[0], Drill::dayquiz, std::vector<int>(1500, 7));
  auto failed = [&] {
    if (postgresql()) {
      stop_postgresql();
      auto res = upload(body);
      start_postgresql();
      return res;
    }
    // Cuts the seven-character prefix off the database URL and leaves the file's path.
    auto path = url_.substr(7);
    // The write-ahead log beside the database counts too, as new data goes there first.
    // file_size() throws if either file is missing.
    uintmax_t used = std::filesystem::file_size(path) + std::filesystem::file_size(path + "-wal");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it leaves the write to fail with an error the store can report, so this has to come before
    // the limit is set.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    // The limit holds for each file alone, while used is the sum of both, so no database file is
    // over it yet. With 50000 bytes used it is 65536 + 4096 = 69632, with 200000 it is 204096.
    // Only the soft limit is lowered, so it can be raised again without privileges.
    full.rlim_cur = static_cast<rlim_t>(std::max<uintmax_t>(used, 65536) + 4096);
    setrlimit(RLIMIT_FSIZE, &full);
    auto res = upload(body);
    // The limit binds the whole process, so it is lifted before anything else is written, and
    // before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return res;
  }();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503) << failed->body;
  EXPECT_EQ(failed->get_header_value("Retry-After"), "30");
  EXPECT_TRUE(json::parse(failed->body).contains("error"));
  EXPECT_EQ(count(url_, "runs"), 0);
  EXPECT_EQ(count(url_, "wrong_answers"), 0);

  int status = 0;
  // A try right after the failure may still be refused, so there are up to three. The loop stops
  // at the first 201, since one more resend would answer 200 and overwrite it.
  for (int attempt = 0; attempt < 3 && status != 201; ++attempt) status = upload(body)->status;
  EXPECT_EQ(status, 201);
  // Exactly one set of rows: the failed upload left none behind.
  EXPECT_EQ(count(url_, "wrong_answers"), 1500);
}

TEST_P(ClassroomApi, OldRunsGoWhenTheirTimeIsUp) {
  AppConfig config;
  config.retention_days = 30;
  start(config);
  json old_run = upload_body(uuid_a, children_[0], Drill::dayquiz, {1});
  // One run ended a day past the 30 days kept, the other a day short of them. LL is needed because
  // 31 days are 2678400000 ms, more than a 32-bit int holds.
  old_run["ended"] = format_rfc3339(now_ - 31LL * 24 * 3600 * 1000);
  json recent = upload_body("7c9e6679-7425-40de-944b-e07fc1f90ae7", children_[0], Drill::dayquiz, {1});
  recent["ended"] = format_rfc3339(now_ - 29LL * 24 * 3600 * 1000);
  EXPECT_EQ(upload(old_run)->status, 201);
  EXPECT_EQ(upload(recent)->status, 201);
  // The older run goes although it arrived only a moment ago, so the end time by itself is enough
  // to expire it.
  EXPECT_EQ(app_->expire(), 1);
  EXPECT_EQ(store_->runs_of_class(class_).size(), 1u);
  // A device clock far ahead does not keep a run: its arrival counts too.
  now_ += 31LL * 24 * 3600 * 1000;
  // The remaining run is now 29 + 31 = 60 days past its end and 31 days past its arrival, over the
  // 30 days by both.
  EXPECT_EQ(app_->expire(), 1);
  EXPECT_EQ(count(url_, "runs"), 0);
}

// Tests written with TEST_P run only once their suite is instantiated, so this line must stay
// below the last of them.
CLASSROOM_BOTH_BACKENDS(ClassroomApi);

// The upload's body alone, without HTTP or a store: the run it names, or
// the status and German message of why not.
TEST(ClassroomUpload, EachOutcomeItsAnswer) {
  using Kind = RunOutcome::Kind;
  struct Case {
    RunOutcome outcome;
    int status;
    long retry_after;
  };
  // The waits go in as milliseconds and come out as seconds: 9001 ms become 10, and 1 ms becomes
  // 1, where rounding down would give 0 and invite an immediate retry.
  for (const auto& c : std::vector<Case>{
           {{Kind::created, 0, ""}, 201, 0},
           {{Kind::existing, 0, ""}, 200, 0},
           {{Kind::conflict, 0, ""}, 409, 0},
           {{Kind::wrong_child, 0, ""}, 403, 0},
           {{Kind::unknown_device, 0, ""}, 401, 0},
           // Whole seconds, rounded up: never sooner than the bucket allows.
           {{Kind::quota, 9'001, ""}, 429, 10},
           {{Kind::quota, 1, ""}, 429, 1},
           {{Kind::unavailable, 0, "Der Datenträger ist voll."}, 503, retry_after_seconds},
       }) {
    const UploadAnswer answer = upload_answer(c.outcome, uuid_a);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.retry_after, c.retry_after) << c.status;
    const json body = json::parse(answer.body);
    if (c.status < 300) {
      EXPECT_EQ(body["run"], uuid_a);
    } else {
      EXPECT_TRUE(body.contains("error")) << answer.body;
    }
  }
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  // Anything but the exact word Bearer, one blank and a token of acceptable length gives an empty
  // string; the scheme is matched with its capital letter, and 129 characters are too many.
  for (const std::string& header :
       std::vector<std::string>{"", "Bearer ", "Basic abc", "bearer abc", "Bearer " + std::string(129, 'a')}) {
    EXPECT_EQ(bearer_token(header), "") << header;
  }
}

TEST(ClassroomUpload, ParsedWithoutHttp) {
  json good = {{"run", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
               {"drill", "sumquiz"},
               {"child", 7},
               {"started", "2026-12-25T09:30:00.000Z"},
               {"ended", "2026-12-25T09:34:12.500Z"},
               {"log", encode_base64(log_with(Drill::sumquiz, {4, 9}))}};
  auto parsed = parse_upload(good.dump());
  // Asserted and not merely expected, because std::get below throws when the variant holds the
  // error.
  ASSERT_TRUE(std::holds_alternative<NewRun>(parsed));
  const auto& run = std::get<NewRun>(parsed);
  EXPECT_EQ(run.uuid, uuid_a);
  EXPECT_EQ(run.drill, Drill::sumquiz);
  EXPECT_EQ(run.child_id, 7);
  // From 09:30:00.000 to 09:34:12.500 is 4 min 12.5 s, so times are kept in milliseconds and the
  // fraction survives.
  EXPECT_EQ(run.ended - run.started, 252'500);
  EXPECT_EQ(run.wrong, (std::vector<int>{4, 9}));
  // The parser sees only the body and no clock, so it leaves the arrival time at 0.
  EXPECT_EQ(run.received, 0);

  auto with = [&](const char* field, json value) {
    json body = good;
    body[field] = std::move(value);
    return body.dump();
  };
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // The largest unsigned 64-bit number is a whole number, so it is not malformed, but it does not
  // fit a signed 64-bit id. It is answered like a child of another class, with 403, and must not
  // wrap round to -1.
  for (const auto& c : std::vector<Case>{
           {"{", 400, "Der Inhalt ist kein gültiges JSON-Objekt."},
           {with("run", "17"), 400, "„run“ muss eine UUID sein."},
           {with("drill", "tetris"), 400, "„drill“ muss „dayquiz“ oder „sumquiz“ sein."},
           {with("child", "7"), 400, "„child“ muss die Nummer eines Kindes sein (eine ganze Zahl)."},
           {with("child", 18446744073709551615ULL), 403, "Dieses Kind gehört nicht zur Klasse dieses Geräts."},
           {with("ended", "gestern"), 400, "„ended“ muss eine Zeit wie 2026-12-25T09:30:00.000Z sein (RFC 3339)."},
           {with("log", "zz!"), 400, "„log“ ist kein gültiges Base64."},
           {with("log", encode_base64(std::string(max_log_bytes + 1, '\r'))), 413,
            "Das Protokoll ist größer als 64 KiB."},
       }) {
    auto refused = parse_upload(c.body);
    // Only the start of the body is shown on failure, as the case with the oversized log would
    // otherwise fill the output.
    ASSERT_TRUE(std::holds_alternative<ApiError>(refused)) << c.body.substr(0, 80);
    EXPECT_EQ(std::get<ApiError>(refused).status, c.status) << c.message;
    EXPECT_EQ(std::get<ApiError>(refused).message, c.message);
  }
}

}  // namespace
}  // namespace drills::classroom::testing
