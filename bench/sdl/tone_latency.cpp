// Latency from a tone call to its first sample at the device, on the real
// SDL platform and audio device (audio.sh uses SDL's disk driver, whose
// callback keeps the same 512-sample rhythm as a sound card's). Measured:
// from speaker.tone() to the callback that renders the tone's first unit.
// Added: the unit's place in that callback's buffer, and one buffer more
// that the device holds before it plays what the callback wrote.
//
// (a) The player idle (running, its queue empty), the call from outside any
//     wait: a key handled, as between the notes of a program.
// (b) The call right after a wait on the clock ends (a pause): the
//     program's clock then runs ahead of the sound by the lookahead, so the
//     latency is the constant one that keeps the sound equal to quizrun's.
// (c) From the stopped player: the tone waits for the next tick boundary.
// (d) From a closed device (stopped for two seconds): the device opens
//     again at that boundary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "platform/sdl/sdl_platform.h"
#include "services/console.h"
#include "services/speaker.h"

namespace {

using namespace drills;
using clock_type = std::chrono::steady_clock;

constexpr int probe_frequency = 1000;
constexpr auto probe_divisor = static_cast<uint16_t>(pit_hz / probe_frequency);
constexpr double buffer_ms = 1000.0 * detail::UnitClock::buffer_samples / detail::UnitClock::sample_rate;

// Passes the player through and notes the unit where the probe tone first
// sounds.
struct Probe final : SoundSource {
  explicit Probe(Speaker& s) : speaker(s) {}
  uint16_t advance_unit(uint64_t unit) override {
    const uint16_t d = speaker.advance_unit(unit);
    if (d == probe_divisor && armed.load(std::memory_order_acquire)) {
      armed.store(false, std::memory_order_relaxed);
      sounded_unit.store(unit, std::memory_order_relaxed);
      sounded.store(true, std::memory_order_release);
    }
    return d;
  }
  Speaker& speaker;
  std::atomic<bool> armed{false};
  std::atomic<bool> sounded{false};
  std::atomic<uint64_t> sounded_unit{0};
};

struct Stats {
  std::vector<double> ms;
  void print(const char* what) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("%-52s mean %6.2f ms  median %6.2f  min %6.2f  max %6.2f  (n=%zu)\n", what,
                sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
  }
};

// A tone's way to the device: to the callback that renders its first unit,
// and on to its first sample's place in what the device plays.
struct Latency {
  Stats to_callback;
  Stats at_device;
};

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class ToneLatency {
 public:
  explicit ToneLatency(SdlPlatform& platform)
      : platform_(platform), console_(platform), speaker_(console_), probe_(speaker_), clock_(platform.unit_clock()) {
    platform_.attach_sound(&probe_);
  }

  // (a) The player idle, the call from outside any wait.
  void from_idle_player(std::chrono::microseconds jitter) {
    leave_player_idle();
    std::this_thread::sleep_for(jitter);
    heard(ask(), idle_);
  }

  // (b) The call right after a wait on the clock ends.
  void as_a_pause_ends() {
    leave_player_idle();
    // The first wait catches up with the sound, which went on while this
    // thread slept; the second runs the clock ahead as the drills' waits do.
    platform_.wait_tick_change();
    platform_.wait_tick_change();
    const double ahead = static_cast<double>(platform_.now_unit()) - clock_.last_render().end_unit;
    lead_.ms.push_back(ahead * unit_seconds * 1000.0);
    heard(ask(), after_wait_);
  }

  // (c) From the stopped player: two tick boundaries after idle it stops.
  void from_stopped_player(std::chrono::microseconds jitter) {
    leave_player_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(120) + jitter);
    heard(ask(), stopped_);
  }

  // (d) From the device closed after the player stopped.
  void from_closed_device() {
    std::this_thread::sleep_for(detail::UnitClock::idle_close + std::chrono::milliseconds(500));
    heard(ask(), closed_);
  }

  void print() {
    std::printf("(a) the player idle, tone() from outside a wait:\n");
    idle_.to_callback.print("  tone() to the callback rendering it");
    idle_.at_device.print("  tone() to its first sample at the device");
    std::printf("(b) tone() as a pause ends (the program's clock ahead of the sound):\n");
    lead_.print("  the clock ahead of the samples rendered");
    after_wait_.to_callback.print("  tone() to the callback rendering it");
    after_wait_.at_device.print("  tone() to its first sample at the device");
    std::printf("(c) from the stopped player (waits for a tick boundary):\n");
    stopped_.at_device.print("  tone() to its first sample at the device");
    std::printf("(d) from the closed device (stopped for %lld s):\n",
                static_cast<long long>(detail::UnitClock::idle_close.count()));
    closed_.at_device.print("  tone() to its first sample at the device");
  }

 private:
  // Leaves the player idle: a short tone that has ended.
  void leave_player_idle() {
    speaker_.tone(3000, 0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

  clock_type::time_point ask() {
    probe_.sounded.store(false);
    probe_.armed.store(true, std::memory_order_release);
    const auto asked = clock_type::now();
    speaker_.tone(probe_frequency, 1);
    return asked;
  }

  // When the probe's first unit plays: the callback that rendered its first
  // sample returned at mark.at; its buffer plays one buffer later.
  void heard(clock_type::time_point asked, Latency& to) {
    while (!probe_.sounded.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto unit = static_cast<double>(probe_.sounded_unit.load(std::memory_order_relaxed));
    detail::UnitClock::RenderMark mark;
    while ((mark = clock_.last_render()).end_unit <= unit) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double in_buffer = (unit - mark.start_unit) * unit_seconds * 1000.0;
    to.to_callback.ms.push_back(ms_between(asked, mark.at));
    to.at_device.ms.push_back(ms_between(asked, mark.at) + in_buffer + buffer_ms);
  }

  SdlPlatform& platform_;
  Console console_;
  Speaker speaker_;
  Probe probe_;
  const detail::UnitClock& clock_;
  Latency idle_, after_wait_, stopped_, closed_;
  Stats lead_;
};

}  // namespace

int main() {
  auto platform = SdlPlatform::open("tone_latency");
  if (!platform) return 1;
  if (!platform->has_audio()) {
    std::fprintf(stderr, "tone_latency: no audio device (try SDL_AUDIODRIVER=disk)\n");
    return 1;
  }
  ToneLatency bench(*platform);
  // (a), (b) and (c) take turns, with the call at a random place in the
  // device's buffer and in the tick.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> buffer_jitter_us(0, 11000);
  std::uniform_int_distribution<int> tick_jitter_us(0, 56000);
  for (int trial = 0; trial < 150; ++trial) {
    switch (trial % 3) {
      case 0:
        bench.from_idle_player(std::chrono::microseconds(buffer_jitter_us(random)));
        break;
      case 1:
        bench.as_a_pause_ends();
        break;
      case 2:
        bench.from_stopped_player(std::chrono::microseconds(tick_jitter_us(random)));
        break;
    }
    // Long enough for the player to stop (two tick boundaries after idle).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (int trial = 0; trial < 5; ++trial) bench.from_closed_device();
  bench.print();
  platform->finish();
  return 0;
}
