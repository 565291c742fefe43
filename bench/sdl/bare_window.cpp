// The yardstick of the SDL platform's start-up, memory and idle CPU: a bare
// SDL2 window that shows one 640x480 frame and waits for keys. Renderer as
// the platform's (software, into the window's framebuffer), or with
// --default-renderer SDL's default one. Writes the time of its first
// present to the file descriptor in DRILLS_FIRST_PRESENT_FD.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
  const bool default_renderer = argc > 1 && std::strcmp(argv[1], "--default-renderer") == 0;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960,
                                        SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  if (!default_renderer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, default_renderer ? 0 : SDL_RENDERER_SOFTWARE);
  if (!renderer) return 1;
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
  void* pixels;
  int pitch;
  SDL_LockTexture(texture, nullptr, &pixels, &pitch);
  for (int y = 0; y < 480; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(pixels) + y * pitch);
    for (int x = 0; x < 640; ++x) row[x] = 0xFFAAAAAA;
  }
  SDL_UnlockTexture(texture);
  SDL_RenderClear(renderer);
  SDL_Rect dst{0, 32, 1280, 960};
  SDL_RenderCopy(renderer, texture, nullptr, &dst);
  SDL_RenderPresent(renderer);
  if (const char* fd = std::getenv("DRILLS_FIRST_PRESENT_FD")) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[40];
    const int n = std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
    (void)!write(std::atoi(fd), line, static_cast<size_t>(n));
  }
  for (;;) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 1000) && (e.type == SDL_QUIT || e.type == SDL_KEYDOWN)) break;
  }
  SDL_Quit();
  return 0;
}
