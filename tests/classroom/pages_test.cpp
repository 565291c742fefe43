// The teacher pages over HTTP, against both back-ends: logging in (and
// being slowed, then blocked), forms that need their origin and CSRF
// token, names shown as text, and a teacher's way through class, child,
// drill, downloads and deleting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "classroom/exports.h"
#include "classroom/login_throttle.h"
#include "classroom/secrets.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

using ClassroomPages = AppTest;

TEST(ClassroomThrottle, SlowedThenBlocked) {
  const Millis t = 10'000'000;
  const Millis second = 1000;
  // clang-format off
  const struct { int64_t failures; Millis since; Millis wait; } cases[] = {
      {0, 0, 0},
      {4, 0, 0},
      {5, 0, 2 * second},  {5, 2 * second, 0},
      {6, 1 * second, 3 * second},
      {9, 0, 32 * second},
      {10, 0, throttle_window},  {10, 14 * 60 * second, 60 * second},
      {10, throttle_window, 0},  // forgotten
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(throttle_wait({c.failures, t - c.since}, account_rule, t), c.wait)
        << c.failures << " failures, " << c.since << " ms ago";
  }
  EXPECT_EQ(throttle_wait({19, t}, address_rule, t), 0);
  EXPECT_EQ(throttle_wait({50, t}, address_rule, t), throttle_window);
}

TEST_P(ClassroomPages, LoginIsSlowedThenBlockedPerAccountAndAddress) {
  auto attempt = [&](const std::string& name, const std::string& password) {
    auto res = client_->Post("/lehrkraft/anmelden", {{"Origin", origin()}},
                             httplib::Params{{"name", name}, {"passwort", password}});
    return res ? res->status : 0;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("Frau Berg", "falsch"), 401);
  // Slowed: even the right password waits its turn.
  EXPECT_EQ(attempt("Frau Berg", "geheim123"), 429);
  now_ += 2000;
  EXPECT_EQ(attempt("Frau Berg", "geheim123"), 303);
  for (int i = 0; i < 10; ++i) {
    now_ += 60'000;
    attempt("Frau Berg", "falsch");
  }
  // Blocked for a quarter of an hour after the tenth failure.
  now_ += 60'000;
  EXPECT_EQ(attempt("Frau Berg", "geheim123"), 429);
  now_ += throttle_window;
  EXPECT_EQ(attempt("Frau Berg", "geheim123"), 303);

  // One address trying many names is slowed as well, for every name.
  for (int i = 0; i < 20; ++i) attempt("Name " + std::to_string(i), "falsch");
  EXPECT_EQ(attempt("Frau Berg", "geheim123"), 429);
}

TEST_P(ClassroomPages, TheSessionCookieAndTheForms) {
  auto logged_in = client_->Post("/lehrkraft/anmelden", {{"Origin", origin()}},
                                 httplib::Params{{"name", "Frau Berg"}, {"passwort", "geheim123"}});
  ASSERT_EQ(logged_in->status, 303);
  const std::string set_cookie = logged_in->get_header_value("Set-Cookie");
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set_cookie, HasSubstr("Path=/lehrkraft/"));
  EXPECT_THAT(set_cookie, Not(HasSubstr("Secure")));
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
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
  EXPECT_FALSE(client_
                   ->Post("/lehrkraft/anmelden", {{"Origin", "http://evil.example"}},
                          httplib::Params{{"name", "Frau Berg"}, {"passwort", "geheim123"}})
                   ->has_header("Set-Cookie"));

  // Logging out ends the session on the server too.
  EXPECT_EQ(form("/lehrkraft/abmelden", {}, cookie)->status, 303);
  EXPECT_EQ(get("/lehrkraft/klassen/" + std::to_string(class_), cookie)->status, 303);
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM sessions").at(0).integer(0), 0);
}

TEST_P(ClassroomPages, CookiesAreSecureUnderHttps) {
  AppConfig config;
  config.public_url = "https://schule.example";
  start(config);
  auto res = client_->Post("/lehrkraft/anmelden", {{"Origin", "https://schule.example"}},
                           httplib::Params{{"name", "Frau Berg"}, {"passwort", "geheim123"}});
  ASSERT_EQ(res->status, 303);
  EXPECT_THAT(res->get_header_value("Set-Cookie"), HasSubstr("; Secure"));
}

