// The weekday drill's frame as draw strings: the nine frame strings and the
// seven boxes on a freshly cleared light-grey screen, and the fill of the
// main area (about 240,000 pixels) alone.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/draw.h"

namespace {

constexpr std::array<std::string_view, 9> frame_strings = {
    "bm1,1 c15 d30 r30 u30 l30 bm2,2 c7 d28 r28 u28 l28 bm3,3 p4,7",
    "bm34,1 c15 d30 r570 u30 l570 bm35,2 c7 d28 r568 u28 l568 bm36,5 p4,7",
    "bm607,1 c15 d30 r30 u30 l30  bm608,2 c7 d28 r28 u 28 l28 bm 609,3 p4,7",
    "bm 1,34 c15 d30 r636 u30 l636 bm 2,35 p7,15",
    "bm 1,67 c15 d379 r636 u379 l636 bm 2,68 c4 d377 r634 u377 l634 bm 3,69 p7,4",
    "bm1,449 c15 d30 r30 u30 l30 bm2,450 c7 d28 r28 u28 l28 bm3,451 p8,7",
    "bm34,449 c15 d30 r570 u30 l570 bm35,450 c7 d28 r568 u28 l568 bm36,451 p4,7",
    "bm607,449 c15 d30 r30 u30 l30  bm608,450 c7 d28 r28 u 28 l28 bm 609,451 p8,7",
    "bm35,100 c15 d324 c8 r402 u324 c15 l402 bm36,101 c15 d322 c8 r400 u322 c15 l400 d322 c8 r398",
};

const std::string box_template =
    "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30f1 r142 c15 d28 l142 c8 u28";

void dayquiz_frame(benchmark::State& state) {
  drills::VirtualPlatform platform;
  drills::Console console(platform);
  console.screen_graphics();
  console.set_color(14, 7);
  std::vector<std::string> boxes;
  for (int top : {101, 150, 198, 246, 295, 344, 392}) {
    boxes.push_back("bm460," + std::to_string(top) + " x" + drills::variable_reference(box_template));
  }
  for (auto _ : state) {
    console.clear_screen();
    for (std::string_view s : frame_strings) drills::draw(console, s);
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
