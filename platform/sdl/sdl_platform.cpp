#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>
#ifdef DRILLS_SDL_X11
#include <X11/Xutil.h>
#endif
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
// A key wait wakes for events (a stop signal comes as one); this only
// bounds it.
constexpr int key_wait_slice_ms = 1000;
// A window manager may frame the window only after it is shown, and say so
// in steps: the window is laid out again this many times at most when the
// frame turns out other than the layout allowed for.
constexpr int window_relayouts = 3;

// ---- signals ----

// SIGINT, SIGTERM (shutdown) and SIGHUP (logout, a closed terminal) set the
// stop request, so the drill ends through its normal stop with its log
// complete. The handler only sets the flag and posts the semaphore (both
// safe in a signal handler); a watcher thread then posts an SDL_QUIT event,
// which wakes a key wait at once.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
sem_t signal_posted;
std::atomic<bool> watcher_quit{false};
// On the heap and never destroyed at exit: when the X connection breaks,
// Xlib calls exit() from inside SDL, and a joinable std::thread among the
// static objects would then end the process in std::terminate.
std::thread* signal_watcher = nullptr;
struct sigaction previous_actions[std::size(stop_signals)];

// SDL shows its error box from a child process it forks. That child would
// outlive a drill killed while the box is up, keeping the drill's window
// (it shares the X connection) and working directory. So a fork made while
// the box is armed sets the child to die with the drill, takes the default
// action for the stop signals, and records its pid, in a page shared with
// the drill, for a stop signal to close the box.
struct BoxChild {
  std::atomic<bool> armed{false};
  std::atomic<bool> stop{false};  // a stop signal came while armed
  std::atomic<pid_t> parent{0};
  std::atomic<pid_t> pid{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free);
BoxChild* box_child = nullptr;

extern "C" void on_stop_signal(int) {
  interrupted.store(true, std::memory_order_relaxed);
  sem_post(&signal_posted);
}

extern "C" void box_child_forked() {
  if (!box_child || !box_child->armed.load()) return;
  for (int s : stop_signals) signal(s, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != box_child->parent.load()) _exit(1);  // the drill died before prctl
  box_child->pid.store(getpid());
  if (box_child->stop.load()) _exit(1);
}

void watch_signals() {
  for (;;) {
    while (sem_wait(&signal_posted) != 0 && errno == EINTR) {
    }
    if (watcher_quit.load()) return;
    if (box_child && box_child->armed.load()) {
      // The error stop is already under way: the box closes and it ends.
      box_child->stop.store(true);
      if (const pid_t pid = box_child->pid.load(); pid > 0) kill(pid, SIGKILL);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
}

void install_signals() {
  sem_init(&signal_posted, 0, 0);
  interrupted = false;
  watcher_quit = false;
  if (!box_child) {
    void* page = mmap(nullptr, sizeof(BoxChild), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) box_child = new (page) BoxChild;
    pthread_atfork(nullptr, nullptr, box_child_forked);
  }
  signal_watcher = new std::thread(watch_signals);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &action, &previous_actions[i]);
}

void restore_signals() {
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &previous_actions[i], nullptr);
  watcher_quit = true;
  sem_post(&signal_posted);
  signal_watcher->join();
  delete std::exchange(signal_watcher, nullptr);
  sem_destroy(&signal_posted);
}

// ---- another client destroying the window ----

// Set once the window is known to be gone (its DestroyNotify, or an X error
// naming it): nothing is drawn any more, and the stop request is raised.
std::atomic<bool> window_gone{false};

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

#ifdef DRILLS_SDL_X11
// Xlib's own error handler ends the process (status 1, "BadWindow") on the
// first request to a window another client destroyed. This one takes such
// errors as the window's end and lets every later one pass, since SDL goes
// on drawing to and finally destroys a window that is no longer there.
std::atomic<unsigned long> watched_window{0};
XErrorHandler previous_x_error = nullptr;

extern "C" int on_x_error(Display* display, XErrorEvent* error) {
  const unsigned long watched = watched_window.load();
  if (watched != 0) {
    if (window_gone.load()) return 0;
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) && error->resourceid == watched) {
      window_gone.store(true);
      return 0;
    }
  }
  return previous_x_error ? previous_x_error(display, error) : 0;
}
#endif

}  // namespace