TEST_P(ClassroomPages, AClassOfItsOwnWithAJoinLinkAndQRCode) {
  const std::string cookie = login();
  auto created = form("/lehrkraft/klassen", {{"name", "2a"}, {"kinder", "Mia, Noah\n<b>Leo</b>\n"}}, cookie);
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string marker = "/#join=";
  size_t at = created->body.find(marker);
  ASSERT_NE(at, std::string::npos);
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
  EXPECT_EQ(children[2]["name"], "<b>Leo</b>");

  // A new link replaces the old one; the devices that joined keep sending.
  const std::string class_id = std::to_string(store_->classes_named("2a").at(0).id);
  auto renewed = form("/lehrkraft/klassen/" + class_id + "/beitritt", {}, cookie);
  EXPECT_EQ(renewed->status, 200);
  EXPECT_EQ(client_->Post("/api/v1/devices", json{{"join", secret}}.dump(), "application/json")->status, 401);
  const std::string token = json::parse(joined->body)["token"];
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
  // Local times with their offset, for a German spreadsheet.
  EXPECT_THAT(csv->body,
              HasSubstr(run_a + ";Ana;Wochentage;" + format_local_offset(*parse_rfc3339("2026-12-25T09:30:00.000Z")) +
                        ";" + format_local_offset(*parse_rfc3339("2026-12-25T09:34:12.500Z")) + ";ja;2;1 3\r\n"));

  auto data = get("/lehrkraft/kinder/" + std::to_string(children_[0]) + "/auskunft.json", cookie);
  ASSERT_EQ(data->status, 200);
  json answer = json::parse(data->body);
  EXPECT_EQ(answer["child"]["name"], "Ana");
  EXPECT_EQ(answer["runs"][0]["wrong_answers"][1]["text"], "Gestern war Montag, heute ist der...");
  std::string raw;
  ASSERT_TRUE(decode_base64(answer["runs"][0]["log_base64"].get<std::string>(), raw));
  EXPECT_EQ(raw, log_with(Drill::dayquiz, {1, 3}));

  // Another teacher sees none of it.
  store_->add_teacher("Herr Kurz", hash_password("anderes1", PasswordCost::minimum()), 0);
  auto other = client_->Post("/lehrkraft/anmelden", {{"Origin", origin()}},
                             httplib::Params{{"name", "Herr Kurz"}, {"passwort", "anderes1"}});
  const std::string other_cookie =
      other->get_header_value("Set-Cookie").substr(0, other->get_header_value("Set-Cookie").find(';'));
  for (const std::string& path :
       {class_url, "/lehrkraft/kinder/" + std::to_string(children_[0]),
        "/lehrkraft/laeufe/" + std::to_string(run_id) + "/protokoll", class_url + "/export.csv"}) {
    EXPECT_EQ(get(path, other_cookie)->status, 404) << path;
  }
  EXPECT_EQ(form(class_url + "/loeschen", {{"bestaetigt", "ja"}}, other_cookie)->status, 404);
  EXPECT_TRUE(store_->find_class(class_));
}

TEST_P(ClassroomPages, DeletingAsksFirst) {
  ASSERT_EQ(upload(upload_body("0f8fad5b-d9cb-469f-a165-70867728950e", children_[0], Drill::dayquiz, {1}))->status,
            201);
  const std::string cookie = login();
  const std::string child_url = "/lehrkraft/kinder/" + std::to_string(children_[0]);
  auto question = get(child_url + "/loeschen", cookie);
  EXPECT_EQ(question->status, 200);
  EXPECT_THAT(question->body, HasSubstr("name=\"bestaetigt\""));
  EXPECT_EQ(form(child_url + "/loeschen", {}, cookie)->status, 303);
  EXPECT_TRUE(store_->find_child(children_[0]));
  EXPECT_EQ(form(child_url + "/loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_FALSE(store_->find_child(children_[0]));
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), 0);

  // Revoking the device: its uploads are refused from then on.
  const std::string class_url = "/lehrkraft/klassen/" + std::to_string(class_);
  EXPECT_EQ(form(class_url + "/geraete/" + std::to_string(device_.device_id) + "/sperren", {}, cookie)->status, 303);
  EXPECT_EQ(upload(upload_body("7c9e6679-7425-40de-944b-e07fc1f90ae7", children_[1], Drill::dayquiz, {}))->status, 401);

  EXPECT_EQ(form(class_url + "/loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_FALSE(store_->find_class(class_));
  EXPECT_EQ(get("/lehrkraft/alles-loeschen", cookie)->status, 200);
  EXPECT_EQ(form("/lehrkraft/alles-loeschen", {{"bestaetigt", "ja"}}, cookie)->status, 303);
  EXPECT_TRUE(store_->classes_of(teacher_).empty());
}

CLASSROOM_BOTH_BACKENDS(ClassroomPages);

}  // namespace
}  // namespace drills::classroom::testing
