// The teacher pages over HTTP, against both back-ends: logging in (and
// being slowed, then blocked), forms that need their origin and CSRF
// token, names shown as text, and a teacher's way through class, child,
// drill, downloads and deleting.
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <cstdio>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "classroom/exports.h"
#include "classroom/log_format.h"
#include "classroom/login_throttle.h"
#include "classroom/pages.h"
#include "classroom/secrets.h"
#include "classroom/urls.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

using ClassroomPages = AppTest;

int attempt_status(const httplib::Result& res) { return res ? res->status : 0; }

TEST_P(ClassroomPages, LoginAttemptsAreCountedFirstAndNeverLockHerOut) {
  AppConfig config;
  config.trust_proxy = true;  // X-Forwarded-For names the guessing address
  start(config);
  auto attempt = [&](const std::string& password, const std::string& address) {
    auto res = login_as("Frau Berg", password, address);
    return res ? res->status : 0;
  };
  for (int64_t i = 0; i < free_attempts; ++i) EXPECT_EQ(attempt("falsch", "10.0.0.66"), 401);
  auto slowed = login_as("Frau Berg", "geheim123", "10.0.0.66");
  ASSERT_TRUE(slowed);
  EXPECT_EQ(slowed->status, 429);
  const long retry_after = std::stol(slowed->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, max_attempt_wait / 1000);
  EXPECT_THAT(slowed->body, HasSubstr("Sekunden noch einmal versuchen"));
  // Her own address had no failures: in at once, with the right password.
  EXPECT_EQ(attempt("geheim123", "10.0.0.7"), 303);
  // The guesser waits, never more than half a minute; then a try counts.
  now_ += max_attempt_wait;
  EXPECT_EQ(attempt("geheim123", "10.0.0.66"), 303);
}

TEST_P(ClassroomPages, ParallelGuessesAreCheckedOnlyAsFarAsTheyAreFree) {
  AppConfig config;
  config.trust_proxy = true;
  config.workers = 16;
  start(config);
  const auto [form_cookie, token] = login_form();
  std::vector<std::thread> guesses;
  std::mutex mutex;
  std::map<int, int> statuses;
  for (int i = 0; i < 64; ++i) {
    guesses.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port_);
      auto res = client.Post(
          "/lehrkraft/anmelden", {{"Origin", origin()}, {"Cookie", form_cookie}, {"X-Forwarded-For", "10.0.0.66"}},
          httplib::Params{{"name", "Frau Berg"}, {"passwort", "rate" + std::to_string(i)}, {"csrf", token}});
      std::lock_guard lock(mutex);
      ++statuses[res ? res->status : 0];
    });
  }
  for (auto& guess : guesses) guess.join();
  // 401: checked against the hash. Every other one was turned away before.
  EXPECT_LE(statuses[401], free_attempts);
  EXPECT_GE(statuses[401], 1);
  EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 64);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(attempt_status(login_as("Frau Berg", "geheim123", "10.0.0.7")), 303);
}

TEST_P(ClassroomPages, TheLoginFormNeedsItsCookieAndThisServersOrigin) {
  const auto [form_cookie, token] = login_form();
  ASSERT_FALSE(token.empty());
  EXPECT_THAT(form_cookie, HasSubstr("anmeldung="));
  EXPECT_EQ(form_cookie.substr(form_cookie.find('=') + 1), token);
  const httplib::Params right{{"name", "Frau Berg"}, {"passwort", "geheim123"}, {"csrf", token}};
  struct Case {
    const char* name;
    httplib::Headers headers;
    httplib::Params params;
    int status;
  };
  const Case cases[] = {
      {"no form cookie", {{"Origin", origin()}}, right, 403},
      {"no token in the form",
       {{"Origin", origin()}, {"Cookie", form_cookie}},
       {{"name", "Frau Berg"}, {"passwort", "geheim123"}},
       403},
      {"another token", {{"Origin", origin()}, {"Cookie", "anmeldung=abcdefgh"}}, right, 403},
      {"neither Origin nor Sec-Fetch-Site", {{"Cookie", form_cookie}}, right, 403},
      {"Origin null alone", {{"Origin", "null"}, {"Cookie", form_cookie}}, right, 403},
      {"another site's Origin", {{"Origin", "http://evil.example"}, {"Cookie", form_cookie}}, right, 403},
      {"a cross-site fetch",
       {{"Origin", origin()}, {"Sec-Fetch-Site", "cross-site"}, {"Cookie", form_cookie}},
       right,
       403},
      {"Origin null, same-origin fetch",
       {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}, {"Cookie", form_cookie}},
       right,
       303},
      {"this server's Origin", {{"Origin", origin()}, {"Cookie", form_cookie}}, right, 303},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/lehrkraft/anmelden", c.headers, c.params);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(session_cookie_of(*res).empty(), c.status != 303) << c.name;
  }
}

