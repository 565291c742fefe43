// The cost of the sound: rendering one second of audio as the device
// callback does it (target: under 10 ms, 1% of a core), and a whole headless
// dayquiz run with its tunes, clicks and beeps (target: under 30 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/square_wave.h"
#include "platform/virtual/virtual_platform.h"

namespace {

constexpr int rate = 48000;

// The divisors of dayquiz's sounds in turn, a new one every 3 units (the
// click sweeps' pace), silences among them.
struct Changing final : drills::SoundSource {
  static constexpr uint16_t divisors[] = {638, 602,  677,  753,   451,  376,  225, 188,
                                          36,  2008, 1694, 23863, 1590, 1193, 0,   150};
  uint16_t advance_unit(uint64_t unit) override { return divisors[(unit / 3) % std::size(divisors)]; }
};

// One second of audio in the callback's 512-sample buffers: 1 ms here is
// 0.1% of a core.
void render_one_second(benchmark::State& state) {
  Changing source;
  drills::UnitSampler sampler(rate);
  std::vector<int16_t> buffer(512);
  for (auto _ : state) {
    for (int done = 0; done < rate; done += static_cast<int>(buffer.size())) {
      sampler.render(source, buffer);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(render_one_second)->Unit(benchmark::kMillisecond);

// One second of the highest note only: the most edges to smooth.
void render_one_second_highest_note(benchmark::State& state) {
  drills::SquareWave wave(rate);
  std::vector<int16_t> out(rate);
  for (auto _ : state) {
    wave.render(150, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(render_one_second_highest_note)->Unit(benchmark::kMillisecond);

// dayquiz from start to end, every answer right, on the virtual clock: the
// player is advanced through every unit of the run's 9 rewards (2835 click
// tones), 3 success tunes and 4 beeps.
void whole_dayquiz_run_with_sound(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "speaker_bench";
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  size_t tones = 0;
  for (auto _ : state) {
    drills::VirtualPlatform platform;
    platform.script_keys("753124465xx");
    benchmark::DoNotOptimize(drills::run_program<drills::dayquiz::Dayquiz>(platform));
    tones = platform.tones().size();
  }
  state.counters["tones"] = static_cast<double>(tones);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}
BENCHMARK(whole_dayquiz_run_with_sound)->Unit(benchmark::kMillisecond);

}  // namespace
