// Latency from a tone call to its first sample, on the real SDL platform and
// audio device (run.sh uses SDL's disk driver, whose callback keeps the same
// 512-sample rhythm as a sound card's). Measured: from speaker.tone() to the
// audio callback's advance into the tone's first unit. Added: the tone's
// place inside that callback's buffer, and one buffer more that the device
// holds before it plays what the callback wrote.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "platform/sdl/sdl_platform.h"
#include "platform/square_wave.h"
#include "services/console.h"
#include "services/speaker.h"

namespace {

using namespace drills;
using clock_type = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr int buffer = 512;
constexpr uint16_t probe_divisor = 1193;  // tone(1000, ...)

// Passes the player through and notes when the probe tone first sounds.
struct Probe final : SoundSource {
  explicit Probe(Speaker& s) : speaker(s) {}
  uint16_t advance_unit(uint64_t unit) override {
    const uint16_t d = speaker.advance_unit(unit);
    if (d == probe_divisor && armed.load(std::memory_order_acquire)) {
      armed.store(false, std::memory_order_relaxed);
      sounded_at = clock_type::now();
      sounded_unit = unit;
      sounded.store(true, std::memory_order_release);
    }
    return d;
  }
  Speaker& speaker;
  std::atomic<bool> armed{false};
  std::atomic<bool> sounded{false};
  clock_type::time_point sounded_at;
  uint64_t sounded_unit = 0;
};

struct Stats {
  std::vector<double> ms;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("%-46s mean %6.2f ms  median %6.2f  max %6.2f  (n=%zu)\n", what, sum / static_cast<double>(ms.size()),
                ms[ms.size() / 2], ms.back(), ms.size());
  }
};

}  // namespace

int main() {
  auto platform = SdlPlatform::open("tone_latency");
  if (!platform) return 1;
  if (!platform->has_audio()) {
    std::fprintf(stderr, "tone_latency: no audio device (try SDL_AUDIODRIVER=disk)\n");
    return 1;
  }
  Console console(*platform);
  Speaker speaker(console);
  Probe probe(speaker);
  platform->attach_sound(&probe);
  const UnitSampler grid(rate);

  // A random wait before each call, so the calls fall at every point of the
  // callback's 10.7 ms rhythm, and from stopped at every point of a tick.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> buffer_jitter_us(0, 11000);
  std::uniform_int_distribution<int> tick_jitter_us(0, 56000);
  Stats pickup, place, device_idle, device_stopped;
  for (int trial = 0; trial < 100; ++trial) {
    const bool from_stopped = trial % 2 == 1;
    if (!from_stopped) {
      // A short tone first, so the player is idle (running, queue empty)
      // when the probe comes, as between the notes of a program.
      speaker.tone(3000, 0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(from_stopped ? tick_jitter_us(random) : buffer_jitter_us(random)));
    probe.sounded.store(false);
    probe.armed.store(true, std::memory_order_release);
    const auto asked = clock_type::now();
    speaker.tone(1000, 1);
    while (!probe.sounded.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double to_callback = std::chrono::duration<double, std::milli>(probe.sounded_at - asked).count();
    const double in_buffer = static_cast<double>(grid.unit_start(probe.sounded_unit) % buffer) * 1000.0 / rate;
    const double at_device = to_callback + in_buffer + buffer * 1000.0 / rate;
    if (from_stopped) {
      device_stopped.ms.push_back(at_device);
    } else {
      pickup.ms.push_back(to_callback);
      place.ms.push_back(in_buffer);
      device_idle.ms.push_back(at_device);
    }
    // Long enough for the player to stop (two tick boundaries after idle).
    std::this_thread::sleep_for(std::chrono::milliseconds(from_stopped ? 60 : 200));
  }
  pickup.print("tone() to the callback (player idle)");
  place.print("its first sample's place in the buffer");
  device_idle.print("tone() to first sample at device (player idle)");
  device_stopped.print("the same from stopped (waits for a tick boundary)");
  platform->finish();
  return 0;
}
