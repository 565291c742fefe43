#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sdl/frame_convert.h"
#include "platform/sdl/key_map.h"

namespace drills {

namespace {

// During long output the screen is shown at most this often (60 a second).
constexpr auto frame_interval = std::chrono::milliseconds(16);
// A key wait wakes for events (SIGINT comes as one); this only bounds it.
constexpr int key_wait_slice_ms = 1000;
// The window that Alt+Enter gives: two screen pixels a picture pixel.
constexpr int window_scale = 2;

// SIGINT sets the stop request. The handler only sets the flag and posts
// the semaphore (both safe in a signal handler); a watcher thread then posts
// an SDL_QUIT event, which wakes a key wait at once.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
sem_t sigint_posted;
std::atomic<bool> watcher_quit{false};
// On the heap and never destroyed at exit: when the X connection breaks,
// Xlib calls exit() from inside SDL, and a joinable std::thread among the
// static objects would then end the process in std::terminate.
std::thread* sigint_watcher = nullptr;
struct sigaction previous_sigint {};

extern "C" void on_sigint(int) {
  interrupted.store(true, std::memory_order_relaxed);
  sem_post(&sigint_posted);
}

void watch_sigint() {
  for (;;) {
    while (sem_wait(&sigint_posted) != 0 && errno == EINTR) {
    }
    if (watcher_quit.load()) return;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
}

void install_sigint() {
  sem_init(&sigint_posted, 0, 0);
  interrupted = false;
  watcher_quit = false;
  sigint_watcher = new std::thread(watch_sigint);
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_sigint);
}

void restore_sigint() {
  sigaction(SIGINT, &previous_sigint, nullptr);
  watcher_quit = true;
  sem_post(&sigint_posted);
  sigint_watcher->join();
  delete std::exchange(sigint_watcher, nullptr);
  sem_destroy(&sigint_posted);
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Starts SDL's video on a real display. Left to itself SDL falls back to its
// offscreen driver when there is none, and the program would run unseen; so
// unless SDL_VIDEODRIVER names a driver, only the display systems that are
// there are tried. On failure, returns the cause for the user.
std::optional<std::string> init_video() {
  if (env("SDL_VIDEODRIVER")) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return std::nullopt;
    return std::string(SDL_GetError());
  }
  const char* display = env("DISPLAY");
  const char* wayland = env("WAYLAND_DISPLAY");
  std::string cause = "no display (DISPLAY is not set)";
  std::vector<const char*> drivers;
  if (display) drivers.push_back("x11");
  if (wayland) drivers.push_back("wayland");
  drivers.push_back("KMSDRM");  // the console's own screen, without a window system
  for (const char* driver : drivers) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return std::nullopt;
    if (std::strcmp(driver, "x11") == 0) {
      cause = std::string("the display ") + display + " cannot be opened (" + SDL_GetError() + ")";
    } else if (std::strcmp(driver, "wayland") == 0 && !display) {
      cause = std::string("the display ") + wayland + " cannot be opened (" + SDL_GetError() + ")";
    }
  }
  return cause;
}

// The picture fitted into the output: the largest whole scale that fits,
// else the largest fractional one, aspect kept, centred on black.
SDL_Rect fit(int out_w, int out_h, int w, int h) {
  const int whole = std::min(out_w / w, out_h / h);
  int dw, dh;
  if (whole >= 1) {
    dw = w * whole;
    dh = h * whole;
  } else {
    const double f = std::min(static_cast<double>(out_w) / w, static_cast<double>(out_h) / h);
    dw = std::max(1, static_cast<int>(w * f));
    dh = std::max(1, static_cast<int>(h * f));
  }
  return {(out_w - dw) / 2, (out_h - dh) / 2, dw, dh};
}

}  // namespace

std::unique_ptr<SdlPlatform> SdlPlatform::open(const char* title) {
  // Our own SIGINT handler sets the stop request; SDL's would turn it into
  // SDL_QUIT only when events are pumped.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::unique_ptr<SdlPlatform> p(new SdlPlatform(title));
  if (!p->open_window()) return nullptr;
  p->open_audio();
  install_sigint();
  return p;
}

SdlPlatform::SdlPlatform(const char* title) : title_(title) {}

SdlPlatform::~SdlPlatform() { finish(); }

bool SdlPlatform::open_window() {
  auto fail = [this](const std::string& cause) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", title_, cause.c_str());
    SDL_Quit();
    finished_ = true;
    return false;
  };
  if (auto cause = init_video()) return fail(*cause);
  window_ = SDL_CreateWindow(title_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screen_width * window_scale,
                             graphics_height * window_scale, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE);
  if (!window_) return fail(SDL_GetError());
  // The software renderer, drawing straight into the window's own
  // framebuffer (not through an OpenGL texture, which would load a GL
  // driver for nothing): where the default renderer falls back to software
  // OpenGL, this one shows the first frame in a third of the time with a
  // seventh of the memory (bench/sdl), and a 640x480 picture needs nothing
  // faster.
  // SDL_RENDER_DRIVER still picks another.
  // (Only X11 has such a framebuffer of its own; elsewhere SDL provides one.)
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) return fail(SDL_GetError());
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen_width,
                               graphics_height);
  if (!texture_) return fail(SDL_GetError());
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

