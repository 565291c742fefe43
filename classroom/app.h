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

#include "classroom/device_api.h"
#include "classroom/http.h"
#include "classroom/secrets.h"
#include "classroom/store.h"
#include "classroom/web_files.h"

namespace drills::classroom {

struct AppConfig {
  // The start of the join link; empty: the address the teacher's browser
  // used (its Host header).
  std::string public_url;
  // The server's --listen as bound ("127.0.0.1:8080"), for the commands
  // the class page offers where the join link names loopback.
  std::string listen;
  bool https = false;        // this server speaks TLS itself
  bool trust_proxy = false;  // the client's address is the last X-Forwarded-For entry
  // Plain HTTP that other computers reach: every teacher page warns.
  bool insecure = false;
  // The --database argument as pages may show it (shown_database: never a
  // password).
  std::string database;
  long retention_days = 365;
  PasswordCost password_cost = PasswordCost::interactive();
  std::function<Millis()> clock = now_millis;
  // The work pool: as many threads as the store has connections, and the
  // requests that may wait for one (one per connection at most; a burst of
  // a whole school's tablets fits).
  size_t workers = 8;
  size_t work_queue = 1024;
};

inline constexpr size_t max_form_body = 16 * 1024;

class WorkPool;
class RunWriter;

class App : public HttpHandler {
 public:
  // Uploads go to `writer`, which must outlive the App and stop after it.
  App(Store& store, RunWriter& writer, const WebFiles& web, AppConfig config);
  // Finishes the queued work first.
  ~App() override;

  // Routes, security headers, limits and error answers.
  void handle(HttpRequest request, HttpRespond respond) override;
  HttpResponse refuse(const HttpRequest& request, int status) override;
  // Ends the live pages' event streams.
  void stopping() override;

  // Refuses new work and finishes what is queued (a stopping server calls
  // it once its connections are closed).
  void stop();

  // Deletes runs older than the retention period, ended sessions and old
  // login attempts; returns the runs deleted.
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

// How many runs an export reads from the store at once: a piece of the
// answer, and all the export holds in memory.
inline constexpr size_t export_batch = 200;

}  // namespace drills::classroom
