// The one writer of the devices' uploads: a thread that takes whatever has
// queued since its last commit and stores it in one transaction (group
// commit), so that a disk's commit rate limits batches, not runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classroom/store.h"

namespace drills::classroom {

struct RunWriterOptions {
  // Uploads waiting at most; beyond that submit refuses (the device hears
  // 503 and sends again later) rather than the queue growing without end.
  // Logs are at most 64 KiB: this bounds the memory to about 128 MiB.
  size_t queue_limit = 2048;
  // Uploads in one transaction at most: long enough to carry a class's
  // burst in one commit, short enough that a batch's statements stay small
  // and its callbacks come soon.
  size_t batch_limit = 256;
};

class RunWriter {
 public:
  // Called once per upload, after the commit that holds it (or its
  // failure), on the writer's answering thread (the writer meanwhile
  // commits the next batch): it should hand the answer on and return.
  using Callback = std::function<void(const RunOutcome&)>;

  struct Stats {
    int64_t batches = 0;  // transactions committed or failed
    int64_t runs = 0;     // uploads answered
  };

  explicit RunWriter(Store& store, RunWriterOptions options = {});
  // Stores what is queued, then ends the thread.
  ~RunWriter();
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // False where the queue is full or the writer stops: the callback is not
  // called, the caller answers 503 with Retry-After.
  bool submit(std::string token_hash, NewRun run, Callback done);

  // Answers what is queued and ends the thread; later submits are refused.
  void stop();

  Stats stats() const;

 private:
  struct Pending {
    PendingRun upload;
    Callback done;
  };

  struct Answered {
    std::vector<Callback> callbacks;
    std::vector<RunOutcome> outcomes;
  };

  void loop();
  void answer_loop();

  Store& store_;
  RunWriterOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;  // guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  Stats stats_;                // guarded by mutex_
  std::condition_variable answer_wake_;
  std::deque<Answered> answers_;  // guarded by mutex_
  bool answered_all_ = false;     // guarded by mutex_: the writer has ended
  std::thread answer_thread_;
  std::thread thread_;
};

}  // namespace drills::classroom
