// How long the teacher waits, through HTTP on both back-ends: the class
// page and a drill's chart of 30 children with 1,000 runs each, and the
// time from an upload to its event on an open class page's stream. The
// times are printed for the record, never asserted; the test checks only
// that each answer is whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "classroom/secrets.h"
#include "classroom/urls.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

using ClassroomMeasure = AppTest;

constexpr int children_count = 30;
constexpr int runs_per_child = 1000;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST_P(ClassroomMeasure, TheClassPageTheChartAndALiveRun) {
  std::vector<std::string> names;
  for (int i = 0; i < children_count; ++i) names.push_back("Kind " + std::to_string(i + 1));
  auto class_id = store_->add_class(teacher_, "Messung", names, token_hash("join-messung"), now_);
  ASSERT_TRUE(class_id);
  const auto children = store_->children_of(*class_id);
  // The runs of the school year's last 20 weeks, stored as the writer
  // would (a device per hundred, so that no quota stops them).
  const auto load_start = Clock::now();
  const Millis span = 20LL * 7 * 24 * 60 * 60 * 1000;
  for (size_t c = 0; c < children.size(); ++c) {
    std::vector<PendingRun> batch;
    for (int i = 0; i < runs_per_child; ++i) {
      const std::string token = "messung-" + std::to_string(c) + "-" + std::to_string(i / 100);
      if (i % 100 == 0) store_->add_device(*class_id, token_hash(token), 0);
      char uuid[64];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%06d%06d", static_cast<int>(c), i);
      const Drill drill = i % 2 == 0 ? Drill::dayquiz : Drill::sumquiz;
      std::vector<int> wrong;
      for (int q = 1; q <= 9; ++q) {
        if ((i + q + static_cast<int>(c)) % 5 == 0) wrong.push_back(q);
      }
      NewRun r = run(uuid, children[c].id, drill, wrong, now_ - span + span / runs_per_child * i);
      r.received = now_;
      batch.push_back({token_hash(token), std::move(r)});
    }
    for (const auto& outcome : store_->add_runs(batch)) ASSERT_EQ(outcome.kind, RunOutcome::Kind::created);
  }
  std::printf("[measure %s] %d runs stored in %.0f ms\n", GetParam().c_str(), children_count * runs_per_child,
              millis_since(load_start));

  const std::string cookie = login();
  constexpr int rounds = 20;
  // The median and the slowest of `rounds` requests of `path`.
  auto measure_page = [&](const std::string& what, const std::string& path, const std::string& expected) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      auto res = get(path, cookie);
      times.push_back(millis_since(start));
      ASSERT_TRUE(res) << path;
      ASSERT_EQ(res->status, 200) << path;
      ASSERT_THAT(res->body, HasSubstr(expected)) << path;
    }
    std::sort(times.begin(), times.end());
    std::printf("[measure %s] %s: median %.1f ms, slowest %.1f ms (%d requests)\n", GetParam().c_str(), what.c_str(),
                times[times.size() / 2], times.back(), rounds);
  };
  measure_page("class page", class_url(*class_id), "Kind 30");
  for (Period period : all_periods) {
    measure_page("dayquiz chart, " + std::string(period_name(period)), drill_url(*class_id, Drill::dayquiz, period),
                 "von 30 Kindern");
  }
  measure_page("child page", child_url(children[0].id), "Kind 1");

  // From an upload to its event on the class's open stream.
  auto joined =
      client_->Post("/api/v1/devices", R"({"join": "join-messung", "name": "Messgerät"})", "application/json");
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->status, 201);
  const std::string token = nlohmann::json::parse(joined->body)["token"];
  std::vector<double> delays;
  for (int i = 0; i < 10; ++i) {
    std::promise<void> open;
    std::promise<Clock::time_point> heard;
    std::atomic<bool> opened = false;
    std::thread listener([&] {
      httplib::Client stream("127.0.0.1", port_);
      stream.set_read_timeout(10, 0);
      httplib::Headers headers{{"Cookie", cookie}};
      std::string seen;
      bool done = false;
      stream.Get(events_url(*class_id), headers, [&](const char* data, size_t size) {
        seen.append(data, size);
        if (!opened.exchange(true)) open.set_value();
        if (seen.find("data: ") != std::string::npos) {
          if (!done) heard.set_value(Clock::now());
          done = true;
          return false;
        }
        return true;
      });
      if (!opened.exchange(true)) open.set_value();
      if (!done) heard.set_value(Clock::time_point{});
    });
    open.get_future().wait();
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "11111111-0000-4000-8000-%012d", i);
    const auto sent = Clock::now();
    auto res = upload(upload_body(uuid, children[1].id, Drill::dayquiz, {2}), token);
    auto at = heard.get_future().get();
    listener.join();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201);
    ASSERT_NE(at, Clock::time_point{}) << "no event";
    delays.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
  }
  std::sort(delays.begin(), delays.end());
  std::printf("[measure %s] upload to live event: median %.1f ms, slowest %.1f ms (%zu uploads)\n", GetParam().c_str(),
              delays[delays.size() / 2], delays.back(), delays.size());
}

CLASSROOM_BOTH_BACKENDS(ClassroomMeasure);

}  // namespace
}  // namespace drills::classroom::testing
