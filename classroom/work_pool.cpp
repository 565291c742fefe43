/*
 * Runs posted tasks on a fixed set of threads that share one queue. try_post appends under the
 * mutex and wakes one thread; stop sets the flag under the same mutex, wakes them all and waits.
 */
#include "classroom/work_pool.h"

namespace drills::classroom {

WorkPool::WorkPool(size_t threads, size_t queue_limit) : queue_limit_(queue_limit < 1 ? 1 : queue_limit) {
  if (threads < 1) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::try_post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Woken with an empty queue can only mean stopping, so tasks already queued still run before a
    // thread ends.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A task answers its own errors; one that escapes must not end the
    // thread and with it the pool.
    try {
      task();
    } catch (...) {
    }
    // Destroys what the task captured while the mutex is free, so a destructor there may itself
    // post.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace drills::classroom
