// The unit clock of the SDL platform and the tone player it drives. One
// side advances it: the audio callback (counting units in samples, so the
// ticks the program waits on and the sound it hears agree), or, without an
// audio device, a clock thread on steady_clock. The program thread reads it
// and waits for it to move.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "platform/platform.h"
#include "platform/square_wave.h"

namespace drills::detail {

// Shared between the program thread and the clock side:
// - source_: written by the program (attach), read by the clock side.
// - unit_: written by the clock side after each batch of units, read by the
//   program; the clock side is the only writer.
// - generation_ (under mutex_): bumped by either side to wake the program's
//   waits. The clock side holds mutex_ only to bump it, and the program only
//   while it checks or enters the condition variable's wait, so the audio
//   callback never waits long for it.
// The sampler and the clock thread's state belong to the clock side alone.
class UnitClock {
 public:
  explicit UnitClock(int sample_rate);
  ~UnitClock();
  UnitClock(const UnitClock&) = delete;
  UnitClock& operator=(const UnitClock&) = delete;

  void attach(SoundSource* source) { source_.store(source, std::memory_order_release); }
  uint64_t now() const { return unit_.load(std::memory_order_acquire); }

  // Audio callback: renders the samples, advancing the player at every unit
  // boundary inside them. Allocates nothing and does no I/O.
  void render(std::span<int16_t> out);

  // Without a device: a thread advances the units in real time, in small
  // batches (no sound is made, so nothing needs finer steps).
  void start_thread();
  void stop_thread();

  // Program thread: blocks until the clock moves on, wake() is called, or
  // `timeout` passes, whichever comes first.
  void wait_for_change(std::chrono::milliseconds timeout);
  void wake();

 private:
  struct Forward final : SoundSource {
    explicit Forward(std::atomic<SoundSource*>& s) : source(s) {}
    uint16_t advance_unit(uint64_t unit) override {
      SoundSource* s = source.load(std::memory_order_acquire);
      return s ? s->advance_unit(unit) : 0;
    }
    std::atomic<SoundSource*>& source;
  };

  void publish(uint64_t unit);
  void run_thread();

  std::atomic<SoundSource*> source_{nullptr};
  Forward forward_{source_};
  std::atomic<uint64_t> unit_{0};
  UnitSampler sampler_;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;  // under mutex_
  uint64_t seen_ = 0;        // program thread only

  std::thread thread_;
  bool quit_ = false;  // under mutex_
  std::condition_variable quit_changed_;
};

}  // namespace drills::detail