#ifdef DRILLS_SDL_X11
// Full screen on X11 is done here rather than by SDL: SDL waits up to
// 100 ms for the window manager's answer before the first frame can show,
// and where no window manager answers the window would keep its windowed
// size. Instead the window itself is given the screen's place and size, and
// the window manager, if there is one, is told the full-screen state.
struct SdlPlatform::X11 {
  Display* display = nullptr;
  ::Window window = 0;
  ::Window root = 0;
  Atom wm_state = 0, wm_state_full_screen = 0;

  static std::unique_ptr<X11> attach(SDL_Window* sdl_window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto x = std::make_unique<X11>();
    x->display = info.info.x11.display;
    x->window = info.info.x11.window;
    x->root = DefaultRootWindow(x->display);
    x->wm_state = XInternAtom(x->display, "_NET_WM_STATE", False);
    x->wm_state_full_screen = XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
    // Black where nothing is drawn yet: no flash of whatever was below.
    XSetWindowBackground(x->display, x->window, BlackPixel(x->display, DefaultScreen(x->display)));
    watched_window.store(x->window);
    previous_x_error = XSetErrorHandler(on_x_error);
    return x;
  }

  // Before the window is first shown: the state it is to be mapped in.
  void start_full_screen() {
    XChangeProperty(display, window, wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&wm_state_full_screen), 1);
  }

  // Once shown: asks the window manager (none may be listening).
  void request_full_screen(bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = wm_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    e.xclient.data.l[1] = static_cast<long>(wm_state_full_screen);
    e.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XFlush(display);
  }

  // A window manager that honours it keeps the picture's aspect while the
  // user resizes the window.
  void keep_aspect(bool on, detail::Size picture) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(display, window, hints, &supplied);
    if (on) {
      hints->flags |= PAspect;
      hints->min_aspect.x = hints->max_aspect.x = picture.w;
      hints->min_aspect.y = hints->max_aspect.y = picture.h;
    } else {
      hints->flags &= ~PAspect;
    }
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    XFlush(display);
  }

  bool is_destroy_of_window(const SDL_SysWMmsg& msg) const {
    return msg.subsystem == SDL_SYSWM_X11 && msg.msg.x11.event.type == DestroyNotify &&
           msg.msg.x11.event.xdestroywindow.window == window;
  }
};
#else
struct SdlPlatform::X11 {
  static std::unique_ptr<X11> attach(SDL_Window*) { return nullptr; }
  void start_full_screen() {}
  void request_full_screen(bool) {}
  void keep_aspect(bool, detail::Size) {}
  bool is_destroy_of_window(const SDL_SysWMmsg&) const { return false; }
};
#endif

namespace detail {

// A file name in an explanation is bytes as the file system has them; the
// box and a terminal take UTF-8, so a byte that is not part of a valid
// sequence shows as "?".
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    if (ok && len == 2) ok = b >= 0xC2;  // no overlong forms
    if (ok && len == 3) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      ok = (b != 0xE0 || b1 >= 0xA0) && (b != 0xED || b1 < 0xA0);  // no overlong forms, no surrogates
    }
    if (ok && len == 4) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      ok = b <= 0xF4 && (b != 0xF0 || b1 >= 0x90) && (b != 0xF4 || b1 < 0x90);
    }
    if (ok && b == 0) ok = false;  // would end the text early
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

}  // namespace detail

std::unique_ptr<SdlPlatform> SdlPlatform::open(const char* title) {
  // Our own handler of the stop signals sets the stop request; SDL's would
  // turn SIGINT into SDL_QUIT only when events are pumped.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::unique_ptr<SdlPlatform> p(new SdlPlatform(title));
  if (!p->open_window()) return nullptr;
  p->open_audio();
  install_signals();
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
  const bool x11 = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
  // The frames go straight into the window's own framebuffer (on X11 a
  // shared-memory image), scaled by our own code: no renderer, no texture
  // and no OpenGL driver loaded for a 640x480 picture (bench/sdl). Other
  // video drivers have no framebuffer of their own and SDL provides one.
  if (x11) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Rect bounds{0, 0, screen_width, graphics_height};
  SDL_GetDisplayBounds(0, &bounds);
  // Created hidden at the screen's place and size, so the first frame is
  // laid out for the full screen and shows as soon as the window is mapped.
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS;
  if (!x11) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(title_, bounds.x, bounds.y, bounds.w, bounds.h, flags);
  if (!window_) return fail(SDL_GetError());
  if (x11) x11_ = X11::attach(window_);
  if (x11_) x11_->start_full_screen();
  // A window destroyed by another client is seen in its DestroyNotify.
  SDL_EventState(SDL_SYSWMEVENT, x11_ ? SDL_ENABLE : SDL_DISABLE);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
  SDL_ShowWindow(window_);
  return true;
}

