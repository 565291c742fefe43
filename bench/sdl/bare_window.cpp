// The yardstick of the SDL platform's figures: a bare SDL2 window that
// shows a 640x480 frame scaled to 1280x960 through SDL's software renderer
// and waits for keys. Writes the time of its first present to the file
// descriptor in DRILLS_FIRST_PRESENT_FD. Ends on SDL_QUIT (SIGINT, SIGTERM,
// a closed window).
//
//   sdl_bare_window [--windowed] [--default-renderer] [--react none|frame|reward]
//
// --windowed: a plain 1280x960 window instead of full screen (desktop).
// --react: what a key does. none: nothing (keys read and dropped); frame:
// one changed frame; reward: 62 changed frames 110 ms apart, as many as a
// reward sequence of dayquiz shows, over its 6.8 s.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int window_w = 1280, window_h = 960;

void present(Uint32 colour) {
  void* pixels;
  int pitch;
  SDL_LockTexture(texture, nullptr, &pixels, &pitch);
  for (int y = 0; y < 480; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(pixels) + y * pitch);
    for (int x = 0; x < 640; ++x) row[x] = colour;
  }
  SDL_UnlockTexture(texture);
  SDL_RenderClear(renderer);
  SDL_Rect dst{(window_w - 1280) / 2, (window_h - 960) / 2, 1280, 960};
  SDL_RenderCopy(renderer, texture, nullptr, &dst);
  SDL_RenderPresent(renderer);
}

}  // namespace

int main(int argc, char** argv) {
  bool default_renderer = false, windowed = false;
  std::string react = "none";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default-renderer") == 0) default_renderer = true;
    if (std::strcmp(argv[i], "--windowed") == 0) windowed = true;
    if (std::strcmp(argv[i], "--react") == 0 && i + 1 < argc) react = argv[++i];
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960,
                                        windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  if (!default_renderer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer = SDL_CreateRenderer(window, -1, default_renderer ? 0 : SDL_RENDERER_SOFTWARE);
  if (!renderer) return 1;
  SDL_GetRendererOutputSize(renderer, &window_w, &window_h);
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
  Uint32 colour = 0xFFAAAAAA;
  present(colour);
  if (const char* fd = std::getenv("DRILLS_FIRST_PRESENT_FD")) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[40];
    const int n = std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
    (void)!write(std::atoi(fd), line, static_cast<size_t>(n));
  }
  for (;;) {
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, 1000)) continue;
    if (e.type == SDL_QUIT) break;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) present(colour);
    if (e.type != SDL_KEYDOWN) continue;
    if (react == "frame") {
      colour ^= 0x00FFFFFF;
      present(colour);
    } else if (react == "reward") {
      for (int i = 0; i < 62; ++i) {
        colour ^= 0x00FFFFFF;
        present(colour);
        SDL_Delay(110);
      }
    }
  }
  SDL_Quit();
  return 0;
}
