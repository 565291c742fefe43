// The class pages' live events through the seam, without sockets: a reader
// asks for a piece only once the one before is "written", as the server
// does. Fan-out by class, the events' framing, the caps on listeners and
// on a slow reader's backlog, pings, a gone page, the server's stop, and
// the class page that loads the script.
#include "classroom/live_events.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/pages.h"
#include "classroom/urls.h"

namespace drills::classroom {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view start = "retry: 3000\n\n";

// Reads a stream's pieces the way the server writes them.
class Reader {
 public:
  explicit Reader(HttpResponse response) : response_(std::move(response)), state_(std::make_shared<State>()) {}

  // Takes every piece handed over, asking for the next after each, until
  // the source waits or the body ends; returns the bytes read.
  std::string pump() {
    std::string read;
    while (!ended_ && !failed_) {
      if (!asking_) {
        asking_ = true;
        auto state = state_;
        response_.pieces([state](std::optional<std::string> piece) {
          std::lock_guard lock(state->mutex);
          EXPECT_FALSE(state->got) << "a second piece before the first was taken";
          state->got = std::move(piece);
        });
      }
      std::optional<std::optional<std::string>> got;
      {
        std::lock_guard lock(state_->mutex);
        got = std::exchange(state_->got, std::nullopt);
      }
      if (!got) break;
      asking_ = false;
      if (!*got) {
        failed_ = true;
      } else if ((*got)->empty()) {
        ended_ = true;
      } else {
        read += **got;
      }
    }
    return read;
  }

