// The real program killed with SIGKILL in the middle of a class's uploads
// and started again on the same database: every run it acknowledged is
// stored, and once the devices have sent everything again, acknowledged or
// not, each run is stored once, with the bytes that were sent and their
// wrong answers. Against both back-ends.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "classroom/secrets.h"
#include "server_process.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

// The tablets of a school's classes sending at once, a few runs each; the
// kill comes a third of the way through.
constexpr int device_count = 200;
constexpr int runs_per_device = 3;
constexpr int kill_after = device_count * runs_per_device / 3;
constexpr int children_in_class = 25;

// No answer at all: the server was killed under the request, or it was
// refused.
constexpr int no_answer = 0;
constexpr int not_sent = -1;

struct SentRun {
  std::string uuid;
  Drill drill = Drill::dayquiz;
  size_t child = 0;  // in the class's order
  Millis started = 0;
  std::vector<int> wrong;
  std::string log;
  std::string body;       // once the tablet has joined
  int status = not_sent;  // of the first send
};

struct Tablet {
  JoinedDevice joined;
  std::vector<SentRun> runs;
};

// Each tablet's runs: both drills, up to six wrong answers each, every log
// different from the others by its run's times.
std::vector<Tablet> make_runs(std::mt19937& random) {
  std::vector<Tablet> tablets(device_count);
  const Millis start = now_millis() - 24LL * 60 * 60 * 1000;
  int n = 0;
  for (auto& tablet : tablets) {
    for (int r = 0; r < runs_per_device; ++r, ++n) {
      SentRun run;
      run.uuid = fresh_uuid();
      run.drill = n % 2 ? Drill::sumquiz : Drill::dayquiz;
      run.child = static_cast<size_t>(n % children_in_class);
      run.started = start + n * 60'000LL;
      for (int k = std::uniform_int_distribution(0, 6)(random); k > 0; --k) {
        run.wrong.push_back(std::uniform_int_distribution(1, question_count)(random));
      }
      run.log = log_with(run.drill, run.wrong);
      tablet.runs.push_back(std::move(run));
    }
  }
  return tablets;
}

class ClassroomKill : public BackendTest {};

