#include "classroom/live_events.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace drills::classroom {

namespace {

// The first piece: how long the browser waits before it connects again.
constexpr std::string_view stream_start = "retry: 3000\n\n";
constexpr std::string_view ping_text = ": ping\n\n";
// A page refused for too many listeners tries again after this long.
constexpr const char* retry_after_seconds = "30";

}  // namespace

// One listening page. The server asks for its next piece only once the
// one before is written: until then what comes waits in `backlog`; while
// it waits for a piece, `waiting` holds the server's sink.
struct LiveEvents::Subscriber {
  explicit Subscriber(std::shared_ptr<std::atomic<size_t>> count) : alive(std::move(count)) { ++*alive; }
  ~Subscriber() { --*alive; }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::mutex mutex;
  std::string backlog;          // guarded by mutex
  HttpPieceSink waiting;        // guarded by mutex
  bool cut = false;             // guarded by mutex: read too slowly, ends failed
  bool ended = false;           // guarded by mutex: ends after its backlog
  Clock::time_point last_sent;  // guarded by mutex
  const std::shared_ptr<std::atomic<size_t>> alive;
};

namespace {

using Subscriber = LiveEvents::Subscriber;

// Queues `text` for the subscriber, or hands it over at once where the
// server waits for it: the sink returned is to be called with the piece
// outside every lock (calling it may free the connection).
struct Handover {
  HttpPieceSink sink;
  std::optional<std::string> piece;
  void run() {
    if (sink) sink(std::move(piece));
  }
};

Handover offer(Subscriber& s, std::string_view text, size_t backlog_limit) {
  std::lock_guard lock(s.mutex);
  if (s.cut || s.ended) return {};
  if (s.waiting) {
    s.last_sent = LiveEvents::Clock::now();
    return {std::exchange(s.waiting, nullptr), std::string(text)};
  }
  if (s.backlog.size() + text.size() > backlog_limit) {
    s.cut = true;
    s.backlog = std::string();
    return {};
  }
  s.backlog += text;
  return {};
}

}  // namespace

LiveRun live_run(const NewRun& run, int64_t run_id) {
  return LiveRun{.run_id = run_id,
                 .uuid = run.uuid,
                 .child_id = run.child_id,
                 .drill = run.drill,
                 .ended = run.ended,
                 .wrong = static_cast<int>(run.wrong.size()),
                 .finished = run.finished,
                 .ended_after = run.ended_after};
}

std::string live_event_text(const LiveRun& run) {
  nlohmann::json data = {
      {"run", run.run_id},        {"uuid", run.uuid},
      {"child", run.child_id},    {"drill", std::string(drill_name(run.drill))},
      {"ended", run.ended},       {"wrong", run.wrong},
      {"finished", run.finished}, {"ended_after", run.ended_after},
  };
  std::string id = run.run_id > 0 ? std::to_string(run.run_id) : run.uuid;
  // A line break would end the id line early (the device's run id is a
  // checked UUID; this keeps the frame whole whatever comes).
  if (id.find_first_of("\r\n") != std::string::npos) id.clear();
  return (id.empty() ? std::string() : "id: " + id + "\n") + "data: " + data.dump() + "\n\n";
}

LiveEvents::LiveEvents(LiveLimits limits) : limits_(limits), alive_(std::make_shared<std::atomic<size_t>>(0)) {
  if (limits_.ping_thread) ping_thread_ = std::thread([this] { ping_loop(); });
}

LiveEvents::~LiveEvents() {
  close_all();
  if (ping_thread_.joinable()) ping_thread_.join();
}

std::vector<std::shared_ptr<Subscriber>> LiveEvents::listening(int64_t class_id) {
  std::vector<std::shared_ptr<Subscriber>> found;
  std::lock_guard lock(mutex_);
  auto entry = classes_.find(class_id);
  if (entry == classes_.end()) return found;
  auto& list = entry->second;
  std::erase_if(list, [&found](const std::weak_ptr<Subscriber>& weak) {
    auto s = weak.lock();
    if (!s) return true;
    found.push_back(std::move(s));
    return false;
  });
  if (list.empty()) classes_.erase(entry);
  return found;
}

