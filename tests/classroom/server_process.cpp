/*
 * Starts the classroom program and nginx as child processes, finds out when they are ready, and
 * ends and reaps them; a few helpers speak the device API over HTTP. Every child goes through
 * spawn(), which sends its output to a scratch file, and that file is the source for error
 * messages. The classroom server picks its own port and is ready when its output names it, while
 * nginx is given a port beforehand and is ready when a connection succeeds. In both classes a
 * positive pid_ means a child not yet reaped, and it is set to -1 when a wait has collected the
 * child before the object's end.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "backends.h"
#include "classroom/secrets.h"

// POSIX leaves this declaration to the program; spawn() hands it on so that children inherit the
// test's environment.
extern char** environ;

namespace drills::classroom::testing {

namespace {

// A start on a busy two-core machine (with PostgreSQL's first connection
// and the migrations) takes well under this.
constexpr auto start_limit = std::chrono::seconds(30);

// Only makes up a name and creates nothing. One counter serves all kinds of file, so "server-1"
// may be followed by "input-2"; being atomic, it gives threads different names too.
std::string scratch_file(const std::string& what) {
  static std::atomic<int> counter = 0;
  return scratch_folder() + "/" + what + "-" + std::to_string(++counter);
}

// A file that does not exist yet reads as empty text, so polling may begin before the child has
// written anything.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `arguments` with standard input from `input_path` and standard
// output and error into `output_path`.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& input_path, const std::string& output_path) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of standard output: the copy shares its file offset, so the two
  // streams do not overwrite each other.
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers borrow from `arguments`, which outlives the posix_spawn call; the list has to end
  // with a null pointer.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and it takes argv[0] as a path without searching
  // PATH.
  int error = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
  return pid;
}

// An exit with code 3 gives 3; an end by SIGKILL gives -1.
int exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string classroom_program() { return std::string(DRILLS_BINARY_DIR) + "/classroom/classroom"; }

std::string run_classroom_command(const std::string& database, const std::vector<std::string>& arguments,
                                  const std::string& input, const std::string& program) {
  const std::string input_path = scratch_file("input");
  const std::string output_path = scratch_file("command");
  {
    // The block closes the file, and so flushes the input, before the child opens it.
    std::ofstream in(input_path, std::ios::binary);
    in << input;
  }
  std::vector<std::string> argv = {program.empty() ? classroom_program() : program, "--database", database};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_t pid = spawn(argv, input_path, output_path);
  int status = 0;
  // A signal handled by the test can interrupt the wait; only then is it repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Read before the files are removed, since both the result and the error message need it. It
  // includes standard error, which spawn() joins to the same file.
  std::string output = read_file(output_path);
  std::remove(input_path.c_str());
  std::remove(output_path.c_str());
  if (exit_status_of(status) != 0) {
    throw std::runtime_error("classroom " + arguments.at(0) + " failed: " + output);
  }
  return output;
}

ServerProcess::ServerProcess(const std::string& database, const std::vector<std::string>& options,
                             const std::string& program)
    : output_path_(scratch_file("server")) {
  // Port 0 lets the system choose a free port as the server binds, so no other process can take it
  // in between.
  std::vector<std::string> argv = {program, "--database", database, "--listen", "127.0.0.1:0"};
  if (std::find(options.begin(), options.end(), "--web") == options.end()) {
    argv.insert(argv.end(), {"--web", scratch_folder() + "/no-web-app"});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = spawn(argv, "/dev/null", output_path_);
  const std::string marker = "Seiten für Lehrkräfte: http://127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string said = output();
    size_t at = said.find(marker);
    // The text after the port has to be there too: the file may be read in the middle of a write,
    // and "…:43" of "…:43817/lehrkraft/" would otherwise give port 43. stoi stops at the slash.
    if (at != std::string::npos && said.find("/lehrkraft/", at) != std::string::npos) {
      port_ = std::stoi(said.substr(at + marker.size()));
      return;
    }
    int status = 0;
    // Looks without blocking whether the child has already ended, so a failed start is reported at
    // once and not after 30 seconds. This call also reaps it, hence the reset of pid_.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("classroom ended at start: " + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The destructor does not run for an object whose constructor throws, so the child must be ended
  // here.
  kill();
  throw std::runtime_error("classroom did not start listening: " + output());
}

ServerProcess::~ServerProcess() {
  if (running()) stop();
}

// Needs a positive pid_, which both callers check: waitpid with -1 would collect any child of the
// test. Afterwards running() is false.
int ServerProcess::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return exit_status_of(status);
}

void ServerProcess::kill() {
  // Makes a second call harmless; without it, signalling pid -1 would reach every process the user
  // may signal.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int ServerProcess::stop() {
  // Here -1 can also mean that there was no process left to stop.
  if (!running()) return -1;
  ::kill(pid_, SIGTERM);
  return wait();
}

std::string ServerProcess::output() const { return read_file(output_path_); }

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

namespace {

// Makes a real connection and drops it at once, with a new socket for each attempt.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Static, so that a test can ask before it builds an NginxProcess; `why` is left alone when a
// program is found.
std::string NginxProcess::program(std::string& why) {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  why = "nginx is not installed (Debian package nginx)";
  return "";
}

NginxProcess::NginxProcess(const std::string& http, const std::string& server) : prefix_(scratch_file("nginx")) {
  std::string why;
  const std::string nginx = program(why);
  if (nginx.empty()) throw std::runtime_error(why);
  // Creates the prefix folder along with logs, which must exist before spawn() opens logs/output:
  // O_CREAT makes files, not folders.
  std::filesystem::create_directories(prefix_ + "/logs");
  // Chosen beforehand because the port has to stand in the configuration file.
  port_ = free_port();
  {
    std::ofstream conf(prefix_ + "/nginx.conf");
    // As root nginx would hand its workers to nobody, who cannot write
    // the test's folder.
    if (geteuid() == 0) conf << "user root;\n";
    conf << "worker_processes 2;\n"
         << "pid " << prefix_ << "/nginx.pid;\n"
         << "error_log " << prefix_ << "/logs/error.log warn;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  include /etc/nginx/mime.types;\n";
    // Keeps nginx's temporary files in the test's folder, so it needs no write access to its
    // built-in paths.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << prefix_ << "/" << temp << ";\n";
    }
    conf << http << "\n  server {\n    listen 127.0.0.1:" << port_ << ";\n" << server << "\n  }\n}\n";
  }
  // With "daemon off;" nginx stays in the foreground, so pid_ is its master process. Otherwise the
  // started process would exit at once and the loop below would take that for a failed start.
  pid_ = spawn({nginx, "-p", prefix_, "-c", prefix_ + "/nginx.conf", "-g", "daemon off;"}, "/dev/null",
               prefix_ + "/logs/output");
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(port_)) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx ended at start: " + read_file(prefix_ + "/logs/output") + error_log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  throw std::runtime_error("nginx did not listen: " + error_log());
}

NginxProcess::~NginxProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string NginxProcess::error_log() const { return read_file(prefix_ + "/logs/error.log"); }

JoinedDevice join_class(httplib::Client& client, const std::string& secret) {
  auto res = client.Post("/api/v1/devices", nlohmann::json{{"join", secret}}.dump(), "application/json");
  if (!res || res->status != 201) {
    // Without a response there is no status to read, so the message then names the client's
    // transport error.
    throw std::runtime_error("join: " + (res ? std::to_string(res->status) + " " + res->body : to_string(res.error())));
  }
  auto answer = nlohmann::json::parse(res->body);
  JoinedDevice device{answer.at("token").get<std::string>(), {}};
  for (const auto& child : answer.at("children")) device.children.push_back(child.at("id").get<int64_t>());
  return device;
}

void keep_alive_like_a_browser(httplib::Client& client) {
  client.set_keep_alive(true);
  // As browsers do: a request's head and body are not held back for the
  // ACK of the one before (Nagle against delayed ACKs: 40 ms each).
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(60));
  client.set_write_timeout(std::chrono::seconds(60));
}

std::string fresh_uuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Sets the version to 4 and, in the next line, the variant bits: 0xA7 becomes 0x47, and 0xC5
  // becomes 0x85. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string upload_body(const std::string& uuid, Drill drill, int64_t child, Millis started, Millis ended,
                        const std::string& log) {
  // The log travels as base64 because a JSON string has to be valid UTF-8, which raw bytes need
  // not be.
  return nlohmann::json{{"run", uuid},
                        {"drill", std::string(drill_name(drill))},
                        {"child", child},
                        {"started", format_rfc3339(started)},
                        {"ended", format_rfc3339(ended)},
                        {"log", encode_base64(log)}}
      .dump();
}

int post_run(httplib::Client& client, const std::string& token, const std::string& body) {
  auto res = client.Post("/api/v1/runs", {{"Authorization", "Bearer " + token}}, body, "application/json");
  // 0 is no HTTP status, so callers that compare with 200 or 201 treat a broken connection like a
  // refusal.
  return res ? res->status : 0;
}

}  // namespace drills::classroom::testing
