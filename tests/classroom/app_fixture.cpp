#include "app_fixture.h"

#include <filesystem>
#include <fstream>

#include "classroom/secrets.h"

namespace drills::classroom::testing {

void AppTest::SetUp() {
  StoreTest::SetUp();
  // A skip or fatal failure returns only from the base SetUp(), so it has to be checked here
  // before a server is started.
  if (IsSkipped() || HasFatalFailure()) return;
  start();
}

void AppTest::TearDown() {
  client_.reset();
  if (server_) {
    server_->stop();
    server_->join();
  }
  if (app_) app_->stop();
  if (writer_) writer_->stop();
  server_.reset();
  app_.reset();
  writer_.reset();
}

void AppTest::start(AppConfig config) {
  TearDown();
  config.clock = [this] { return now_; };
  config.password_cost = PasswordCost::minimum();
  writer_ = std::make_unique<RunWriter>(*store_);
  app_ = std::make_unique<App>(*store_, *writer_, web_, config);
  server_ = std::make_unique<HttpServer>(2, limits_);
  port_ = server_->listen("127.0.0.1", 0, *app_);
  server_->start();
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_decompress(false);
}

nlohmann::json AppTest::upload_body(const std::string& uuid, int64_t child, Drill drill,
                                    const std::vector<int>& wrong) {
  return {{"run", uuid},
          {"drill", std::string(drill_name(drill))},
          {"child", child},
          {"started", "2026-12-25T09:30:00.000Z"},
          {"ended", "2026-12-25T09:34:12.500Z"},
          {"log", encode_base64(log_with(drill, wrong))}};
}

httplib::Result AppTest::upload(const nlohmann::json& body, const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return client_->Post("/api/v1/runs", headers, body.dump(), "application/json");
}

std::pair<std::string, std::string> AppTest::login_form() {
  auto res = client_->Get("/lehrkraft/");
  if (!res) return {};
  std::string cookie = res->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  const std::string marker = "name=\"csrf\" value=\"";
  size_t at = res->body.find(marker);
  if (at == std::string::npos) return {cookie, ""};
  at += marker.size();
  return {cookie, res->body.substr(at, res->body.find('"', at) - at)};
}

httplib::Result AppTest::login_as(const std::string& name, const std::string& password, const std::string& address) {
  auto [form_cookie, token] = login_form();
  httplib::Headers headers{{"Origin", origin()}, {"Cookie", form_cookie}};
  if (!address.empty()) headers.emplace("X-Forwarded-For", address);
  return client_->Post("/lehrkraft/anmelden", headers,
                       httplib::Params{{"name", name}, {"passwort", password}, {"csrf", token}});
}

std::string AppTest::session_cookie_of(const httplib::Response& res) {
  for (size_t i = 0; i < res.get_header_value_count("Set-Cookie"); ++i) {
    std::string cookie = res.get_header_value("Set-Cookie", i);
    if (cookie.find("sitzung=") != std::string::npos) return cookie.substr(0, cookie.find(';'));
  }
  return "";
}

std::string AppTest::login(const std::string& password, const std::string& address) {
  auto res = login_as("Frau Berg", password, address);
  if (!res || res->status != 303) return "";
  return session_cookie_of(*res);
}

std::string AppTest::csrf(const std::string& cookie) {
  auto res = get("/lehrkraft/", cookie);
  if (!res) return "";
  const std::string marker = "name=\"csrf\" value=\"";
  size_t at = res->body.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return res->body.substr(at, res->body.find('"', at) - at);
}

httplib::Result AppTest::form(const std::string& path, httplib::Params params, const std::string& cookie,
                              bool with_csrf) {
  if (with_csrf) params.emplace("csrf", csrf(cookie));
  return client_->Post(path, {{"Origin", origin()}, {"Cookie", cookie}}, params);
}

httplib::Result AppTest::get(const std::string& path, const std::string& cookie) {
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return client_->Get(path, headers);
}

}  // namespace drills::classroom::testing
