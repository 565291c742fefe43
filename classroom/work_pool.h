// The class server's threads for work that waits: the database and the
// password hashes. A fixed number of threads and a bounded queue, so that a
// burst of requests neither starts threads without end nor piles up work
// that nobody waits for any more; a full queue is refused at once (the
// server answers 503 and the device tries again).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace drills::classroom {

class WorkPool {
 public:
  WorkPool(size_t threads, size_t queue_limit);
  // Runs what is queued, then ends the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task`; false (and `task` dropped) when the queue is full or the
  // pool is stopping. Any thread may post.
  bool try_post(std::function<void()> task);

  // Refuses new work, runs what is queued and joins the threads. Idempotent.
  void stop();

  size_t threads() const { return threads_.size(); }
  size_t queue_limit() const { return queue_limit_; }

 private:
  void work();

  const size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_: the queue and the stop flag. The threads are
  // started in the constructor and joined only by stop().
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace drills::classroom