// The unit clock opens the device, and says so where there is none.
void SdlPlatform::open_audio() { clock_.start(title_); }

// ---- display ----

namespace {

// The part of `next` that differs from `shown` (both 640 wide), as a
// rectangle; empty when they are the same.
detail::Rect changed_part(const uint8_t* shown, const uint8_t* next, int height) {
  int top = -1, bottom = -1, left = screen_width, right = -1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = shown + static_cast<size_t>(y) * screen_width;
    const uint8_t* b = next + static_cast<size_t>(y) * screen_width;
    if (std::memcmp(a, b, screen_width) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    int l = 0;
    while (a[l] == b[l]) ++l;
    int r = screen_width - 1;
    while (a[r] == b[r]) --r;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  if (top < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

detail::Rect joined(const detail::Rect& a, const detail::Rect& b) {
  if (a.w == 0 || a.h == 0) return b;
  if (b.w == 0 || b.h == 0) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// The scaler blends 8-bit channels in place: any 32-bit format whose
// channels are whole bytes. Anything else is drawn into a staging surface
// of that kind first.
bool byte_channels(const SDL_PixelFormat* f) {
  auto whole_byte = [](Uint32 mask) {
    return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
  };
  return f->BytesPerPixel == 4 && whole_byte(f->Rmask) && whole_byte(f->Gmask) && whole_byte(f->Bmask);
}

}  // namespace

void SdlPlatform::present(const Frame& frame) {
  if (finished_) return;
  last_present_ = std::chrono::steady_clock::now();
  const int height = std::clamp(frame.height, 1, graphics_height);
  if (frame.pixels.size() < static_cast<size_t>(height) * screen_width) return;
  // Only a frame that differs from the one shown is drawn: a wait, or a key
  // the drill ignores, that changes nothing costs one comparison.
  detail::Rect changed{0, 0, screen_width, height};
  const bool whole = shown_height_ != height || shown_palette_ != frame.palette;
  if (!whole) changed = changed_part(shown_.data(), frame.pixels.data(), height);
  if (changed.w > 0) {
    shown_.resize(static_cast<size_t>(screen_width) * graphics_height);
    std::copy_n(frame.pixels.data(), static_cast<size_t>(height) * screen_width, shown_.data());
    if (whole) surface_current_ = false;  // the palette or the picture's height changed
    shown_height_ = height;
    shown_palette_ = frame.palette;
    changed_ = joined(changed_, changed);
    draw_shown(false);
  }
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

void SdlPlatform::draw_shown(bool whole) {
  if (!window_ || shown_height_ == 0 || window_gone.load()) return;
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  const detail::Size size{surface->w, surface->h};
  if (!surface_current_ || size != surface_size_) {
    whole = true;
    surface_size_ = size;
    scaler_.configure(detail::picture_layout(size, {screen_width, shown_height_}), shown_height_);
  }
  if (whole) changed_ = {0, 0, screen_width, shown_height_};
  if (changed_.w == 0) return;

  const bool direct = byte_channels(surface->format);
  SDL_Surface* target = surface;
  if (!direct) {
    target = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!target) return;
  }
  for (size_t i = 0; i < lut_.size(); ++i) {
    const Rgb c = ega_rgb(shown_palette_[i]);
    lut_[i] = SDL_MapRGB(target->format, c.r, c.g, c.b);
  }
  if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
  if (whole) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  const detail::Rect done = scaler_.draw(shown_.data(), lut_, changed_, target->pixels, target->pitch);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  SDL_Rect area{done.x, done.y, done.w, done.h};
  if (!direct) {
    if (whole) area = {0, 0, surface->w, surface->h};
    SDL_BlitSurface(target, &area, surface, &area);
    SDL_FreeSurface(target);
  }
  if (whole) {
    SDL_UpdateWindowSurface(window_);
  } else if (area.w > 0 && area.h > 0) {
    SDL_UpdateWindowSurfaceRects(window_, &area, 1);
  }
  surface_current_ = true;
  changed_ = {};
}

bool SdlPlatform::frame_due() { return std::chrono::steady_clock::now() - last_present_ >= frame_interval; }

void SdlPlatform::toggle_window() {
  if (full_screen_) {
    enter_window();
  } else {
    enter_full_screen();
  }
}

void SdlPlatform::enter_full_screen() {
  full_screen_ = true;
  relayouts_left_ = 0;
  if (x11_) {
    SDL_Rect bounds{0, 0, screen_width, graphics_height};
    SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds);
    x11_->keep_aspect(false, {});
    SDL_SetWindowMinimumSize(window_, 1, 1);
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, bounds.w, bounds.h);
    x11_->request_full_screen(true);
  } else {
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  SDL_ShowCursor(SDL_DISABLE);
}

void SdlPlatform::enter_window() {
  full_screen_ = false;
  if (x11_) {
    x11_->request_full_screen(false);
  } else {
    SDL_SetWindowFullscreen(window_, 0);
  }
  SDL_SetWindowBordered(window_, SDL_TRUE);
  relayouts_left_ = window_relayouts;
  lay_out_window();
  SDL_ShowCursor(SDL_ENABLE);
}

detail::WindowLayout SdlPlatform::window_layout() {
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  SDL_Rect usable{0, 0, screen_width, graphics_height};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  return detail::window_layout({usable.x, usable.y, usable.w, usable.h}, window_frame_,
                               {screen_width, graphics_height});
}

void SdlPlatform::lay_out_window() {
  const auto layout = window_layout();
  SDL_SetWindowMinimumSize(window_, layout.minimum.w, layout.minimum.h);
  SDL_SetWindowSize(window_, layout.client.w, layout.client.h);
  SDL_SetWindowPosition(window_, layout.client.x, layout.client.y);
  if (x11_) x11_->keep_aspect(true, {screen_width, graphics_height});
}

// A window manager frames the window only after it has been laid out, and
// places it by its frame: lay it out again for the frame it really has
// until it stands where it should, all of it on the screen.
void SdlPlatform::window_settled() {
  if (full_screen_ || relayouts_left_ <= 0) return;
  detail::Borders frame;
  if (SDL_GetWindowBordersSize(window_, &frame.top, &frame.left, &frame.bottom, &frame.right) == 0) {
    window_frame_ = frame;
  }
  const auto layout = window_layout();
  detail::Rect now;
  SDL_GetWindowPosition(window_, &now.x, &now.y);
  SDL_GetWindowSize(window_, &now.w, &now.h);
  if (now == layout.client) {
    relayouts_left_ = 0;  // settled: later changes are the user's
    return;
  }
  --relayouts_left_;
  lay_out_window();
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
    case SDL_SYSWMEVENT:
      if (x11_ && event.syswm.msg && x11_->is_destroy_of_window(*event.syswm.msg)) window_gone.store(true);
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          stop_ = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          surface_current_ = false;
          draw_shown(true);
          window_settled();
          break;
        case SDL_WINDOWEVENT_MOVED:
          window_settled();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
          // The surface still holds the picture: only show it again.
          if (surface_current_ && !window_gone.load()) {
            SDL_UpdateWindowSurface(window_);
          } else {
            draw_shown(true);
          }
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
  if (interrupted.load(std::memory_order_relaxed) || window_gone.load()) stop_ = true;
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

void SdlPlatform::report_error(std::string_view line, std::string_view explanation) {
  std::string text(line);
  if (!explanation.empty()) text += "\n" + detail::valid_utf8(explanation);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (isatty(STDERR_FILENO) || finished_ || window_gone.load()) return;
  if (box_child) {
    box_child->parent.store(getpid());
    box_child->pid.store(0);
    box_child->stop.store(false);
    box_child->armed.store(true);
  }
  const int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title_, text.c_str(), window_);
  if (box_child) {
    box_child->armed.store(false);
    box_child->pid.store(0);
  }
  // Where the box cannot open (an X server without the core fonts it
  // needs), the window itself stays with the text screen and its error
  // line until a key or its close.
  if (shown != 0 && !stop_requested()) wait_after_failed_box();
}

void SdlPlatform::wait_after_failed_box() {
  keys_.clear();
  for (;;) {
    if (stop_requested() || !keys_.empty()) return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, key_wait_slice_ms)) {
      handle_event(event);
      pump_events();
    }
  }
}

void SdlPlatform::finish() {
  if (finished_) return;
  finished_ = true;
  clock_.stop();  // plays out the sound, closes the device
  restore_signals();
  if (window_gone.load()) {
    // SDL's teardown puts Xlib's own error handler back and then closes
    // its connections, where errors about the destroyed window still wait
    // to be read; Xlib would end the process with status 1 on them. The
    // process ends right after this: the X server frees what is left.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
  x11_.reset();
}

}  // namespace drills
