// The class server's HTTP application: the web app's files at /, the
// devices' API under /api/v1/ and the teacher pages under /lehrkraft/,
// installed on a cpp-httplib server.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>

#include "classroom/secrets.h"
#include "classroom/store.h"
#include "classroom/web_files.h"

namespace httplib {
class Server;
}

namespace drills::classroom {

struct AppConfig {
  // The start of the join link; empty: the address the teacher's browser
  // used (its Host header).
  std::string public_url;
  bool https = false;        // this server speaks TLS itself
  bool trust_proxy = false;  // the client's address is the last X-Forwarded-For entry
  long retention_days = 365;
  PasswordCost password_cost = PasswordCost::interactive();
  std::function<Millis()> clock = now_millis;
};

// Size limits of the requests. An upload is the log in base64 (a third
// more than 64 KiB) and a little JSON around it.
inline constexpr size_t max_upload_body = 96 * 1024;
inline constexpr size_t max_join_body = 4 * 1024;
inline constexpr size_t max_form_body = 16 * 1024;

// How long a teacher's session lasts.
inline constexpr Millis session_length = 12LL * 60 * 60 * 1000;

class App {
 public:
  App(Store& store, const WebFiles& web, AppConfig config);

  // Routes, security headers, limits and error answers.
  void install(httplib::Server& server);

  // Deletes runs older than the retention period, ended sessions and old
  // login failures; returns the runs deleted.
  int64_t expire();

  const AppConfig& config() const { return config_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  AppConfig config_;
};

// The join link for a secret: {public_url}/#join={secret}.
std::string join_link(std::string_view public_url, std::string_view secret);

}  // namespace drills::classroom
