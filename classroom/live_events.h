// The open class pages' live events: each new run of a class goes to
// every page of that class that listens (`text/event-stream`), so the
// teacher sees it within moments of its upload. The page works without
// them; classroom/live.js reads them and refreshes the class table.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "classroom/http.h"
#include "classroom/log_format.h"
#include "classroom/store.h"

namespace drills::classroom {

// The script of the class page, compiled in from classroom/live.js.
extern const std::string_view live_script;

// What a class page needs to know of a new run.
struct LiveRun {
  int64_t run_id = 0;  // 0 where the upload's answer does not tell it
  std::string uuid;    // the device's run id
  int64_t child_id = 0;
  Drill drill = Drill::dayquiz;
  Millis ended = 0;
  int wrong = 0;  // how many questions were answered wrongly
  bool finished = true;
  int ended_after = 0;  // the last question the run reached
};

// What the page hears of an upload just stored.
LiveRun live_run(const NewRun& run, int64_t run_id = 0);

// The run as one event: "id: RUN\ndata: {json}\n\n", the id the stored
// run's (or the device's run id where that is not known).
std::string live_event_text(const LiveRun& run);

struct LiveLimits {
  size_t per_class = 64;  // listening pages of one class
  size_t in_all = 1000;   // listening pages of all classes
  // Bytes waiting for one page at most: a page that reads slower than
  // runs come is cut off (its browser connects again and reloads).
  size_t backlog_bytes = 64 * 1024;
  // A comment this long after the last piece, so that no proxy or write
  // deadline sees an idle stream.
  std::chrono::milliseconds ping_every = std::chrono::seconds(20);
  // Pings come from a thread of the hub's own; without it, whoever owns
  // the hub calls ping_idle.
  bool ping_thread = true;
};

class LiveEvents {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LiveEvents(LiveLimits limits = {});
  // Ends every stream and the ping thread.
  ~LiveEvents();
  LiveEvents(const LiveEvents&) = delete;
  LiveEvents& operator=(const LiveEvents&) = delete;

  // Hands the run to every page of its class that listens. Any thread;
  // never blocks on a connection.
  void publish(int64_t class_id, const LiveRun& run);

  // A page of the class begins to listen: a 200 event stream whose pieces
  // are the class's runs as they come, or a 503 with Retry-After when too
  // many listen already (or the hub has closed). Any thread; the caller
  // has checked that the teacher may see the class.
  HttpResponse subscribe(int64_t class_id);

  // Sends a ping to each stream that has sent nothing since `now` less
  // ping_every, and forgets the pages whose connections have gone.
  void ping_idle(Clock::time_point now);

  // Ends every stream (the server is stopping); later subscribes get 503.
  void close_all();

  // Streams open now, in all and of one class.
  size_t subscribers() const;
  size_t subscribers(int64_t class_id) const;

  struct Subscriber;

 private:
  std::vector<std::shared_ptr<Subscriber>> listening(int64_t class_id);
  std::vector<std::shared_ptr<Subscriber>> listening_all();
  void ping_loop();

  const LiveLimits limits_;
  // Counts the subscribers alive; each decrements it when it goes.
  std::shared_ptr<std::atomic<size_t>> alive_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the streams of each class. Weak, since a stream
  // lives as long as its connection wants its pieces.
  std::unordered_map<int64_t, std::vector<std::weak_ptr<Subscriber>>> classes_;
  bool closed_ = false;  // guarded by mutex_
  std::condition_variable wake_;
  std::thread ping_thread_;
};

}  // namespace drills::classroom
