/*
 * Uploads cross two queues and two threads: submit() fills queue_, loop() stores a batch and moves
 * its callbacks and outcomes to answers_, and answer_loop() calls them back. One mutex guards both
 * queues, the flags and the counts, and is released while storing or calling back, so submit()
 * waits for neither. Shutdown follows the same direction: the storing thread ends before the
 * answering one.
 */
#include "classroom/run_writer.h"

#include <exception>
#include <vector>

namespace drills::classroom {

RunWriter::RunWriter(Store& store, RunWriterOptions options) : store_(store), options_(options) {
  if (options_.queue_limit < 1) options_.queue_limit = 1;
  // With 0, loop() would take nothing from a filled queue and spin on empty batches.
  if (options_.batch_limit < 1) options_.batch_limit = 1;
  answer_thread_ = std::thread([this] { answer_loop(); });
  thread_ = std::thread([this] { loop(); });
}

RunWriter::~RunWriter() { stop(); }

bool RunWriter::submit(std::string token_hash, NewRun run, Callback done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.queue_limit) return false;
    queue_.push_back({{std::move(token_hash), std::move(run)}, std::move(done)});
  }
  wake_.notify_one();
  return true;
}

void RunWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // After a first stop() neither thread is joinable, so the destructor can call it again.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Set only after the join: loop() has then pushed its last batch, and answer_loop() cannot
    // leave too early.
    answered_all_ = true;
  }
  answer_wake_.notify_one();
  if (answer_thread_.joinable()) answer_thread_.join();
}

void RunWriter::answer_loop() {
  for (;;) {
    Answered answered;
    {
      std::unique_lock lock(mutex_);
      answer_wake_.wait(lock, [&] { return answered_all_ || !answers_.empty(); });
      // Empty here means answered_all_ is set; batches still waiting are answered first.
      if (answers_.empty()) return;
      answered = std::move(answers_.front());
      answers_.pop_front();
    }
    for (size_t i = 0; i < answered.callbacks.size(); ++i) {
      if (!answered.callbacks[i]) continue;
      try {
        answered.callbacks[i](answered.outcomes.at(i));
      } catch (...) {
        // One request's failure to answer (its client gone) is no reason
        // to leave the others unanswered.
      }
    }
  }
}

RunWriter::Stats RunWriter::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void RunWriter::loop() {
  std::vector<Pending> taken;
  std::vector<PendingRun> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and all answered
      // With 300 queued and a limit of 256, this round takes 256 and the next 44, without waiting.
      while (!queue_.empty() && taken.size() < options_.batch_limit) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    batch.clear();
    for (auto& pending : taken) batch.push_back(std::move(pending.upload));
    std::vector<RunOutcome> outcomes;
    try {
      outcomes = store_.add_runs(batch);
    } catch (const std::exception& e) {
      // Nothing of the batch is stored: each device sends again.
      outcomes.assign(batch.size(), RunOutcome{RunOutcome::Kind::unavailable, 0, e.what()});
    }
    Answered answered{{}, std::move(outcomes)};
    for (auto& pending : taken) answered.callbacks.push_back(std::move(pending.done));
    taken.clear();
    {
      std::lock_guard lock(mutex_);
      ++stats_.batches;
      // Counted before the move empties `answered`, and under the same lock as the push, so a
      // callback reading stats() finds its own batch included.
      stats_.runs += static_cast<int64_t>(answered.callbacks.size());
      answers_.push_back(std::move(answered));
    }
    answer_wake_.notify_one();
  }
}

}  // namespace drills::classroom
