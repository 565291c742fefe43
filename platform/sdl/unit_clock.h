// The sound side of the SDL platform: the unit clock the program sees, the
// audio device that plays the player's divisors, and the clock thread that
// keeps time while the device is closed.
//
// The program's clock moves only while the program waits, as the virtual
// clock of the headless runner does. While the program waits on the clock
// (a pause, a tune's end, a full queue) it advances the player itself, one
// unit at a time, as far as the sound rendered so far plus a fixed
// lookahead allows, and stops at the very unit its wait ends on. What it
// queues next therefore reaches the player before the renderer needs that
// unit, and the device plays, sample for sample, what the headless runner
// renders for the same program, only later by the lookahead and the
// device's own buffering. While the program works, the renderer advances
// the player as it needs units, so queued tones play on meanwhile; the
// program's clock stays where it was, up to a tick behind, and its next
// wait first catches up with the player unit by unit. A key wait that
// blocks counts on the program's clock as the real time it took.
//
// The device is open only while there is sound: it is closed once the
// player has been stopped (generator released) for a while, and opened again
// at the tick boundary where the player starts. Each opening renders on a
// fresh sample grid that begins at that unit. While it is closed the clock
// thread paces the clock on steady_clock, stepping from tick boundary to
// tick boundary (the player starts only on one) and resting altogether once
// the program has waited for a key in silence for half a second; a key wait
// that ends catches the clock up with real time. Without any device nothing
// hears the player between the program's waits: the clock thread keeps no
// time, and each wait first catches the player up with real time, taking
// the program's clock along to within a tick, as the thread would have.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/platform.h"
#include "platform/square_wave.h"

namespace drills::detail {

class UnitClock {
 public:
  using steady = std::chrono::steady_clock;

  // The device: 48 kHz mono, 16 bits, 512 samples (10.7 ms) a buffer.
  static constexpr int sample_rate = 48000;
  static constexpr int buffer_samples = 512;
  // How far the program's clock may run ahead of the samples rendered: one
  // buffer, which the next callback renders at once, and a margin for the
  // program to act on the end of its wait before the renderer needs the
  // unit after it.
  static constexpr int lookahead_samples = buffer_samples + 256;
  // The player stopped this long closes the device.
  static constexpr auto idle_close = std::chrono::seconds(2);

  UnitClock();
  ~UnitClock();
  UnitClock(const UnitClock&) = delete;
  UnitClock& operator=(const UnitClock&) = delete;

  // Starts the clock thread, which first opens the audio device: an
  // opening can take a tenth of a second (SDL trying its drivers), and the
  // program shows its first screen meanwhile. The program's clock starts
  // with the opening: its waits wait for it first. Where no device opens,
  // the thread prints one line saying so, naming `program`, and the clock
  // runs without.
  void start(const char* program);
  // Program end: lets the device play out what the clock has passed, closes
  // it and ends the clock thread. Safe to call more than once.
  void stop();
  // Whether a device plays; waits for the first opening.
  bool has_device();

  void attach(SoundSource* source) { source_.store(source, std::memory_order_release); }
  // The program's clock.
  uint64_t now() const { return clock_.load(std::memory_order_relaxed); }

  // Program thread. Advance the clock until it reaches `unit`, or until
  // done() holds (checked at every unit); `pump` runs between slices of the
  // wait.
  void wait_for_unit(uint64_t unit, const std::function<void()>& pump);
  void wait_until(const std::function<bool()>& done, const std::function<void()>& pump);
  // The program blocks for a key, and has one again.
  void key_wait_begins();
  void key_wait_ends();

  // The audio callback: renders the player's divisors, advancing the player
  // where the program's clock has not yet come. Allocates nothing and does
  // no I/O.
  void render(std::span<int16_t> out);

  // For measurements: the units rendered so far (fractional, on the clock's
  // count) and when the last callback returned.
  struct RenderMark {
    double start_unit = 0;  // first sample of the last callback's buffer
    double end_unit = 0;    // just after its last sample
    steady::time_point at{};
  };
  RenderMark last_render() const;

 private:
  // The renderer's source: the divisors the clock has recorded, unit by unit.
  struct Recorded final : SoundSource {
    explicit Recorded(UnitClock& c) : clock(c) {}
    uint16_t advance_unit(uint64_t unit) override;
    UnitClock& clock;
  };

