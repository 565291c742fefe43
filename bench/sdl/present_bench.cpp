// One frame to the screen: the palette conversion alone (the floor), the
// conversion into the streaming texture with its upload, and the whole
// present (conversion, upload, scaling into the window, showing it).
// Run under a display (run.sh starts Xvfb), or with SDL_VIDEODRIVER=offscreen.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <memory>
#include <vector>

#include "platform/sdl/frame_convert.h"
#include "platform/sdl/sdl_platform.h"

namespace {

using namespace drills;

// Other work on the machine only ever slows a run down: with repetitions,
// the fastest is the figure to compare.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A question screen's worth of colour indices: mostly background, some text.
std::vector<uint8_t> test_frame() {
  std::vector<uint8_t> px(static_cast<size_t>(screen_width) * graphics_height);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7 / 13) % 16);
  return px;
}

void BM_convert_floor(benchmark::State& state) {
  const auto px = test_frame();
  std::vector<uint32_t> out(px.size());
  std::array<uint8_t, 16> palette = default_palette;
  palette[0] = 7;
  for (auto _ : state) {
    detail::convert_frame(px.data(), graphics_height, detail::argb_palette(palette), out.data(), screen_width * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_convert_floor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

struct Screen {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  Screen() {
    SDL_Init(SDL_INIT_VIDEO);
    window = SDL_CreateWindow("bench", 0, 0, 1280, 960, 0);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen_width,
                                graphics_height);
  }
  ~Screen() { SDL_Quit(); }
};

void BM_convert_upload(benchmark::State& state) {
  const auto px = test_frame();
  Screen screen;
  if (!screen.texture) {
    state.SkipWithError("no window");
    return;
  }
  std::array<uint8_t, 16> palette = default_palette;
  palette[0] = 7;
  for (auto _ : state) {
    void* pixels;
    int pitch;
    SDL_LockTexture(screen.texture, nullptr, &pixels, &pitch);
    detail::convert_frame(px.data(), graphics_height, detail::argb_palette(palette), pixels, pitch);
    SDL_UnlockTexture(screen.texture);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_convert_upload)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

void BM_present(benchmark::State& state) {
  const auto px = test_frame();
  auto platform = SdlPlatform::open("bench");
  if (!platform) {
    state.SkipWithError("no window");
    return;
  }
  Frame frame{px, graphics_height};
  for (auto _ : state) platform->present(frame);
  platform->finish();
}
BENCHMARK(BM_present)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
