// One frame to the screen, by the ways it could be done:
// - the palette conversion alone (the floor);
// - SDL's software renderer copying a 640x480 texture scaled 2x into a
//   1280x960 window: ARGB8888 (the former way), and in the window's own
//   format;
// - our scaler writing the frame straight into the window's framebuffer:
//   whole-number 2x (1280x1024 screen) beside sharp bilinear to 1024x768
//   (the screen that gets it) and, as the heaviest cases of the scaler, to
//   1440x1080 and 2880x2160, for dayquiz's question screen and a worst case;
// - SdlPlatform::present of a whole changed frame, of one changed text
//   cell, and of an unchanged frame.
// Run under a display (run.sh starts Xvfb), or with SDL_VIDEODRIVER=offscreen.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/sdl/frame_convert.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/window_layout.h"
#include "platform/virtual/virtual_platform.h"

namespace {

using namespace drills;

// Other work on the machine only ever slows a run down: with repetitions,
// the fastest is the figure to compare.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The frames drawn: dayquiz's question screen as it waits for the first
// answer (argument 0), and a worst case whose colour changes every few
// pixels across and on every row (argument 1).
std::vector<uint8_t> question_screen() {
  VirtualPlatform platform;
  std::vector<uint8_t> shot;
  platform.on_key_wait = [&](const Frame& f) {
    if (shot.empty()) shot.assign(f.pixels.begin(), f.pixels.end());
  };
  run_program<dayquiz::Dayquiz>(platform);
  return shot;
}

std::vector<uint8_t> busy_frame() {
  std::vector<uint8_t> px(static_cast<size_t>(screen_width) * graphics_height);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 5 * 7 / 13) % 16);
  return px;
}

std::vector<uint8_t> test_frame(int64_t which = 0) { return which == 0 ? question_screen() : busy_frame(); }

// The 16 colours as ARGB8888, for the ways that do not draw in the
// window's own format.
std::array<uint32_t, 16> argb_palette(const std::array<uint8_t, 16>& palette) {
  std::array<uint32_t, 16> lut;
  for (size_t i = 0; i < lut.size(); ++i) {
    const Rgb c = ega_rgb(palette[i]);
    lut[i] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  }
  return lut;
}

// The palette conversion alone, unscaled; `pitch` is the byte distance
// between rows of `out`.
void convert_frame(const uint8_t* in, int height, const std::array<uint32_t, 16>& lut, void* out, int pitch) {
  for (int y = 0; y < height; ++y, in += screen_width) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + y * pitch);
    for (int x = 0; x < screen_width; ++x) row[x] = lut[in[x] & 15];
  }
}

std::array<uint8_t, 16> grey_palette() {
  std::array<uint8_t, 16> palette = default_palette;
  palette[0] = 7;
  return palette;
}

void BM_convert_floor(benchmark::State& state) {
  const auto px = test_frame();
  std::vector<uint32_t> out(px.size());
  for (auto _ : state) {
    convert_frame(px.data(), graphics_height, argb_palette(grey_palette()), out.data(), screen_width * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_convert_floor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// SDL's renderer: convert into a streaming texture, copy it scaled 2x,
// present. Argument: 0 ARGB8888, 1 the window's own format.
void BM_renderer_copy_2x(benchmark::State& state) {
  const auto px = test_frame();
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1280, 960, 0);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer) {
    state.SkipWithError("no window");
    SDL_Quit();
    return;
  }
  const Uint32 format =
      state.range(0) == 0 ? static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888) : SDL_GetWindowPixelFormat(window);
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, screen_width, graphics_height);
  SDL_PixelFormat* f = SDL_AllocFormat(format);
  std::array<uint32_t, 16> lut;
  for (size_t i = 0; i < 16; ++i) {
    const Rgb c = ega_rgb(grey_palette()[i]);
    lut[i] = SDL_MapRGB(f, c.r, c.g, c.b);
  }
  const SDL_Rect dst{0, 0, 1280, 960};
  for (auto _ : state) {
    void* pixels;
    int pitch;
    SDL_LockTexture(texture, nullptr, &pixels, &pitch);
    convert_frame(px.data(), graphics_height, lut, pixels, pitch);
    SDL_UnlockTexture(texture);
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
    SDL_RenderPresent(renderer);
  }
  SDL_FreeFormat(f);
  SDL_Quit();
}
BENCHMARK(BM_renderer_copy_2x)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// Our scaler into memory laid out as a window surface of the screen's size.
// Arguments: the screen's width and height.
void BM_scaler_whole_frame(benchmark::State& state) {
  const auto px = test_frame(state.range(2));
  const detail::Size screen{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  const auto layout = detail::picture_layout(screen, {screen_width, graphics_height});
  detail::FrameScaler scaler;
  scaler.configure(layout, graphics_height);
  std::vector<uint32_t> out(static_cast<size_t>(screen.w) * screen.h);
  const auto lut = argb_palette(grey_palette());
  for (auto _ : state) {
    scaler.draw(px.data(), lut, {0, 0, screen_width, graphics_height}, out.data(), screen.w * 4);
    benchmark::ClobberMemory();
  }
  state.counters["out_Mpx"] = static_cast<double>(layout.rect.w) * layout.rect.h / 1e6;
  state.SetLabel((layout.whole_scale ? "whole " + std::to_string(layout.whole_scale) + "x" : "sharp bilinear") +
                 (state.range(2) == 0 ? ", question screen" : ", worst case"));
}
BENCHMARK(BM_scaler_whole_frame)
    ->ArgsProduct({{1280}, {1024}, {0, 1}})
    ->ArgsProduct({{1024}, {768}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->ArgsProduct({{2560}, {1440}, {0}})
    ->ArgsProduct({{3840}, {2160}, {0}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

// The platform's present, in its full-screen window on the display, of the
// question screen. Argument: 0 the background colour changes (the whole
// picture redrawn, as at each of sumquiz's questions), 1 one text cell
// changes, 2 the same frame again.
void BM_present(benchmark::State& state) {
  const auto a = test_frame();
  auto b = a;
  if (state.range(0) == 1) {
    for (int y = 0; y < 16; ++y) std::fill_n(b.begin() + (100 + y) * screen_width + 320, 8, uint8_t{14});
  }
  auto platform = SdlPlatform::open("bench");
  if (!platform) {
    state.SkipWithError("no window");
    return;
  }
  auto other = grey_palette();
  if (state.range(0) == 0) other[0] = 5;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (state.range(0) == 2) {
      platform->present(Frame{a, graphics_height, grey_palette()});
    } else {
      platform->present(Frame{flip ? a : b, graphics_height, flip ? grey_palette() : other});
    }
  }
  platform->finish();
}
BENCHMARK(BM_present)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