std::vector<std::shared_ptr<Subscriber>> LiveEvents::listening_all() {
  std::vector<std::shared_ptr<Subscriber>> found;
  std::lock_guard lock(mutex_);
  for (auto entry = classes_.begin(); entry != classes_.end();) {
    std::erase_if(entry->second, [&found](const std::weak_ptr<Subscriber>& weak) {
      auto s = weak.lock();
      if (!s) return true;
      found.push_back(std::move(s));
      return false;
    });
    entry = entry->second.empty() ? classes_.erase(entry) : std::next(entry);
  }
  return found;
}

void LiveEvents::publish(int64_t class_id, const LiveRun& run) {
  // The shared pointers taken here may be the last of a subscriber whose
  // connection has gone: they go at the end, outside the hub's lock.
  const auto subscribers = listening(class_id);
  if (subscribers.empty()) return;
  const std::string text = live_event_text(run);
  for (const auto& s : subscribers) offer(*s, text, limits_.backlog_bytes).run();
}

HttpResponse LiveEvents::subscribe(int64_t class_id) {
  HttpResponse response;
  std::shared_ptr<Subscriber> s;
  {
    std::lock_guard lock(mutex_);
    auto& list = classes_[class_id];
    std::erase_if(list, [](const std::weak_ptr<Subscriber>& weak) { return weak.expired(); });
    if (!closed_ && list.size() < limits_.per_class && *alive_ < limits_.in_all) {
      s = std::make_shared<Subscriber>(alive_);
      s->backlog = stream_start;
      s->last_sent = Clock::now();
      list.push_back(s);
    } else if (list.empty()) {
      classes_.erase(class_id);
    }
  }
  if (!s) {
    response.status = 503;
    response.headers.set("Retry-After", retry_after_seconds);
    response.set_content("Zu viele offene Seiten. Bitte später neu laden.\n", "text/plain; charset=utf-8");
    return response;
  }
  response.headers.set("Content-Type", "text/event-stream; charset=utf-8");
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("X-Accel-Buffering", "no");
  response.pieces = [s](HttpPieceSink deliver) {
    std::unique_lock lock(s->mutex);
    if (s->cut) {
      lock.unlock();
      return deliver(std::nullopt);
    }
    if (!s->backlog.empty()) {
      std::string piece = std::exchange(s->backlog, std::string());
      s->last_sent = Clock::now();
      lock.unlock();
      return deliver(std::move(piece));
    }
    if (s->ended) {
      lock.unlock();
      return deliver(std::string());
    }
    s->waiting = std::move(deliver);
  };
  return response;
}

void LiveEvents::ping_idle(Clock::time_point now) {
  for (const auto& s : listening_all()) {
    Handover handover;
    {
      std::lock_guard lock(s->mutex);
      if (!s->waiting || now - s->last_sent < limits_.ping_every) continue;
      s->last_sent = now;
      handover = {std::exchange(s->waiting, nullptr), std::string(ping_text)};
    }
    handover.run();
  }
}

void LiveEvents::close_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  for (const auto& s : listening_all()) {
    Handover handover;
    {
      std::lock_guard lock(s->mutex);
      s->ended = true;
      // A stream whose piece is being written ends at its next request.
      if (s->waiting) handover = {std::exchange(s->waiting, nullptr), std::string()};
    }
    handover.run();
  }
}

size_t LiveEvents::subscribers() const { return *alive_; }

size_t LiveEvents::subscribers(int64_t class_id) const {
  std::lock_guard lock(mutex_);
  auto entry = classes_.find(class_id);
  if (entry == classes_.end()) return 0;
  return static_cast<size_t>(std::count_if(entry->second.begin(), entry->second.end(),
                                           [](const std::weak_ptr<Subscriber>& weak) { return !weak.expired(); }));
}

void LiveEvents::ping_loop() {
  // A quarter of the interval between looks: a stream's ping comes at
  // most that late.
  const auto look_every = std::max(limits_.ping_every / 4, std::chrono::milliseconds(1));
  std::unique_lock lock(mutex_);
  while (!closed_) {
    wake_.wait_for(lock, look_every);
    if (closed_) break;
    lock.unlock();
    ping_idle(Clock::now());
    lock.lock();
  }
}

}  // namespace drills::classroom