  static constexpr uint64_t ring_units = 8192;  // 14 s of divisors

  // Under step_mutex_.
  void step_to(uint64_t unit);
  void step();
  // Under mutex_.
  double pace_units(steady::time_point t) const;
  uint64_t capped(uint64_t unit) const;
  uint64_t limit(steady::time_point t) const;
  steady::time_point time_of_pace(double units) const;

  bool open_device(uint64_t origin, bool first);
  // Program thread: returns once the first opening has ended, either way.
  void await_first_opening();
  void close_device(bool quit_audio);
  void run_thread();
  // Steps until done(); sleeps until the clock may reach `target` (0: a
  // few units on) or something changes.
  template <typename Done>
  void wait(Done done, uint64_t target, const std::function<void()>& pump);

  // The two locks: step_mutex_ before mutex_. A holder of step_mutex_ may
  // take mutex_ (a step that asks for the device, a wait that reads the
  // pace), never the other way round. The audio callback can wait on
  // step_mutex_: where the player has not come as far as the renderer
  // needs, the callback advances it itself (Recorded::advance_unit), and
  // blocks while the program or the clock thread is stepping it. So no
  // holder does I/O under it, and while a device plays the program's waits
  // step it no further than the lookahead past the samples rendered.
  // SDL's lock around the callback is never taken under either of them:
  // close_device lets go of both before it closes the device.
  //
  // The player and what it played. step_mutex_ serialises every advance of
  // the player (program thread, audio callback, clock thread); unit_ is the
  // last unit it was advanced to, ring_ holds each unit's divisor. clock_,
  // the program's clock, never passes unit_ nor trails it by more than a
  // tick; within that, only the program moves it.
  std::mutex step_mutex_;
  std::atomic<uint64_t> clock_{0};
  std::atomic<SoundSource*> source_{nullptr};
  std::atomic<uint64_t> unit_{0};
  std::array<uint16_t, ring_units> ring_{};
  std::atomic<uint64_t> last_active_{0};  // last unit with the generator on
  std::atomic<uint16_t> last_divisor_{0};
  bool program_waits_ = false;  // in wait_*: only the program and the renderer advance
  // A device session runs or is wanted: a start of the player asks for none.
  std::atomic<bool> session_{false};

  // The device session: its sampler and first unit belong to the callback
  // while the device is open, to the clock thread while it is closed.
  UnitSampler sampler_{sample_rate};
  uint64_t origin_ = 0;
  Recorded recorded_{*this};
  std::atomic<bool> closing_{false};
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 while closed
  std::atomic<bool> device_usable_{false};
  bool audio_started_ = false;  // SDL's audio subsystem is running
  const char* program_ = "";

  // Shared state, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the clock moved, or the state changed
  uint64_t generation_ = 0;
  bool open_ = false;          // a device session runs: its callbacks pace the clock
  double rendered_units_ = 0;  // while open: the units rendered so far
  double render_start_units_ = 0;
  steady::time_point rendered_at_{};
  double paced_from_units_ = 0;  // while closed: the clock's place at paced_from_
  steady::time_point paced_from_{};
  bool key_wait_ = false;
  uint64_t rest_after_ = 0;  // in a key wait the clock thread rests once past this unit
  bool resting_ = false;
  bool want_open_ = false;  // the player started while closed
  uint64_t want_origin_ = 0;
  bool want_close_ = false;  // the player has been stopped for idle_close
  bool quit_ = false;
  // From start until the clock thread's first opening of the device has
  // ended; read without the lock on the program's way into a wait.
  std::atomic<bool> first_opening_{false};
  std::condition_variable thread_wake_;  // the clock thread has work
  std::thread thread_;
};

// A key wait that blocks: from begin() to the end of the scope the clock
// may rest.
class KeyWaitRest {
 public:
  explicit KeyWaitRest(UnitClock& clock) : clock_(clock) {}
  ~KeyWaitRest() {
    if (begun_) clock_.key_wait_ends();
  }
  KeyWaitRest(const KeyWaitRest&) = delete;
  KeyWaitRest& operator=(const KeyWaitRest&) = delete;
  void begin() {
    if (begun_) return;
    begun_ = true;
    clock_.key_wait_begins();
  }

 private:
  UnitClock& clock_;
  bool begun_ = false;
};

}  // namespace drills::detail
