// The class server's HTTP application: the web app's files at /, the
// devices' API under /api/v1/ and the teacher pages under /lehrkraft/,
// behind the seam of http.h. What waits for the database runs on a work
// pool of its own; the web app's files are answered at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <variant>

#include "classroom/http.h"
#include "classroom/secrets.h"
#include "classroom/store.h"
#include "classroom/web_files.h"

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
  // The work pool: as many threads as the store has connections, and the
  // requests that may wait for one (one per connection at most; a burst of
  // a whole school's tablets fits).
  size_t workers = 8;
  size_t work_queue = 1024;
};

// Size limits of the requests. An upload is the log in base64 (a third
// more than 64 KiB) and a little JSON around it.
inline constexpr size_t max_upload_body = 96 * 1024;
inline constexpr size_t max_join_body = 4 * 1024;
inline constexpr size_t max_form_body = 16 * 1024;

// How long a teacher's session lasts.
inline constexpr Millis session_length = 12LL * 60 * 60 * 1000;

class WorkPool;

// Why an upload is not taken: its status and German message.
struct ApiError {
  int status = 400;
  std::string message;
};

// The body of POST /api/v1/runs as the run to store (`received` not yet
// set), or why it is none. Only the JSON: the device and the store are the
// caller's.
std::variant<NewRun, ApiError> parse_upload(std::string_view body);

class App : public HttpHandler {
 public:
  App(Store& store, const WebFiles& web, AppConfig config);
  // Finishes the queued work first.
  ~App() override;

  // Routes, security headers, limits and error answers.
  void handle(HttpRequest request, HttpRespond respond) override;
  HttpResponse refuse(const HttpRequest& request, int status) override;

  // Refuses new work and finishes what is queued (a stopping server calls
  // it once its connections are closed).
  void stop();

  // Deletes runs older than the retention period, ended sessions and old
  // login failures; returns the runs deleted.
  int64_t expire();

  const AppConfig& config() const { return config_; }

 private:
  struct Impl;
  AppConfig config_;
  std::shared_ptr<Impl> impl_;
  // Destroyed first: its tasks use impl_.
  std::unique_ptr<WorkPool> pool_;
};

// The join link for a secret: {public_url}/#join={secret}.
std::string join_link(std::string_view public_url, std::string_view secret);

}  // namespace drills::classroom
