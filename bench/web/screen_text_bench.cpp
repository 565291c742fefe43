// What the page's screen-reader text costs the web platform: a present of
// a screen full of text (dayquiz's first screen holds about 600 printed
// cells), and the screen's lines at a key wait.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/web/screen_text.h"

namespace {

// 20 rows of 40 printed cells, over a frame whose cells are patterned like
// glyphs.
struct Screen {
  std::vector<uint8_t> pixels =
      std::vector<uint8_t>(static_cast<size_t>(drills::screen_width) * drills::graphics_height);
  drills::detail::ScreenText text;

  Screen() {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 640) % 3 == 0 ? 14 : 7);
    const std::string line(40, 'A');
    for (int row = 5; row < 25; ++row) text.printed(row, 7, line);
    text.presented(frame());
  }
  drills::Frame frame() const { return {pixels, drills::graphics_height, drills::default_palette}; }
};

// Each present compares every seen cell with what it showed.
void present_with_text(benchmark::State& state) {
  Screen screen;
  const drills::Frame frame = screen.frame();
  for (auto _ : state) {
    screen.text.presented(frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(present_with_text);

// A reprinted line (a marked question) is kept again at the next present.
void reprint_and_present(benchmark::State& state) {
  Screen screen;
  const drills::Frame frame = screen.frame();
  const std::string line(40, 'B');
  for (auto _ : state) {
    screen.text.printed(9, 7, line);
    screen.text.presented(frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(reprint_and_present);

// The lines the page gets at a key wait.
void lines_at_key_wait(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) benchmark::DoNotOptimize(screen.text.lines());
}
BENCHMARK(lines_at_key_wait);

}  // namespace