TEST_P(ClassroomPages, TheSessionCookieAndTheForms) {
  auto logged_in = login_as("Frau Berg", "geheim123");
  ASSERT_EQ(logged_in->status, 303);
  const std::string cookie = session_cookie_of(*logged_in);
  std::string set_cookie;
  for (size_t i = 0; i < logged_in->get_header_value_count("Set-Cookie"); ++i) {
    if (logged_in->get_header_value("Set-Cookie", i).starts_with("sitzung=")) {
      set_cookie = logged_in->get_header_value("Set-Cookie", i);
    }
  }
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set_cookie, HasSubstr("Path=/lehrkraft/"));
  EXPECT_THAT(set_cookie, Not(HasSubstr("Secure")));
  // The database holds the session's hash, never the token.
  const std::string token = cookie.substr(cookie.find('=') + 1);
  EXPECT_EQ(raw_query(url_, "SELECT token_hash FROM sessions").at(0).text(0), token_hash(token));

  const httplib::Params new_class{{"name", "5c"}, {"kinder", "Ana\nBen"}, {"csrf", csrf(cookie)}};
  struct Case {
    const char* name;
    httplib::Headers headers;
    httplib::Params params;
    int status;
  };
  const Case cases[] = {
      {"no session", {{"Origin", origin()}}, new_class, 403},
      {"no CSRF token", {{"Origin", origin()}, {"Cookie", cookie}}, {{"name", "5c"}, {"kinder", "Ana"}}, 403},
      {"a wrong CSRF token",
       {{"Origin", origin()}, {"Cookie", cookie}},
       {{"name", "5c"}, {"kinder", "Ana"}, {"csrf", csrf_token("another session")}},
       403},
      {"another site's Origin", {{"Origin", "http://evil.example"}, {"Cookie", cookie}}, new_class, 403},
      {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Cookie", cookie}}, new_class, 403},
      {"the same site, another port", {{"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie}}, new_class, 403},
      {"neither Origin nor Sec-Fetch-Site", {{"Cookie", cookie}}, new_class, 403},
      {"Origin null alone", {{"Origin", "null"}, {"Cookie", cookie}}, new_class, 403},
      {"no class name",
       {{"Origin", origin()}, {"Cookie", cookie}},
       {{"name", " "}, {"kinder", "Ana"}, {"csrf", csrf(cookie)}},
       400},
      {"a child twice",
       {{"Origin", origin()}, {"Cookie", cookie}},
       {{"name", "5c"}, {"kinder", "Ana\nAna"}, {"csrf", csrf(cookie)}},
       400},
      {"a class that exists",
       {{"Origin", origin()}, {"Cookie", cookie}},
       {{"name", "3b"}, {"kinder", "Ana"}, {"csrf", csrf(cookie)}},
       409},
      // With the pages' no-referrer policy the browser may say "null".
      {"Origin null, same-origin fetch",
       {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}, {"Cookie", cookie}},
       new_class,
       201},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/lehrkraft/klassen", c.headers, c.params);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  EXPECT_EQ(store_->classes_of(teacher_).size(), 3u);

  // Logging out ends the session on the server too.
  EXPECT_EQ(form("/lehrkraft/abmelden", {}, cookie)->status, 303);
  EXPECT_EQ(get("/lehrkraft/klassen/" + std::to_string(class_), cookie)->status, 303);
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM sessions").at(0).integer(0), 0);
}

TEST_P(ClassroomPages, SessionsEndEverywhereAndTheEleventhEndsTheOldest) {
  std::vector<std::string> cookies;
  for (int64_t i = 0; i < sessions_per_teacher + 1; ++i) {
    cookies.push_back(login());
    ASSERT_FALSE(cookies.back().empty());
    now_ += 1000;
  }
  const std::string home = classes_url();
  auto logged_in = [&](const std::string& cookie) { return get(class_url(class_), cookie)->status == 200; };
  EXPECT_FALSE(logged_in(cookies[0]));
  for (size_t i = 1; i < cookies.size(); ++i) EXPECT_TRUE(logged_in(cookies[i])) << i;
  // Idle for two hours: the session ends.
  now_ += session_idle + 1;
  EXPECT_FALSE(logged_in(cookies[1]));

  const std::string a = login();
  const std::string b = login();
  auto out = form(logout_everywhere_url(), {}, a);
  ASSERT_EQ(out->status, 303);
  EXPECT_EQ(out->get_header_value("Location"), home);
  EXPECT_FALSE(logged_in(a));
  EXPECT_FALSE(logged_in(b));
  // The page offers it, as a form with the CSRF token.
  const std::string c = login();
  EXPECT_THAT(get(home, c)->body, HasSubstr("action=\"" + logout_everywhere_url() + "\""));
  EXPECT_EQ(form(logout_everywhere_url(), {}, c, false)->status, 403);
  EXPECT_TRUE(logged_in(c));
}

TEST_P(ClassroomPages, PlainHttpToTheNetworkIsSaidOnEveryPage) {
  AppConfig config;
  config.insecure = true;
  config.database = "postgresql://klasse:***@db.schule/klasse";
  start(config);
  const std::string cookie = login();
  for (const auto& page : {get(classes_url()), get(classes_url(), cookie), get(class_url(class_), cookie)}) {
    ASSERT_TRUE(page);
    EXPECT_THAT(page->body, HasSubstr("nicht verschlüsselt"));
    EXPECT_THAT(page->body, HasSubstr("--database"));
    EXPECT_THAT(page->body, HasSubstr("postgresql://klasse:***@db.schule/klasse"));
  }
  start();
  EXPECT_THAT(get(classes_url())->body, Not(HasSubstr("nicht verschlüsselt")));
}

TEST_P(ClassroomPages, CookiesAreSecureUnderHttps) {
  AppConfig config;
  config.public_url = "https://schule.example";
  start(config);
  auto page = client_->Get("/lehrkraft/");
  ASSERT_TRUE(page);
  const std::string form_cookie = page->get_header_value("Set-Cookie");
  EXPECT_THAT(form_cookie, HasSubstr("__Host-anmeldung="));
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = page->body.find(marker) + marker.size();
  const std::string token = page->body.substr(at, page->body.find('"', at) - at);
  auto res =
      client_->Post("/lehrkraft/anmelden",
                    {{"Origin", "https://schule.example"}, {"Cookie", form_cookie.substr(0, form_cookie.find(';'))}},
                    httplib::Params{{"name", "Frau Berg"}, {"passwort", "geheim123"}, {"csrf", token}});
  ASSERT_EQ(res->status, 303);
  const std::string set_cookie = res->get_header_value("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("__Host-sitzung=")) << set_cookie;
  EXPECT_THAT(set_cookie, HasSubstr("; Path=/;"));
  EXPECT_THAT(set_cookie, HasSubstr("; Secure"));
}

TEST_P(ClassroomPages, AClassOfItsOwnWithAJoinLinkAndQRCode) {
  const std::string cookie = login();
  // Names are separated by commas or line breaks, and the break at the end adds no empty child:
  // three are expected below.
  auto created = form("/lehrkraft/klassen", {{"name", "2a"}, {"kinder", "Mia, Noah\n<b>Leo</b>\n"}}, cookie);
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string marker = "/#join=";
  size_t at = created->body.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The secret runs from behind the marker to the quotation mark that closes the link's attribute.
  std::string secret = created->body.substr(at + marker.size());
  secret = secret.substr(0, secret.find('"'));
  EXPECT_THAT(created->body, HasSubstr("<svg class=\"qr\""));
  EXPECT_THAT(created->body, HasSubstr("http://127.0.0.1:" + std::to_string(port_) + "/#join="));
  // Only the secret's hash is kept.
  EXPECT_EQ(
      raw_query(url_, "SELECT COUNT(*) FROM classes WHERE join_hash = '" + token_hash(secret) + "'").at(0).integer(0),
      1);

  auto joined = client_->Post("/api/v1/devices", json{{"join", secret}}.dump(), "application/json");
  ASSERT_EQ(joined->status, 201);
  auto children = json::parse(joined->body)["children"];
  ASSERT_EQ(children.size(), 3u);
  // The JSON carries the name as it was typed; escaping belongs to the HTML pages.
  EXPECT_EQ(children[2]["name"], "<b>Leo</b>");

  // A new link replaces the old one; the devices that joined keep sending.
  const std::string class_id = std::to_string(store_->classes_named("2a").at(0).id);
  auto renewed = form("/lehrkraft/klassen/" + class_id + "/beitritt", {}, cookie);
  EXPECT_EQ(renewed->status, 200);
  EXPECT_EQ(client_->Post("/api/v1/devices", json{{"join", secret}}.dump(), "application/json")->status, 401);
  const std::string token = json::parse(joined->body)["token"];
  // The token was handed out under the old link, so this 201 shows that renewing the link leaves
  // joined devices alone.
  EXPECT_EQ(
      upload(upload_body("0f8fad5b-d9cb-469f-a165-70867728950e", children[0]["id"], Drill::dayquiz, {}), token)->status,
      201);
}

TEST_P(ClassroomPages, WhatTheTeacherSeesAndDownloads) {
  ASSERT_TRUE(store_->add_child(class_, "<script>alert(1)</script>"));
  const int64_t script_child = store_->children_of(class_).back().id;
  const std::string run_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
  ASSERT_EQ(upload(upload_body(run_a, children_[0], Drill::dayquiz, {1, 3}))->status, 201);
  ASSERT_EQ(upload(upload_body("7c9e6679-7425-40de-944b-e07fc1f90ae7", script_child, Drill::sumquiz, {5}))->status,
            201);
  const std::string cookie = login();
  const std::string class_url = "/lehrkraft/klassen/" + std::to_string(class_);

  auto overview = get(class_url, cookie);
  ASSERT_EQ(overview->status, 200);
  EXPECT_THAT(overview->body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(overview->body, Not(HasSubstr("<script>")));
  EXPECT_THAT(overview->body, HasSubstr("2 (Fragen 1, 3)"));

  auto child = get("/lehrkraft/kinder/" + std::to_string(children_[0]), cookie);
  ASSERT_EQ(child->status, 200);
  // The question texts, from code page 437 to UTF-8.
  EXPECT_THAT(child->body, HasSubstr("Der Tag nach dem Freitag heißt..."));
  EXPECT_THAT(child->body, HasSubstr("Gestern war Montag, heute ist der..."));
  EXPECT_THAT(get("/lehrkraft/kinder/" + std::to_string(script_child), cookie)->body, Not(HasSubstr("<script>")));

  const int64_t run_id = store_->runs_of_child(children_[0], false).at(0).id;
  auto log = get("/lehrkraft/laeufe/" + std::to_string(run_id) + "/protokoll", cookie);
  ASSERT_EQ(log->status, 200);
  EXPECT_EQ(log->body, log_with(Drill::dayquiz, {1, 3}));
  EXPECT_EQ(log->get_header_value("Content-Type"), "text/plain; charset=IBM437");
  EXPECT_THAT(log->get_header_value("Content-Disposition"), HasSubstr("TAGE.TXT"));

  auto chart = get(class_url + "/uebung/dayquiz", cookie);
  ASSERT_EQ(chart->status, 200);
  EXPECT_THAT(chart->body, HasSubstr("data-question=\"3\" data-measure=\"kinder\" data-value=\"1\""));
  EXPECT_THAT(chart->body, HasSubstr("data-question=\"2\" data-measure=\"mal\" data-value=\"0\""));
  EXPECT_EQ(get(class_url + "/uebung/tetris", cookie)->status, 404);

  auto csv = get(class_url + "/export.csv", cookie);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv->body, class_csv(store_->runs_of_class(class_)));
  // Local times with their offset, for a German spreadsheet; a dayquiz log
  // without its footer was ended early.
  EXPECT_THAT(csv->body,
              HasSubstr(run_a + ";Ana;Wochentage;" + format_local_offset(*parse_rfc3339("2026-12-25T09:30:00.000Z")) +
                        ";" + format_local_offset(*parse_rfc3339("2026-12-25T09:34:12.500Z")) +
                        ";nein;2;1 3 – abgebrochen nach Frage 3\r\n"));

  auto data = get("/lehrkraft/kinder/" + std::to_string(children_[0]) + "/auskunft.json", cookie);
  ASSERT_EQ(data->status, 200);
  json answer = json::parse(data->body);
  EXPECT_EQ(answer["child"]["name"], "Ana");
  EXPECT_EQ(answer["runs"][0]["wrong_answers"][1]["text"], "Gestern war Montag, heute ist der...");
  std::string raw;
  ASSERT_TRUE(decode_base64(answer["runs"][0]["log_base64"].get<std::string>(), raw));
  EXPECT_EQ(raw, log_with(Drill::dayquiz, {1, 3}));
}

TEST_P(ClassroomPages, TheClassPageTheChartsTimeRangeAndTheChildsWeeks) {
  AppConfig config;
  config.database = "sqlite:/srv/klassen.db";
  config.listen = "127.0.0.1:8080";
  start(config);
  ASSERT_EQ(upload(upload_body("0f8fad5b-d9cb-469f-a165-70867728950e", children_[0], Drill::dayquiz, {1, 3}))->status,
            201);
  const std::string cookie = login();

  auto overview = get(class_url(class_), cookie);
  ASSERT_EQ(overview->status, 200);
  // The join link names this computer alone: the page says so, with the
  // commands that would help, each with its --database.
  EXPECT_THAT(overview->body, HasSubstr("Tablets können diesen Server so nicht erreichen"));
  EXPECT_THAT(overview->body, HasSubstr("Der Beitrittslink beginnt mit <code>" + origin() + "</code>"));
  for (const auto& address : machine_addresses()) {
    EXPECT_THAT(overview->body, HasSubstr("--database sqlite:/srv/klassen.db --listen"));
    EXPECT_THAT(overview->body, HasSubstr(address));
  }
  EXPECT_THAT(overview->body, HasSubstr("Lehrkräfte der Klasse"));
  EXPECT_THAT(overview->body, HasSubstr(rename_device_url(class_, device_.device_id)));

  for (const auto& [query, status, played] : std::vector<std::tuple<std::string, int, std::string>>{
           {"", 200, "1 von 3 Kindern"},
           {"?zeitraum=schuljahr", 200, "1 von 3 Kindern"},
           {"?zeitraum=4wochen", 200, "1 von 3 Kindern"},
           {"?zeitraum=woche", 200, "0 von 3 Kindern"},
           {"?zeitraum=jahr", 400, "Diesen Zeitraum gibt es nicht"},
       }) {
    auto chart = get(drill_url(class_, Drill::dayquiz) + query, cookie);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->status, status) << query;
    EXPECT_THAT(chart->body, HasSubstr(played)) << query;
    if (status == 200) {
      EXPECT_THAT(chart->body, HasSubstr("<svg class=\"weeks\"")) << query;
    }
  }

  // The keys a device sent, counted on the chart: a wrong one, then the
  // right one, at question 1.
  const char right = right_key(Drill::sumquiz, 1);
  const char wrong = right == '1' ? '2' : '1';
  json keyed = upload_body("7c9e6679-7425-40de-944b-e07fc1f90ae7", children_[1], Drill::sumquiz, {1});
  keyed["answers"] = json::array(
      {json{{"question", 1}, {"key", std::string(1, wrong)}}, json{{"question", 1}, {"key", std::string(1, right)}}});
  ASSERT_EQ(upload(keyed)->status, 201);
  auto answers = get(drill_url(class_, Drill::sumquiz), cookie);
  ASSERT_EQ(answers->status, 200);
  EXPECT_THAT(answers->body, HasSubstr("data-key=\"" + std::string(1, wrong) + "\" data-count=\"1\""));
  EXPECT_THAT(answers->body, HasSubstr("right\" data-key=\"" + std::string(1, right) + "\" data-count=\"1\""));

  auto child = get(child_url(children_[0]), cookie);
  ASSERT_EQ(child->status, 200);
  EXPECT_THAT(child->body, HasSubstr("<svg class=\"weeks\""));
  EXPECT_THAT(child->body, HasSubstr("data-week=\"2026-W52\""));

  // With a --public-url other computers reach, no warning.
  config.public_url = "http://192.0.2.10:8080";
  start(config);
  const std::string again = login();
  auto reachable = get(class_url(class_), again);
  ASSERT_EQ(reachable->status, 200);
  EXPECT_THAT(reachable->body, Not(HasSubstr("Tablets können diesen Server so nicht erreichen")));
}

TEST_P(ClassroomPages, DevicesWithNamesRenamed) {
  for (const auto& [body, status] : std::vector<std::pair<json, int>>{
           {json{{"join", "join-3b"}, {"name", "  Tablet 7 "}}, 201},
           {json{{"join", "join-3b"}, {"name", std::string(41, 'x')}}, 400},
           {json{{"join", "join-3b"}, {"name", 7}}, 400},
           {json{{"join", "join-3b"}, {"name", "Tab\x01let"}}, 400},
       }) {
    auto res = client_->Post("/api/v1/devices", body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << body.dump();
    if (status == 400) {
      EXPECT_THAT(json::parse(res->body)["error"].get<std::string>(), HasSubstr("„name“"));
    }
  }
  ASSERT_EQ(store_->devices_of(class_).size(), 2u);
  const Device joined = store_->devices_of(class_).back();
  EXPECT_EQ(joined.name, "Tablet 7");

  const std::string cookie = login();
  EXPECT_THAT(get(class_url(class_), cookie)->body, HasSubstr("<th scope=\"row\">Tablet 7</th>"));
  EXPECT_EQ(form(rename_device_url(class_, joined.id), {{"name", "Tablet 8"}}, cookie)->status, 303);
  EXPECT_EQ(store_->devices_of(class_).back().name, "Tablet 8");
  auto refused = form(rename_device_url(class_, joined.id), {{"name", std::string(41, 'x')}}, cookie);
  EXPECT_EQ(refused->status, 400);
  EXPECT_THAT(refused->body, HasSubstr("länger als 40 Zeichen"));
  EXPECT_EQ(form(rename_device_url(class_, 999999), {{"name", "Tablet 9"}}, cookie)->status, 404);
  EXPECT_EQ(store_->devices_of(class_).back().name, "Tablet 8");
}

TEST_P(ClassroomPages, AClassSharedWithAColleague) {
  ASSERT_TRUE(store_->add_teacher("Herr Kurz", hash_password("anderes1", PasswordCost::minimum()), 0));
  const std::string cookie = login();
  for (const auto& [name, status, message] : std::vector<std::tuple<std::string, int, std::string>>{
           {"Niemand", 404, "Eine Lehrkraft „Niemand“ gibt es auf diesem Server nicht."},
           {"", 400, "Bitte den Namen des Kontos der Lehrkraft angeben."},
           {" Herr Kurz ", 303, ""},
           {"Herr Kurz", 409, "„Herr Kurz“ sieht und verwaltet diese Klasse schon."},
           {"Frau Berg", 409, "„Frau Berg“ sieht und verwaltet diese Klasse schon."},
       }) {
    auto res = form(share_class_url(class_), {{"lehrkraft", name}}, cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << name;
    if (!message.empty()) {
      EXPECT_THAT(res->body, HasSubstr(message)) << name;
    }
  }
  auto overview = get(class_url(class_), cookie);
  EXPECT_THAT(overview->body, HasSubstr("Frau Berg (hat die Klasse angelegt)"));
  EXPECT_THAT(overview->body, HasSubstr("<li>Herr Kurz <form"));

  auto colleague = login_as("Herr Kurz", "anderes1");
  ASSERT_EQ(colleague->status, 303);
  const std::string kurz = session_cookie_of(*colleague);
  EXPECT_THAT(get(classes_url(), kurz)->body, HasSubstr(class_url(class_)));
  // The owner stays; a colleague leaves by herself and no longer sees it.
  auto owner = form(unshare_class_url(class_), {{"lehrkraft", "Frau Berg"}}, kurz);
  EXPECT_EQ(owner->status, 403);
  EXPECT_EQ(form(unshare_class_url(class_), {{"lehrkraft", "Niemand"}}, kurz)->status, 404);
  auto left = form(unshare_class_url(class_), {{"lehrkraft", "Herr Kurz"}}, kurz);
  EXPECT_EQ(left->status, 303);
  EXPECT_EQ(left->get_header_value("Location"), classes_url());
  EXPECT_EQ(get(class_url(class_), kurz)->status, 404);
  EXPECT_EQ(store_->teachers_of_class(class_).size(), 1u);
}

TEST_P(ClassroomPages, DeletingAsksFirst) {
  ASSERT_EQ(upload(upload_body("0f8fad5b-d9cb-469f-a165-70867728950e", children_[0], Drill::dayquiz, {1}))->status,
            201);
  const std::string cookie = login();
  const std::string child_url = "/lehrkraft/kinder/" + std::to_string(children_[0]);
  auto question = get(child_url + "/loeschen", cookie);
  EXPECT_EQ(question->status, 200);
  EXPECT_THAT(question->body, HasSubstr("name=\"bestaetigt\""));
  // Without the confirmation the answer is the same redirect as after a real deletion, so the
  // store has to show which of the two happened.
  EXPECT_EQ(form(child_url + "/loeschen", {}, cookie)->status, 303);
  EXPECT_TRUE(store_->find_child(children_[0]));
  EXPECT_EQ(form(child_url + "/loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_FALSE(store_->find_child(children_[0]));
  // The child's run was the only one in the database, so zero rows show that runs are deleted
  // along with their child.
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), 0);

  // Revoking the device: its uploads are refused from then on.
  const std::string class_url = "/lehrkraft/klassen/" + std::to_string(class_);
  EXPECT_EQ(form(class_url + "/geraete/" + std::to_string(device_.device_id) + "/sperren", {}, cookie)->status, 303);
  // The upload names a child that still exists and a new run, so the 401 is due to the revoked
  // device.
  EXPECT_EQ(upload(upload_body("7c9e6679-7425-40de-944b-e07fc1f90ae7", children_[1], Drill::dayquiz, {}))->status, 401);

  EXPECT_EQ(form(class_url + "/loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_FALSE(store_->find_class(class_));
  EXPECT_EQ(get("/lehrkraft/alles-loeschen", cookie)->status, 200);
  EXPECT_EQ(form("/lehrkraft/alles-loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  // The fixture's second class was still there after the single deletion above, so this step had
  // something left to delete.
  EXPECT_TRUE(store_->classes_of(teacher_).empty());
}

// `count` runs of the child, one a minute, stored as the writer would
// (a device per hundred, so that no quota stops them).
void store_runs(Store& store, StoreTest& test, int64_t class_id, int64_t child, int count, Millis received,
                const std::function<NewRun(const std::string&, int64_t, Millis)>& make) {
  std::vector<PendingRun> batch;
  for (int i = 0; i < count; ++i) {
    const std::string token = "bulk-" + std::to_string(child) + "-" + std::to_string(i / 100);
    if (i % 100 == 0) store.add_device(class_id, token_hash(token), 0);
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%06lld%06d", static_cast<long long>(child), i);
    NewRun run = make(uuid, child, 2'000'000 + i * 60'000LL);
    run.received = received;
    batch.push_back({token_hash(token), std::move(run)});
  }
  for (const auto& outcome : store.add_runs(batch)) ASSERT_EQ(outcome.kind, RunOutcome::Kind::created);
  (void)test;
}

TEST_P(ClassroomPages, EveryRouteWithAnIdAnswersAStranger404AndAColleagueAsHerOwn) {
  ASSERT_EQ(upload(upload_body("0f8fad5b-d9cb-469f-a165-70867728950e", children_[0], Drill::dayquiz, {1}))->status,
            201);
  const int64_t run_id = store_->runs_of_child(children_[0], RunPageRequest{}, false).runs.at(0).id;
  ASSERT_TRUE(store_->add_teacher("Herr Kurz", hash_password("anderes1", PasswordCost::minimum()), 0));
  auto other = login_as("Herr Kurz", "anderes1");
  ASSERT_EQ(other->status, 303);
  const std::string cookie = session_cookie_of(*other);
  const auto count = [&](const std::string& sql) { return raw_query(url_, sql).at(0).integer(0); };
  const auto state = [&] {
    return std::vector<int64_t>{count("SELECT COUNT(*) FROM classes"),
                                count("SELECT COUNT(*) FROM children"),
                                count("SELECT COUNT(*) FROM runs"),
                                count("SELECT COUNT(*) FROM devices WHERE revoked IS NULL"),
                                count("SELECT COUNT(*) FROM classes WHERE join_hash = '" + token_hash("join-3b") + "'"),
                                count("SELECT COUNT(*) FROM class_teachers"),
                                count("SELECT COUNT(*) FROM devices WHERE name = 'Fremd'")};
  };
  const auto before = state();
  for (const std::string& path :
       {class_url(class_), drill_url(class_, Drill::dayquiz), export_url(class_), class_delete_url(class_),
        child_url(children_[0]), child_data_url(children_[0]), child_delete_url(children_[0]), run_log_url(run_id)}) {
    auto res = get(path, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << "GET " << path;
  }
  const std::pair<std::string, httplib::Params> posts[] = {
      {class_delete_url(class_), {{"bestaetigt", "ja"}}},
      {join_url(class_), {}},
      {add_child_url(class_), {{"name", "Neu"}}},
      {revoke_device_url(class_, device_.device_id), {}},
      {rename_device_url(class_, device_.device_id), {{"name", "Fremd"}}},
      {share_class_url(class_), {{"lehrkraft", "Herr Kurz"}}},
      {unshare_class_url(class_), {{"lehrkraft", "Frau Berg"}}},
      {child_delete_url(children_[0]), {{"bestaetigt", "ja"}}},
  };
  for (const auto& [path, params] : posts) {
    auto res = form(path, params, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << "POST " << path;
  }
  EXPECT_EQ(state(), before);
  // Her own session still reaches all of it.
  const std::string own = login();
  EXPECT_EQ(get(class_url(class_), own)->status, 200);
  EXPECT_EQ(get(run_log_url(run_id), own)->status, 200);

  // Shared with him, every route with an id works for him too.
  ASSERT_EQ(store_->share_class(class_, teacher_, "Herr Kurz"), ShareResult::shared);
  for (const std::string& path :
       {class_url(class_), drill_url(class_, Drill::dayquiz), export_url(class_), class_delete_url(class_),
        child_url(children_[0]), child_data_url(children_[0]), child_delete_url(children_[0]), run_log_url(run_id)}) {
    auto res = get(path, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << "GET " << path;
  }
  EXPECT_EQ(form(rename_device_url(class_, device_.device_id), {{"name", "Fremd"}}, cookie)->status, 303);
  EXPECT_EQ(form(add_child_url(class_), {{"name", "Neu"}}, cookie)->status, 303);
  EXPECT_EQ(form(join_url(class_), {}, cookie)->status, 200);
  EXPECT_EQ(form(revoke_device_url(class_, device_.device_id), {}, cookie)->status, 303);
  EXPECT_EQ(form(child_delete_url(children_[0]), {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_EQ(form(class_delete_url(class_), {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_FALSE(store_->find_class(class_));
}

TEST_P(ClassroomPages, AChildsRunsComeFiftyAPage) {
  store_runs(*store_, *this, class_, children_[0], 120, now_,
             [&](const std::string& uuid, int64_t child, Millis ended) {
               return run(uuid, child, Drill::dayquiz, {1}, ended);
             });
  const std::string cookie = login();
  const auto runs_on = [](const std::string& body) {
    size_t count = 0;
    for (size_t at = body.find("/protokoll\""); at != std::string::npos; at = body.find("/protokoll\"", at + 1))
      ++count;
    return count;
  };
  const auto link_to = [&](const std::string& body, std::string_view parameter) -> std::string {
    const std::string start = child_url(children_[0]) + "?" + std::string(parameter) + "=";
    const size_t at = body.find(start);
    if (at == std::string::npos) return "";
    return body.substr(at, body.find('"', at) - at);
  };
  auto first = get(child_url(children_[0]), cookie);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(runs_on(first->body), runs_per_page);
  EXPECT_EQ(link_to(first->body, newer_parameter), "");
  const std::string second_url = link_to(first->body, older_parameter);
  ASSERT_FALSE(second_url.empty());
  auto second = get(second_url, cookie);
  ASSERT_EQ(second->status, 200);
  EXPECT_EQ(runs_on(second->body), runs_per_page);
  EXPECT_NE(link_to(second->body, newer_parameter), "");
  auto last = get(link_to(second->body, older_parameter), cookie);
  ASSERT_EQ(last->status, 200);
  EXPECT_EQ(runs_on(last->body), 20u);
  EXPECT_EQ(link_to(last->body, older_parameter), "");
  // Back from the last page: the middle one again.
  auto back = get(link_to(last->body, newer_parameter), cookie);
  ASSERT_EQ(back->status, 200);
  EXPECT_EQ(runs_on(back->body), runs_per_page);
  for (const std::string query : {"?nach=kaputt", "?vor=1-1&nach=1-1", "?nach=5-0"}) {
    EXPECT_EQ(get(child_url(children_[0]) + query, cookie)->status, 400) << query;
  }
}

TEST_P(ClassroomPages, TheExportsGoOutInPiecesAndEqualTheWhole) {
  const int count = static_cast<int>(export_batch) * 2 + 17;
  store_runs(*store_, *this, class_, children_[1], count, now_,
             [&](const std::string& uuid, int64_t child, Millis ended) {
               return run(uuid, child, Drill::sumquiz, {2, 7}, ended);
             });
  store_runs(*store_, *this, class_, children_[0], 3, now_, [&](const std::string& uuid, int64_t child, Millis ended) {
    return run(uuid, child, Drill::dayquiz, {1}, ended);
  });
  const std::string cookie = login();
  auto csv = get(export_url(class_), cookie);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), attachment_header(csv_file_name("3b", now_)));
  const auto all = store_->runs_of_class(class_, std::nullopt, 100'000, false);
  ASSERT_EQ(all.runs.size(), static_cast<size_t>(count) + 3);
  EXPECT_EQ(csv->body, class_csv_head() + class_csv_rows(all.runs) + class_csv_end());

  auto data = get(child_data_url(children_[1]), cookie);
  ASSERT_EQ(data->status, 200);
  EXPECT_EQ(data->get_header_value("Transfer-Encoding"), "chunked");
  json answer = json::parse(data->body);
  ASSERT_EQ(answer["runs"].size(), static_cast<size_t>(count));
  std::string raw;
  ASSERT_TRUE(decode_base64(answer["runs"][count - 1]["log_base64"].get<std::string>(), raw));
  EXPECT_EQ(raw, log_with(Drill::sumquiz, {2, 7}));
}

// Runs each TEST_P above once per back-end. The throttle test is a plain TEST and runs once, as it
// needs no database.
CLASSROOM_BOTH_BACKENDS(ClassroomPages);

}  // namespace
}  // namespace drills::classroom::testing
