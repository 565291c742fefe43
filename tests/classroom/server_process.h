// The real classroom program as a process of its own, started on a
// database and stopped again (or killed), and the device side of the API
// over real HTTP: for the checks and measurements that need the whole
// program rather than the App inside the test.
#pragma once

#include <sys/types.h>

#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classroom/log_format.h"
#include "classroom/text.h"

namespace drills::classroom::testing {

// The program of this build tree.
std::string classroom_program();

// Runs one of the program's commands (`teacher add NAME`, `class add …`)
// on `database` with `input` on its standard input; returns its standard
// output. Throws std::runtime_error with what it said when it fails.
// `program` another build's (empty: this one's).
std::string run_classroom_command(const std::string& database, const std::vector<std::string>& arguments,
                                  const std::string& input = "", const std::string& program = "");

class ServerProcess {
 public:
  // Starts the program on `database` on a free port of 127.0.0.1, without
  // the web app unless `options` name a --web folder, and waits until it
  // listens. Throws std::runtime_error with
  // its output when it does not come up.
  explicit ServerProcess(const std::string& database, const std::vector<std::string>& options = {},
                         const std::string& program = classroom_program());
  // Stops it with SIGTERM if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

  // SIGKILL, and waits until it is gone.
  void kill();
  // SIGTERM; its exit status (-1 when a signal ended it).
  int stop();
  // What it printed so far, standard output and error together.
  std::string output() const;

 private:
  int wait();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string output_path_;
};

// Debian's nginx as a process of the test's own: its own prefix folder,
// configuration, pid file and a free port of 127.0.0.1; stopped (by its
// pid) when the object goes.
class NginxProcess {
 public:
  // The program, or empty with `why` set when there is none.
  static std::string program(std::string& why);

  // `http` goes into the http block (an upstream, say), `server` into the
  // server block that listens on the port. Throws std::runtime_error with
  // nginx's error log when it does not come up.
  NginxProcess(const std::string& http, const std::string& server);
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string error_log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string prefix_;
};

// A port of 127.0.0.1 that was free a moment ago.
int free_port();

struct JoinedDevice {
  std::string token;
  std::vector<int64_t> children;  // in the class's order
};

// A real join with the class's secret (POST /api/v1/devices); throws
// std::runtime_error unless the server answers 201.
JoinedDevice join_class(httplib::Client& client, const std::string& secret);

// A client as a tablet's browser holds it: one connection, kept open, and
// patient with a busy server.
void keep_alive_like_a_browser(httplib::Client& client);

// A run id that no earlier run of any process has.
std::string fresh_uuid();

// The body of POST /api/v1/runs.
std::string upload_body(const std::string& uuid, Drill drill, int64_t child, Millis started, Millis ended,
                        const std::string& log);

// POST /api/v1/runs; the status, or 0 when no answer came.
int post_run(httplib::Client& client, const std::string& token, const std::string& body);

}  // namespace drills::classroom::testing
