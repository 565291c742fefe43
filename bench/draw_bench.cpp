// The weekday drill's frame as draw strings: the nine frame strings and the
// seven boxes on a freshly cleared light-grey screen, and the fill of the
// main area (about 240,000 pixels) alone.
#include <benchmark/benchmark.h>

#include <array>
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

}  // namespace
