// The weekday drill's frame as draw strings: the nine frame strings and the
// seven boxes on a freshly cleared light-grey screen, and the fill of the
// main area (about 240,000 pixels) alone. Then the fills that test the
// fill's work budget, with the steps per second it counts on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dayquiz/frame.h"
#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/draw.h"

namespace {

void dayquiz_frame(benchmark::State& state) {
  drills::VirtualPlatform platform;
  drills::Console console(platform);
  console.screen_graphics();
  console.set_color(14, 7);
  const std::string box_template =
      std::string(drills::dayquiz::box_template_first) + std::string(drills::dayquiz::box_template_second);
  std::vector<std::string> boxes;
  for (std::string_view prefix : drills::dayquiz::box_prefixes) {
    boxes.push_back(std::string(prefix) + console.variables().reference(box_template));
  }
  for (auto _ : state) {
    console.clear_screen();
    for (std::string_view s : drills::dayquiz::frame_strings) drills::draw(console, s);
    for (const std::string& s : boxes) drills::draw(console, s);
    benchmark::DoNotOptimize(console.surface().data());
  }
}
BENCHMARK(dayquiz_frame)->Unit(benchmark::kMicrosecond);

void main_area_fill(benchmark::State& state) {
  drills::VirtualPlatform platform;
  drills::Console console(platform);
  console.screen_graphics();
  drills::draw(console, "bm 1,67 c15 d379 r636 u379 l636 bm 2,68 c4 d377 r634 u377 l634");
  const std::vector<uint8_t> outline(console.surface().begin(), console.surface().end());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(outline.begin(), outline.end(), console.surface().begin());
    state.ResumeTiming();
    drills::draw(console, "bm 3,69 p7,4");
  }
  state.SetItemsProcessed(state.iterations() * 633 * 376);
}
BENCHMARK(main_area_fill)->Unit(benchmark::kMicrosecond);

// Fills on a bare surface with the work they counted, as steps per second.
template <typename Setup>
void fill_steps(benchmark::State& state, Setup setup, int x, int y, uint8_t f, uint8_t b) {
  std::vector<uint8_t> surface(static_cast<size_t>(drills::screen_width) * drills::graphics_height);
  const drills::GraphicsWindow window;
  uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup(surface);
    state.ResumeTiming();
    const drills::detail::FillResult result = drills::detail::fill(surface, window, x, y, f, b);
    steps += result.steps;
    state.counters["stopped"] = result.outcome != drills::detail::FillOutcome::done;
  }
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void set(std::vector<uint8_t>& surface, int x, int y, uint8_t c) {
  surface[static_cast<size_t>(y) * drills::screen_width + x] = c;
}

// f = 0 past one-pixel islands two rows apart at the foot of the screen:
// each island doubles the runs below it. It must end, not be stopped.
void zero_fill_past_islands(benchmark::State& state) {
  const int islands = static_cast<int>(state.range(0));
  fill_steps(
      state,
      [islands](std::vector<uint8_t>& s) {
        std::fill(s.begin(), s.end(), uint8_t{7});
        for (int k = 0; k < islands; ++k) set(s, 320, drills::graphics_height - 2 * islands + 2 * k, 15);
      },
      0, drills::graphics_height - 2 * islands - 2, 0, 15);
}
BENCHMARK(zero_fill_past_islands)->Arg(16)->Arg(20)->Arg(22)->Unit(benchmark::kMillisecond);

// f = 0 on a grid of dots, a fill that never ends: the time until its
// budget stops it.
void runaway_zero_fill(benchmark::State& state) {
  fill_steps(
      state,
      [](std::vector<uint8_t>& s) {
        for (int y = 0; y < drills::graphics_height; ++y) {
          for (int x = 0; x < drills::screen_width; ++x) set(s, x, y, y % 2 == 1 && x % 2 == 0 ? 15 : 9);
        }
      },
      1, 0, 0, 15);
}
BENCHMARK(runaway_zero_fill)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
