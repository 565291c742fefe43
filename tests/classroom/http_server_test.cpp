// The HTTP core against hostile and odd clients, the App behind it on
// both back-ends: slow heads and bodies, silent connections, too many or
// too big header fields, too many connections from one address, and
// pipelined requests. The deadlines are scaled down (a second for a head)
// so that the cases run in seconds; meanwhile a fresh client from another
// address is still answered at once. No timing is asserted beyond bounds
// many times what a served request takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A raw TCP client from a loopback address of its choice (127.0.0.0/8 is
// all ours), for what a proper HTTP client never does.
class RawClient {
 public:
  RawClient(int port, const std::string& from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  RawClient(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives within `limit`, until `enough` says so or the server
  // closes; `closed` tells which.
  std::string receive(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& enough = {}) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    closed_ = false;
    while (!enough || !enough(got)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[16 * 1024];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

bool has_answers(const std::string& got, size_t count) {
  size_t found = 0;
  for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++found;
  return found >= count && got.ends_with("}");
}

class ClassroomHttp : public AppTest {
 protected:
  void SetUp() override {
    limits_.head_time = 1s;
    limits_.request_time = 2s;
    limits_.idle_time = 3s;
    limits_.write_time = 2s;
    AppTest::SetUp();
  }

  // A normal request from an address of its own: answered at once.
  void expect_served(const char* from = "127.0.0.200") {
    const auto start = std::chrono::steady_clock::now();
    RawClient fresh(port_, from);
    ASSERT_TRUE(fresh.connected());
    fresh.send("GET /api/v1/health HTTP/1.1\r\nHost: schule\r\n\r\n");
    std::string got = fresh.receive(5s, [](const std::string& g) { return has_answers(g, 1); });
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
};

TEST_P(ClassroomHttp, HostileClientsHoldNothing) {
  struct Case {
    std::string name;
    // Starts the hostile clients; returns them for the check.
    std::function<std::vector<RawClient>()> start;
    // What the hostile clients get in the end.
    std::function<void(std::vector<RawClient>&)> check;
  };
  // The slow clients' writers, which end once the server has closed.
  std::vector<std::jthread> writers;
  auto answered_and_closed = [](const std::string& status) {
    return [status](std::vector<RawClient>& clients) {
      for (auto& client : clients) {
        std::string got = client.receive(5s);
        EXPECT_THAT(got, StartsWith("HTTP/1.1 " + status));
        EXPECT_TRUE(client.closed());
      }
    };
  };
  auto closed_within = [](std::chrono::milliseconds limit) {
    return [limit](std::vector<RawClient>& clients) {
      for (auto& client : clients) {
        client.receive(limit);
        EXPECT_TRUE(client.closed());
      }
    };
  };
  const std::vector<Case> cases = {
      {"a head a byte at a time, past its deadline",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         writers.emplace_back([fd = &clients.back()] {
           for (char c : std::string("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n")) {
             if (!fd->send(std::string(1, c))) return;
             std::this_thread::sleep_for(200ms);
           }
         });
         return clients;
       },
       closed_within(4s)},
      {"a body a byte at a time, past the request's deadline",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         clients.back().send("POST /api/v1/devices HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
         writers.emplace_back([fd = &clients.back()] {
           for (int i = 0; i < 30; ++i) {
             if (!fd->send("{")) return;
             std::this_thread::sleep_for(200ms);
           }
         });
         return clients;
       },
       closed_within(5s)},
      {"two hundred silent connections",
       [&] {
         std::vector<RawClient> clients;
         for (int i = 0; i < 200; ++i) clients.emplace_back(port_, "127.0.0." + std::to_string(2 + i % 100));
         return clients;
       },
       closed_within(4s)},
      {"101 header fields",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 100; ++i) head += "X-F" + std::to_string(i) + ": 1\r\n";
         clients.back().send(head + "\r\n");
         return clients;
       },
       answered_and_closed("431")},
      {"a header of 20 KiB",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         clients.back().send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n");
         return clients;
       },
       answered_and_closed("431")},
      {"a body over every limit",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         clients.back().send("POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" +
                             std::string(200 * 1024, ' '));
         return clients;
       },
       answered_and_closed("413")},
      {"a broken request line",
       [&] {
         std::vector<RawClient> clients;
         clients.emplace_back(port_);
         clients.back().send("GET\x01/ HTTP/1.1\r\n\r\n");
         return clients;
       },
       answered_and_closed("400")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clients = c.start();
    std::this_thread::sleep_for(100ms);
    expect_served();
    c.check(clients);
    writers.clear();
    expect_served();
  }
}

TEST_P(ClassroomHttp, OneAddressGetsAtMost256Connections) {
  std::vector<RawClient> clients;
  for (int i = 0; i < 256; ++i) {
    clients.emplace_back(port_, "127.0.0.9");
    ASSERT_TRUE(clients.back().connected());
  }
  RawClient one_more(port_, "127.0.0.9");
  one_more.receive(2s);
  EXPECT_TRUE(one_more.closed());
  // The others are still served, and so is everyone else.
  clients.front().send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(clients.front().receive(2s, [](const std::string& g) { return has_answers(g, 1); }),
              StartsWith("HTTP/1.1 200"));
  expect_served();
  // Once they go, the address may connect again.
  clients.clear();
  std::this_thread::sleep_for(200ms);
  expect_served("127.0.0.9");
}

TEST_P(ClassroomHttp, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(port_);
  client.send(
      "POST /api/v1/devices HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
      "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = client.receive(5s, [](const std::string& g) {
    return g.find("HTTP/1.1 400") != std::string::npos && g.find("HTTP/1.1 200") != std::string::npos &&
           g.rfind("HTTP/1.1 200") != g.find("HTTP/1.1 200") && g.ends_with("\r\n\r\n");
  });
  size_t first = got.find("HTTP/1.1 400");
  size_t second = got.find("HTTP/1.1 200", first);
  size_t third = got.find("HTTP/1.1 200", second + 1);
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(second, std::string::npos) << got;
  ASSERT_NE(third, std::string::npos) << got;
  EXPECT_THAT(got.substr(second, third - second), HasSubstr("{\"status\":\"ok\"}"));
  // The HEAD answer has the length but no body.
  EXPECT_THAT(got.substr(third), HasSubstr("Content-Length: 15\r\n"));
  EXPECT_TRUE(got.ends_with("\r\n\r\n")) << got.substr(third);
  // The kept connection stays open for the next request.
  client.send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(client.receive(2s, [](const std::string& g) { return has_answers(g, 1); }), StartsWith("HTTP/1.1 200"));
  // Idle past its time, it is closed.
  client.receive(5s);
  EXPECT_TRUE(client.closed());
}

