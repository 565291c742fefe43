// Two class servers on one PostgreSQL behind Debian's nginx, as a school
// with many classes runs them: one is killed (SIGKILL) in the middle of
// the tablets' uploads; nginx sends the tablets' next tries to the other.
// Every run a tablet saw acknowledged is stored, and after every tablet has
// sent all its runs again, each is stored exactly once.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "classroom/secrets.h"
#include "server_process.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

constexpr int tablet_count = 60;
constexpr int runs_per_tablet = 4;
// 60 tablets with 4 runs each make 240, so this is 80: the kill comes once a third of the runs is
// settled.
constexpr int kill_after = tablet_count * runs_per_tablet / 3;

class ClassroomBehindNginx : public BackendTest {};

TEST_P(ClassroomBehindNginx, AKilledServerLosesNoAcknowledgedRun) {
  std::string why;
  if (NginxProcess::program(why).empty()) {
    // In CI a missing nginx fails the test, elsewhere it skips it; only the exact value "true"
    // counts as CI.
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  const std::string secret = "join-proxy-test";
  {
    // The block ends the store's life before the servers start. The class gets the hash of the
    // secret, while the tablets join with the plain text.
    auto store = open_store(url_);
    auto teacher = *store->add_teacher("Frau Berg", hash_password("geheim123", PasswordCost::minimum()), 1000);
    ASSERT_TRUE(store->add_class(teacher, "3b", {"Ana", "Ben", "Cem"}, token_hash(secret), 1000));
  }
  auto first = std::make_unique<ServerProcess>(url_, std::vector<std::string>{"--trust-proxy"});
  ServerProcess second(url_, {"--trust-proxy"});
  // nginx comes last because its configuration needs both ports, known once the servers listen.
  // With max_fails=1 one failed try takes a server out of rotation for 60 s. By default nginx does
  // not pass on a POST it has already sent to a server, so a tablet can see the failure and has to
  // try again.
  NginxProcess nginx(
      "  upstream classroom {\n"
      "    server 127.0.0.1:" +
          std::to_string(first->port()) +
          " max_fails=1 fail_timeout=60s;\n"
          "    server 127.0.0.1:" +
          std::to_string(second.port()) +
          " max_fails=1 fail_timeout=60s;\n"
          "    keepalive 16;\n"
          "  }",
      "    client_max_body_size 128k;\n"
      "    location / {\n"
      "      proxy_pass http://classroom;\n"
      "      proxy_http_version 1.1;\n"
      "      proxy_set_header Connection \"\";\n"
      "      proxy_set_header Host $host;\n"
      "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
      "      proxy_connect_timeout 2s;\n"
      "    }");

  struct Sent {
    std::string uuid;
    std::string body;
    bool acknowledged = false;
  };
  std::vector<std::vector<Sent>> tablets(tablet_count);
  std::vector<std::string> tokens(tablet_count);
  const Millis start = now_millis() - 3'600'000;
  {
    httplib::Client client("127.0.0.1", nginx.port());
    for (int t = 0; t < tablet_count; ++t) {
      auto joined = join_class(client, secret);
      tokens[t] = joined.token;
      for (int r = 0; r < runs_per_tablet; ++r) {
        // Each run has a minute of its own: t = 2, r = 3 is slot 11, which starts 660,000 ms after
        // `start` and lasts 30,000 ms.
        const Millis started = start + (t * runs_per_tablet + r) * 60'000LL;
        Sent run;
        run.uuid = fresh_uuid();
        run.body = upload_body(run.uuid, Drill::dayquiz, joined.children[r % 3], started, started + 30'000,
                               log_with(Drill::dayquiz, {r + 1}));
        tablets[t].push_back(std::move(run));
      }
    }
  }

  std::atomic<int> done = 0;  // runs acknowledged or given up
  std::vector<std::thread> devices;
  for (int t = 0; t < tablet_count; ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread writes only to
    // its own tablets[t] and to the atomic `done`, so no lock is needed.
    devices.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", nginx.port());
      keep_alive_like_a_browser(client);
      for (auto& run : tablets[t]) {
        // A failed try (the killed server's 502, say) is tried again, as
        // the tablet's outbox does.
        for (int tries = 0; tries < 20 && !run.acknowledged; ++tries) {
          int status = post_run(client, tokens[t], run.body);
          // 201 answers a new run, 200 a known one. When a server stored a run but died before
          // answering, the next try gets 200, which has to count too.
          run.acknowledged = status == 201 || status == 200;
          if (!run.acknowledged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Runs given up after 20 tries count as well, so the wait for kill_after ends even if
        // nothing is accepted.
        ++done;
      }
    });
  }
  while (done < kill_after) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first->kill();
  // Read after kill() has reaped the process: a value below 240 shows that runs were still
  // unsettled when the server was gone.
  const int done_at_kill = done;
  // Joined before the ASSERT, which may return from the test: destroying a joinable thread would
  // terminate the program.
  for (auto& device : devices) device.join();
  ASSERT_LT(done_at_kill, tablet_count * runs_per_tablet) << "the uploads were over before the kill";

  std::set<std::string> stored;
  for (const auto& row : raw_query(url_, "SELECT uuid FROM runs")) stored.insert(row.text(0));
  for (const auto& runs : tablets) {
    for (const auto& run : runs) {
      EXPECT_TRUE(run.acknowledged) << run.uuid;
      EXPECT_TRUE(stored.contains(run.uuid)) << "acknowledged, then lost: " << run.uuid;
    }
  }
  // Everything again, through the server that is left: each is known.
  httplib::Client client("127.0.0.1", nginx.port());
  for (int t = 0; t < tablet_count; ++t) {
    for (const auto& run : tablets[t]) EXPECT_EQ(post_run(client, tokens[t], run.body), 200) << run.uuid;
  }
  // Both counts must be 240: a run stored twice would lift this one above the distinct count
  // below.
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), tablet_count * runs_per_tablet);
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(DISTINCT uuid) FROM runs").at(0).integer(0), tablet_count * runs_per_tablet);
  EXPECT_EQ(second.stop(), 0) << second.output();
  std::cout << nginx.error_log().size() << " bytes of nginx's error log (the killed server's connections)" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Backends, ClassroomBehindNginx, ::testing::Values("postgresql"),
                         [](const auto& backend) { return backend.param; });

}  // namespace
}  // namespace drills::classroom::testing