  bool ended() const { return ended_; }
  bool failed() const { return failed_; }
  const HttpResponse& response() const { return response_; }

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::optional<std::string>> got;
  };
  HttpResponse response_;
  std::shared_ptr<State> state_;
  bool asking_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

LiveLimits test_limits() {
  LiveLimits limits;
  limits.ping_thread = false;
  return limits;
}

LiveRun run_of(int64_t id, int64_t child = 7) {
  return LiveRun{.run_id = id,
                 .uuid = "",
                 .child_id = child,
                 .drill = Drill::sumquiz,
                 .ended = 1767609000000,
                 .wrong = 2,
                 .finished = false,
                 .ended_after = 3};
}

TEST(ClassroomLiveEvents, EventIsOneSseMessageWithTheRunAsJson) {
  LiveRun run = run_of(42);
  run.uuid = "0f8e\n";  // a line break in the id would split the frame
  const std::string text = live_event_text(run);
  EXPECT_EQ(text,
            "id: 42\ndata: {\"child\":7,\"drill\":\"sumquiz\",\"ended\":1767609000000,\"ended_after\":3,"
            "\"finished\":false,\"run\":42,\"uuid\":\"0f8e\\n\",\"wrong\":2}\n\n");
  const auto data = text.substr(text.find("data: ") + 6);
  EXPECT_EQ(data.find('\n'), data.size() - 2);
  EXPECT_EQ(nlohmann::json::parse(data)["finished"], false);

  // Where the upload's answer has no stored id, the device's run id
  // stands in, and a broken one not at all.
  run.run_id = 0;
  EXPECT_TRUE(live_event_text(run).starts_with("data: {"));
  NewRun upload;
  upload.uuid = "5b0c0d3e-6a7f-4b8c-9d0e-1f2a3b4c5d6e";
  upload.child_id = 9;
  upload.drill = Drill::dayquiz;
  upload.ended = 5;
  upload.wrong = {2, 5, 5};
  upload.finished = false;
  upload.ended_after = 4;
  const std::string from_upload = live_event_text(live_run(upload));
  EXPECT_TRUE(from_upload.starts_with("id: 5b0c0d3e-6a7f-4b8c-9d0e-1f2a3b4c5d6e\ndata: ")) << from_upload;
  const auto json = nlohmann::json::parse(from_upload.substr(from_upload.find("data: ") + 6));
  EXPECT_EQ(json["child"], 9);
  EXPECT_EQ(json["drill"], "dayquiz");
  EXPECT_EQ(json["wrong"], 3);
  EXPECT_EQ(json["ended_after"], 4);
  EXPECT_EQ(json["finished"], false);
}

TEST(ClassroomLiveEvents, ARunGoesToEveryPageOfItsClassAndNoOther) {
  LiveEvents hub(test_limits());
  Reader first(hub.subscribe(1));
  Reader second(hub.subscribe(1));
  Reader other(hub.subscribe(2));
  for (const Reader* reader : {&first, &second, &other}) {
    const auto& response = reader->response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(response.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(response.headers.get("X-Accel-Buffering"), "no");
    ASSERT_TRUE(response.pieces);
  }
  EXPECT_EQ(first.pump(), start);
  EXPECT_EQ(second.pump(), start);
  EXPECT_EQ(other.pump(), start);
  EXPECT_EQ(hub.subscribers(1), 2u);
  EXPECT_EQ(hub.subscribers(), 3u);

  hub.publish(1, run_of(5));
  hub.publish(3, run_of(6));  // nobody listens there
  EXPECT_EQ(first.pump(), live_event_text(run_of(5)));
  EXPECT_EQ(second.pump(), live_event_text(run_of(5)));
  EXPECT_EQ(other.pump(), "");
  EXPECT_FALSE(first.ended() || first.failed());
}

TEST(ClassroomLiveEvents, RunsThatComeWhileAPieceIsWrittenFollowTogether) {
  LiveEvents hub(test_limits());
  auto response = hub.subscribe(1);
  // The server has not asked yet (the head is being written).
  hub.publish(1, run_of(1));
  hub.publish(1, run_of(2));
  Reader reader(std::move(response));
  EXPECT_EQ(reader.pump(), std::string(start) + live_event_text(run_of(1)) + live_event_text(run_of(2)));
}

TEST(ClassroomLiveEvents, TooManyPagesAreRefusedUntilOneGoes) {
  LiveLimits limits = test_limits();
  limits.per_class = 2;
  limits.in_all = 3;
  LiveEvents hub(limits);
  auto a = std::make_unique<Reader>(hub.subscribe(1));
  Reader b(hub.subscribe(1));
  const HttpResponse class_full = hub.subscribe(1);
  Reader c(hub.subscribe(2));
  const HttpResponse all_full = hub.subscribe(3);
  for (const HttpResponse* refused : {&class_full, &all_full}) {
    EXPECT_EQ(refused->status, 503);
    EXPECT_FALSE(refused->pieces);
    EXPECT_FALSE(refused->headers.get("Retry-After").empty());
  }
  a->pump();
  // The page's connection closed: its stream goes with it.
  a.reset();
  EXPECT_EQ(hub.subscribers(1), 1u);
  EXPECT_EQ(hub.subscribe(1).status, 200);
  EXPECT_EQ(hub.subscribe(3).status, 200);
}

TEST(ClassroomLiveEvents, ASlowPageIsCutOffAndTheOthersGoOn) {
  LiveLimits limits = test_limits();
  limits.backlog_bytes = 4 * live_event_text(run_of(100)).size();
  LiveEvents hub(limits);
  Reader slow(hub.subscribe(1));
  Reader quick(hub.subscribe(1));
  slow.pump();
  quick.pump();
  // The slow page's piece is still being written while runs come.
  hub.publish(1, run_of(100));
  std::string quick_read;
  for (int i = 101; i < 110; ++i) {
    hub.publish(1, run_of(i));
    quick_read += quick.pump();
  }
  // Its write done, it hears it has fallen behind: the connection closes.
  EXPECT_EQ(slow.pump(), live_event_text(run_of(100)));
  EXPECT_TRUE(slow.failed());
  EXPECT_THAT(quick_read, HasSubstr("id: 109\n"));
  EXPECT_FALSE(quick.failed());
}

TEST(ClassroomLiveEvents, APingGoesOnlyToAStreamIdleForTheInterval) {
  LiveLimits limits = test_limits();
  limits.ping_every = 20s;
  LiveEvents hub(limits);
  Reader idle(hub.subscribe(1));
  idle.pump();
  const auto now = LiveEvents::Clock::now();
  hub.ping_idle(now + 5s);
  EXPECT_EQ(idle.pump(), "");
  hub.ping_idle(now + 21s);
  EXPECT_EQ(idle.pump(), ": ping\n\n");
  // Not again until an interval after that one.
  hub.ping_idle(now + 30s);
  EXPECT_EQ(idle.pump(), "");
  hub.ping_idle(now + 42s);
  EXPECT_EQ(idle.pump(), ": ping\n\n");
}

TEST(ClassroomLiveEvents, CloseAllEndsEveryStreamAndRefusesNewOnes) {
  LiveEvents hub(test_limits());
  Reader waiting(hub.subscribe(1));
  Reader writing(hub.subscribe(2));
  waiting.pump();
  writing.pump();
  hub.publish(2, run_of(3));  // delivered: its piece is being written
  hub.close_all();
  EXPECT_EQ(waiting.pump(), "");
  EXPECT_TRUE(waiting.ended());
  // What was handed over still comes, then the end.
  EXPECT_EQ(writing.pump(), live_event_text(run_of(3)));
  EXPECT_TRUE(writing.ended());
  EXPECT_EQ(hub.subscribe(1).status, 503);
  hub.publish(1, run_of(4));  // nothing left to hand it to
}

TEST(ClassroomLiveEvents, RunsFromManyThreadsAllArriveOnce) {
  LiveLimits limits = test_limits();
  limits.backlog_bytes = 1 << 20;
  LiveEvents hub(limits);
  Reader reader(hub.subscribe(1));
  constexpr int threads = 4;
  constexpr int each = 200;
  std::atomic<int> done = 0;
  std::vector<std::thread> publishers;
  for (int t = 0; t < threads; ++t) {
    publishers.emplace_back([&hub, &done, t] {
      for (int i = 0; i < each; ++i) hub.publish(1, run_of(t * each + i + 1));
      ++done;
    });
  }
  std::string read;
  while (done < threads) read += reader.pump();
  for (auto& thread : publishers) thread.join();
  read += reader.pump();
  for (int id = 1; id <= threads * each; ++id) {
    const std::string line = "id: " + std::to_string(id) + "\n";
    const auto at = read.find(line);
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_EQ(read.find(line, at + 1), std::string::npos) << id;
  }
}

TEST(ClassroomLiveEvents, ThePingThreadEndsWithTheHub) {
  LiveLimits limits;
  limits.ping_every = 1ms;
  auto hub = std::make_unique<LiveEvents>(limits);
  Reader reader(hub->subscribe(1));
  reader.pump();
  hub.reset();
  reader.pump();
  EXPECT_TRUE(reader.ended());
}

TEST(ClassroomLiveEvents, TheClassPageLoadsTheScriptAndNamesItsStream) {
  ClassView view;
  view.school_class.id = 12;
  view.school_class.name = "3b";
  ChildSummary child;
  child.child.id = 34;
  child.child.name = "Jörg";
  view.children = {child};
  const std::string page = class_page(Viewer{}, view);
  EXPECT_THAT(page, HasSubstr("<script src=\"" + live_script_url() + "\" defer></script>"));
  EXPECT_THAT(page, HasSubstr("data-events=\"" + events_url(12) + "\""));
  EXPECT_THAT(page, HasSubstr("<tr data-child=\"34\">"));
  EXPECT_EQ(events_url(12), "/lehrkraft/klassen/12/ereignisse");
  // The script is a file of its own: nothing inline under the pages' policy.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_THAT(live_script, HasSubstr("EventSource"));
  EXPECT_EQ(live_script.find("eval("), std::string_view::npos);
}

}  // namespace
}  // namespace drills::classroom