TEST_P(ClassroomHttp, AnswersInPiecesAreChunked) {
  // A handler of its own behind a server of its own: the App sends no
  // pieces yet.
  struct Pieces : HttpHandler {
    void handle(HttpRequest, HttpRespond respond) override {
      HttpResponse response;
      auto left = std::make_shared<int>(3);
      response.pieces = [left](HttpPieceSink deliver) {
        std::thread([left, deliver] {
          deliver(*left > 0 ? std::string("Stück ") + char('0' + (*left)--) : "");
        }).detach();
      };
      respond(std::move(response));
    }
  } pieces;
  HttpServer server(1, limits_);
  int port = server.listen("127.0.0.1", 0, pieces);
  server.start();
  RawClient client(port);
  client.send("GET /export HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = client.receive(5s, [](const std::string& g) { return g.ends_with("0\r\n\r\n"); });
  EXPECT_THAT(got, HasSubstr("Transfer-Encoding: chunked\r\n"));
  EXPECT_THAT(got, HasSubstr("\r\n\r\n8\r\nStück 3\r\n8\r\nStück 2\r\n8\r\nStück 1\r\n0\r\n\r\n"));
  server.stop();
  server.join();
}

TEST_P(ClassroomHttp, AFullWorkQueueIsA503) {
  // One worker, one place in the queue, and a store call that waits.
  AppConfig config;
  config.workers = 1;
  config.work_queue = 1;
  start(config);
  std::vector<RawClient> clients;
  // Logins hash a password: the first occupies the worker, the second the
  // queue, the rest are refused.
  const std::string login =
      "POST /lehrkraft/anmelden HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 34\r\n\r\nname=Frau+Berg&passwort=geheim123X";
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back(port_, "127.0.0." + std::to_string(20 + i));
    clients.back().send(login);
  }
  int refused = 0;
  for (auto& client : clients) {
    std::string got = client.receive(10s, [](const std::string& g) { return g.ends_with("</html>\n"); });
    if (got.starts_with("HTTP/1.1 503")) {
      ++refused;
      EXPECT_THAT(got, HasSubstr("Retry-After: 30\r\n"));
    }
  }
  EXPECT_GT(refused, 0);
}

