// The whole HTTP application on 127.0.0.1 (the real HttpServer), on either
// back-end, with a clock the test moves and a client that speaks to it.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "classroom/app.h"
#include "classroom/http_server.h"
#include "classroom/run_writer.h"
#include "store_fixture.h"

namespace drills::classroom::testing {

class AppTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)starts the server with this configuration (the clock and the
  // password cost are the test's).
  void start(AppConfig config = {});

  httplib::Result upload(const nlohmann::json& body, const std::string& token = "device-3b");
  nlohmann::json upload_body(const std::string& uuid, int64_t child, Drill drill, const std::vector<int>& wrong);

  // Logs in as Frau Berg (from `address` where the server trusts a proxy);
  // returns the session cookie ("sitzung=…").
  std::string login(const std::string& password = "geheim123", const std::string& address = "");
  // The same for any teacher; the whole answer (none when it failed).
  httplib::Result login_as(const std::string& name, const std::string& password, const std::string& address = "");
  // The session cookie ("sitzung=…") an answer sets; empty for none.
  static std::string session_cookie_of(const httplib::Response& res);
  // The login form's cookie and CSRF token, as a browser gets them from
  // the login page: {"anmeldung=…", token}.
  std::pair<std::string, std::string> login_form();
  // The CSRF token a page of the session carries.
  std::string csrf(const std::string& cookie);
  // Posts a form as the teacher's browser does: Origin of the server.
  httplib::Result form(const std::string& path, httplib::Params params, const std::string& cookie,
                       bool with_csrf = true);
  httplib::Result get(const std::string& path, const std::string& cookie = "");

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  Millis now_ = 1'800'000'000'000;
  std::string web_folder_;
  WebFiles web_;
  // The real server on 127.0.0.1 with the App behind it; the server goes
  // first, the App's queued work after it.
  HttpLimits limits_;  // of the next start()
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<RunWriter> writer_;
  std::unique_ptr<App> app_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace drills::classroom::testing
