// The audio callback's work: one second of sound rendered in 512-sample
// buffers through the unit clock, with the real speaker playing tunes and
// tones (the player advanced at every unit boundary, the square wave
// synthesised). About a second of sound per iteration: the time per
// iteration over that second is the share of one core.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <array>
#include <vector>

#include "platform/sdl/unit_clock.h"
#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/speaker.h"

namespace {

using namespace drills;

// Other work on the machine only ever slows a run down: with repetitions,
// the fastest is the figure to compare.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr int rate = 48000;
constexpr int buffer = 512;

void render_second(benchmark::State& state, bool sounding) {
  VirtualPlatform host;  // only to build the services; the clock here is ours
  Console console(host);
  Speaker speaker(console);
  detail::UnitClock clock;  // no device: render() is called here as the callback would be
  clock.attach(&speaker);
  std::array<int16_t, buffer> samples{};
  for (auto _ : state) {
    // Four fifths of the second sounding: the success tune four times, in
    // background mode so nothing here waits, and the queue never fills.
    if (sounding) {
      for (int i = 0; i < 4; ++i) speaker.play("MBO4T255L64MLB-BB-BAGAG.>EGG>EGG");
    }
    for (int i = 0; i < rate / buffer; ++i) {
      clock.render(samples);
      benchmark::DoNotOptimize(samples.data());
    }
  }
  clock.attach(nullptr);
  // Seconds of sound rendered per second of CPU: 100 / this is the share
  // of one core in per cent.
  const double sound_seconds = static_cast<double>(state.iterations()) * buffer * (rate / buffer) / rate;
  state.counters["x_realtime"] = benchmark::Counter(sound_seconds, benchmark::Counter::kIsRate);
}

void BM_callback_second_sounding(benchmark::State& state) { render_second(state, true); }
void BM_callback_second_silent(benchmark::State& state) { render_second(state, false); }
BENCHMARK(BM_callback_second_sounding)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_callback_second_silent)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