// A client that asks for a big file and never reads it: the answer's
// write has its deadline, and the connection (with the memory the answer
// holds) goes.
TEST_P(ClassroomHttp, AClientThatNeverReadsIsDropped) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(scratch_folder()) / ("big-" + GetParam());
  fs::create_directories(folder);
  std::ofstream(folder / "big.wasm", std::ios::binary) << std::string(32 * 1024 * 1024, 'w');
  web_ = WebFiles::load(folder);
  start();
  RawClient reader(port_);
  reader.send("GET /big.wasm HTTP/1.1\r\nHost: x\r\n\r\n");
  auto start_time = std::chrono::steady_clock::now();
  while (server_->connections() == 0 && std::chrono::steady_clock::now() - start_time < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server_->connections(), 1u);
  // Well past the first write of what the socket takes, it still waits.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server_->connections(), 1u);
  start_time = std::chrono::steady_clock::now();
  while (server_->connections() > 0 && std::chrono::steady_clock::now() - start_time < 10s) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(server_->connections(), 0u);
  expect_served();
}

CLASSROOM_BOTH_BACKENDS(ClassroomHttp);

// TLS: a client that connects and never finishes its handshake is closed
// within the head's deadline; a proper one is served, with HSTS.
TEST(ClassroomHttps, TheHandshakeHasTheHeadsDeadline) {
  const std::string folder = scratch_folder();
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + folder + "/tls-key.pem -out " +
                              folder + "/tls-cert.pem -days 1 -subj /CN=127.0.0.1 2> /dev/null";
  if (std::system(command.c_str()) != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "openssl is missing";
    GTEST_SKIP() << "openssl is missing: no certificate";
  }
  struct Health : HttpHandler {
    void handle(HttpRequest request, HttpRespond respond) override {
      HttpResponse response;
      response.set_content(request.https ? "tls" : "plain", "text/plain");
      respond(std::move(response));
    }
  } health;
  HttpLimits limits;
  limits.head_time = 1s;
  HttpServer server(2, limits);
  const TlsFiles files{folder + "/tls-cert.pem", folder + "/tls-key.pem"};
  int port = server.listen("127.0.0.1", 0, health, &files);
  server.start();
  RawClient silent(port);
  RawClient partial(port);
  partial.send("\x16\x03\x01\x02");
  silent.receive(4s);
  partial.receive(4s);
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(partial.closed());
  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(false);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "tls");
  EXPECT_EQ(res->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  EXPECT_THROW(server.listen("127.0.0.1", port, health), AddressInUse);
  const TlsFiles missing{folder + "/none.pem", folder + "/none.pem"};
  EXPECT_THROW(server.listen("127.0.0.1", 0, health, &missing), TlsSetupError);
  server.stop();
  server.join();
}

}  // namespace
}  // namespace drills::classroom::testing
