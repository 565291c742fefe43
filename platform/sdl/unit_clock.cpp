#include "platform/sdl/unit_clock.h"

#include <cmath>

namespace drills::detail {

namespace {
// While the generator is on, the clock thread wakes every 6 units (10.3 ms),
// about as often as the audio callback with its 512-sample buffer does, so
// waits end with the same granularity with or without a device. While it is
// released (the player stopped) only tick boundaries matter: the player
// starts at the next one, and pauses end on them; so the thread sleeps from
// one to the next, which keeps a silent program's idle CPU near zero.
constexpr uint64_t thread_batch_units = 6;
}  // namespace

UnitClock::UnitClock(int sample_rate) : sampler_(sample_rate) {}

UnitClock::~UnitClock() { stop_thread(); }

void UnitClock::publish(uint64_t unit) {
  unit_.store(unit, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

void UnitClock::render(std::span<int16_t> out) {
  sampler_.render(forward_, out);
  publish(sampler_.unit());
}

void UnitClock::start_thread() {
  thread_ = std::thread([this] { run_thread(); });
}

void UnitClock::stop_thread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  quit_changed_.notify_all();
  thread_.join();
}

void UnitClock::run_thread() {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto boundary = [start](uint64_t u) {
    return start +
           std::chrono::ceil<clock::duration>(std::chrono::duration<double>(static_cast<double>(u) * unit_seconds));
  };
  uint64_t unit = 0;
  bool generator_on = false;
  for (;;) {
    const uint64_t next = generator_on ? unit + thread_batch_units : (unit / units_per_tick + 1) * units_per_tick;
    {
      std::unique_lock lock(mutex_);
      if (quit_changed_.wait_until(lock, boundary(next), [this] { return quit_; })) return;
    }
    // Catch up with real time, however late the wake-up was.
    const std::chrono::duration<double> elapsed = clock::now() - start;
    const auto due = static_cast<uint64_t>(std::floor(elapsed.count() / unit_seconds));
    while (unit < due) generator_on = forward_.advance_unit(++unit) != 0;
    publish(unit);
  }
}

void UnitClock::wait_for_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return generation_ != seen_; });
  seen_ = generation_;
}

void UnitClock::wake() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

}  // namespace drills::detail