TEST_P(ClassroomKill, AcknowledgedRunsSurviveAndResendsStoreEachOnce) {
  const std::string secret = "join-kill-test";
  {
    auto store = open_store(url_);
    auto teacher = *store->add_teacher("Frau Berg", hash_password("geheim123", PasswordCost::minimum()), 1000);
    std::vector<std::string> names;
    for (int i = 1; i <= children_in_class; ++i) names.push_back("Kind " + std::to_string(i));
    ASSERT_TRUE(store->add_class(teacher, "3b", names, token_hash(secret), 1000));
  }
  std::mt19937 random(17);
  auto tablets = make_runs(random);
  const int total = device_count * runs_per_device;

  auto server = std::make_unique<ServerProcess>(url_);
  std::mutex mutex;
  std::condition_variable acknowledged_more;
  int acknowledged = 0;  // guarded by mutex
  std::latch joined(device_count + 1);
  std::atomic<int> failed_joins = 0;
  std::vector<std::thread> devices;
  for (auto& tablet : tablets) {
    devices.emplace_back([&, port = server->port()] {
      try {
        // A tablet joins once, long before it sends: on a connection of
        // its own, which the server does not keep waiting for more.
        httplib::Client joining("127.0.0.1", port);
        tablet.joined = join_class(joining, secret);
      } catch (const std::exception&) {
        ++failed_joins;
      }
      joined.arrive_and_wait();
      httplib::Client client("127.0.0.1", port);
      keep_alive_like_a_browser(client);
      if (tablet.joined.token.empty()) return;
      for (auto& run : tablet.runs) {
        run.body = upload_body(run.uuid, run.drill, tablet.joined.children.at(run.child), run.started,
                               run.started + 45'000, run.log);
      }
      for (auto& run : tablet.runs) {
        run.status = post_run(client, tablet.joined.token, run.body);
        // The server is gone, or (503) could not store it: the tablet
        // tries again later.
        if (run.status != 201) return;
        std::lock_guard lock(mutex);
        ++acknowledged;
        acknowledged_more.notify_all();
      }
    });
  }
  joined.arrive_and_wait();
  bool killed_in_time = false;
  {
    std::unique_lock lock(mutex);
    killed_in_time =
        acknowledged_more.wait_for(lock, std::chrono::seconds(60), [&] { return acknowledged >= kill_after; });
  }
  std::string output = server->output();
  server->kill();
  for (auto& device : devices) device.join();
  ASSERT_EQ(failed_joins, 0) << output;
  ASSERT_TRUE(killed_in_time) << "only " << acknowledged << " runs acknowledged in a minute";
  ASSERT_LT(acknowledged, total) << "the load was over before the kill";

  // Killed: what it acknowledged is there, whatever else is.
  std::set<std::string> stored_at_kill;
  for (const auto& row : raw_query(url_, "SELECT uuid FROM runs")) stored_at_kill.insert(row.text(0));
  int lost_answers = 0;
  for (const auto& tablet : tablets) {
    for (const auto& run : tablet.runs) {
      EXPECT_TRUE(run.status == 201 || run.status == 503 || run.status == no_answer || run.status == not_sent)
          << run.status;
      if (run.status == 201) {
        EXPECT_TRUE(stored_at_kill.contains(run.uuid)) << "acknowledged, then lost: " << run.uuid;
      } else if (stored_at_kill.contains(run.uuid)) {
        ++lost_answers;  // committed, but the answer never came
      }
    }
  }
  std::cout << acknowledged << " of " << total << " runs acknowledged at the kill, " << stored_at_kill.size()
            << " stored, " << lost_answers << " of them without an answer" << std::endl;

  // Started again on the same database, every tablet sends all its runs.
  server = std::make_unique<ServerProcess>(url_);
  devices.clear();
  for (auto& tablet : tablets) {
    devices.emplace_back([&, port = server->port()] {
      httplib::Client client("127.0.0.1", port);
      keep_alive_like_a_browser(client);
      for (auto& run : tablet.runs) {
        int status = post_run(client, tablet.joined.token, run.body);
        // A slow disk under all the tablets may make the server ask for
        // another try, as it asks the tablets.
        for (int tries = 1; status == 503 && tries < 10; ++tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          status = post_run(client, tablet.joined.token, run.body);
        }
        // Stored before: 200 only, so nothing is stored twice.
        int expected = stored_at_kill.contains(run.uuid) ? 200 : 201;
        EXPECT_EQ(status, expected) << run.uuid << " first sent with status " << run.status;
      }
    });
  }
  for (auto& device : devices) device.join();
  EXPECT_EQ(server->stop(), 0) << server->output();

  std::map<std::string, const SentRun*> sent;
  for (const auto& tablet : tablets) {
    for (const auto& run : tablet.runs) sent[run.uuid] = &run;
  }
  auto rows = raw_query(url_, "SELECT uuid, log, wrong_count FROM runs");
  EXPECT_EQ(rows.size(), static_cast<size_t>(total));
  std::set<std::string> seen;
  for (const auto& row : rows) {
    auto found = sent.find(row.text(0));
    ASSERT_NE(found, sent.end()) << "a run nobody sent: " << row.text(0);
    EXPECT_TRUE(seen.insert(row.text(0)).second) << "stored twice: " << row.text(0);
    EXPECT_EQ(row.text(1), found->second->log) << row.text(0);
    EXPECT_EQ(row.integer(2), static_cast<int64_t>(found->second->wrong.size())) << row.text(0);
  }
  std::map<std::string, std::vector<int>> wrong;
  for (const auto& row : raw_query(url_,
                                   "SELECT r.uuid, w.question FROM wrong_answers w JOIN runs r ON r.id = w.run_id "
                                   "ORDER BY r.uuid, w.position")) {
    wrong[row.text(0)].push_back(static_cast<int>(row.integer(1)));
  }
  for (const auto& [uuid, run] : sent) {
    auto found = wrong.find(uuid);
    EXPECT_EQ(found == wrong.end() ? std::vector<int>{} : found->second, run->wrong) << uuid;
  }
}

CLASSROOM_BOTH_BACKENDS(ClassroomKill);

}  // namespace
}  // namespace drills::classroom::testing