// The unit clock opens the device, and says so where there is none.
void SdlPlatform::open_audio() { clock_.start(title_); }

// ---- display ----

void SdlPlatform::present(const Frame& frame) {
  if (finished_) return;
  const int height = std::clamp(frame.height, 1, graphics_height);
  if (frame.pixels.size() < static_cast<size_t>(height) * screen_width) return;
  const SDL_Rect area{0, 0, screen_width, height};
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, &area, &pixels, &pitch) == 0) {
    detail::convert_frame(frame.pixels.data(), height, detail::argb_palette(frame.palette), pixels, pitch);
    SDL_UnlockTexture(texture_);
  }
  shown_height_ = height;
  show_texture();
  last_present_ = std::chrono::steady_clock::now();
#ifdef DRILLS_SDL_TRACE
  if (!traced_first_present_) {
    traced_first_present_ = true;
    if (const char* fd = std::getenv("DRILLS_FIRST_PRESENT_FD")) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      char line[40];
      const int n = std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
      (void)!write(std::atoi(fd), line, static_cast<size_t>(n));
    }
  }
#endif
  pump_events();
}

void SdlPlatform::show_texture() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (shown_height_ > 0) {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    const SDL_Rect src{0, 0, screen_width, shown_height_};
    const SDL_Rect dst = fit(out_w, out_h, screen_width, shown_height_);
    SDL_RenderCopy(renderer_, texture_, &src, &dst);
  }
  SDL_RenderPresent(renderer_);
}

bool SdlPlatform::frame_due() { return std::chrono::steady_clock::now() - last_present_ >= frame_interval; }

void SdlPlatform::toggle_window() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (full) {
    SDL_SetWindowFullscreen(window_, 0);
    const int h = shown_height_ > 0 ? shown_height_ : graphics_height;
    SDL_SetWindowSize(window_, screen_width * window_scale, h * window_scale);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowCursor(SDL_ENABLE);
  } else {
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(SDL_DISABLE);
  }
  show_texture();
}

// ---- events and keys ----

void SdlPlatform::pump_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(event);
}

void SdlPlatform::handle_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      stop_ = true;
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          stop_ = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          show_texture();
          break;
      }
      break;
    case SDL_TEXTINPUT:
      for (char c : detail::map_text(event.text.text)) keys_.push_back(static_cast<uint8_t>(c));
      break;
    case SDL_KEYDOWN: {
      const auto r = detail::map_key_down(event.key.keysym.sym, event.key.keysym.mod, event.key.repeat != 0);
      switch (r.action) {
        case detail::KeyAction::nothing:
          break;
        case detail::KeyAction::code:
          keys_.push_back(r.code);
          break;
        case detail::KeyAction::stop:
          stop_ = true;
          break;
        case detail::KeyAction::toggle_window:
          toggle_window();
          break;
      }
      break;
    }
  }
}

bool SdlPlatform::stop_requested() {
  if (interrupted.load(std::memory_order_relaxed)) stop_ = true;
  return stop_;
}

KeyEvent SdlPlatform::wait_key() {
  pump_events();
  detail::KeyWaitRest rest(clock_);  // blocked on a key in silence, the clock may rest
  for (;;) {
    if (stop_requested() || finished_) return {true, 0};
    if (!keys_.empty()) {
      const uint8_t code = keys_.front();
      keys_.pop_front();
      return {false, code};
    }
    SDL_Event event;
    rest.begin();
    if (SDL_WaitEventTimeout(&event, key_wait_slice_ms)) {
      handle_event(event);
      pump_events();
    }
  }
}

void SdlPlatform::discard_keys() {
  pump_events();
  keys_.clear();
}

// ---- clock and sound ----

// The clock advances the player unit by unit while the program waits; the
// window is served between the slices of a wait.
void SdlPlatform::wait_tick_change() {
  clock_.wait_for_unit((clock_.now() / units_per_tick + 1) * units_per_tick, [this] {
    if (!finished_) pump_events();
  });
}

void SdlPlatform::wait_sound(const std::function<bool()>& done) {
  clock_.wait_until(done, [this] {
    if (!finished_) pump_events();
  });
}

// ---- the end ----

void SdlPlatform::report_error(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  if (!isatty(STDERR_FILENO) && !finished_) {
    // The error line is plain ASCII ("Error 5 at pgm-ctr: 12").
    const std::string text(line);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title_, text.c_str(), window_);
  }
}

void SdlPlatform::finish() {
  if (finished_) return;
  finished_ = true;
  clock_.stop();  // plays out the sound, closes the device
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  restore_sigint();
  SDL_Quit();
}

}  // namespace drills
