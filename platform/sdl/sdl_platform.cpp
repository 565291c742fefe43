#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/sdl/frame_convert.h"
#include "platform/sdl/key_map.h"
#include "platform/sdl/signals.h"
#include "platform/word_lines.h"

namespace drills {

namespace {

// A key wait wakes for events (a stop signal comes as one); this only
// bounds it.
constexpr int key_wait_slice_ms = 1000;
// The error box's lines, in characters.
constexpr size_t box_line_width = 60;

// One platform at a time in a process: the stop signals' actions, Xlib's
// error handler and SDL itself are the process's. Taken by open, given back
// by finish; kept after a window another client destroyed, since SDL is
// then left as it stands for the process to end.
std::atomic<bool> platform_open{false};

// The platform's own messages in the user's language (the catalogs of po/,
// bound by the program's start); English where there is none.
[[gnu::format_arg(1)]] const char* say(const char* msgid) { return dgettext(DRILLS_TEXT_DOMAIN, msgid); }

// Where SDL takes the window's class from as its video starts: X11's
// WM_CLASS, Wayland's app id.
constexpr const char* window_class_variables[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};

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
  std::string cause = say("no display (DISPLAY is not set)");
  std::vector<const char*> drivers;
  if (display) drivers.push_back("x11");
  if (wayland) drivers.push_back("wayland");
  drivers.push_back("KMSDRM");  // the console's own screen, without a window system
  for (const char* driver : drivers) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return std::nullopt;
    const char* named = std::strcmp(driver, "x11") == 0                   ? display
                        : std::strcmp(driver, "wayland") == 0 && !display ? wayland
                                                                          : nullptr;
    if (named) {
      std::vector<char> text(512 + std::strlen(named) + std::strlen(SDL_GetError()));
      std::snprintf(text.data(), text.size(), say("the display %s cannot be opened (the window library says: %s)"),
                    named, SDL_GetError());
      cause = text.data();
    }
  }
  return cause;
}

// SDL's event filter: only the events the platform acts on are queued.
// Every queued event wakes a waiting key wait, and SDL wakes it by a
// message through the X server, which is itself an event: the window
// system's events (SDL_SYSWMEVENT, one for each X event) queued would keep
// that going round by the hundred for one key a child presses, and the
// key's release, the mouse and focus changes would each cost a wake-up.
// Runs on the thread that pushes the event (the program thread, the stop
// signals' watcher, SDL's audio thread); `x11` is the window's X11 side or
// nullptr.
extern "C" int SDLCALL keep_events_acted_on(void* x11, SDL_Event* event) {
  switch (event->type) {
    case SDL_QUIT:
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
    case SDL_POLLSENTINEL:  // SDL's own mark of the end of a poll
      return 1;
    case SDL_SYSWMEVENT:
      if (x11 && event->syswm.msg) static_cast<detail::X11Window*>(x11)->note_event(*event->syswm.msg);
      return 0;
    case SDL_WINDOWEVENT:
      switch (event->window.event) {
        case SDL_WINDOWEVENT_CLOSE:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace

namespace detail {

// A file name in an explanation is bytes as the file system has them; the
// box and a terminal take UTF-8, so a byte that is not part of a valid
// sequence shows as "?".
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const auto c = next_utf8(text, i);
    if (c && *c != 0) {  // a NUL would end the text early
      out.append(text.substr(start, i - start));
    } else {
      out.push_back('?');
      i = start + 1;
    }
  }
  return out;
}

}  // namespace detail

std::unique_ptr<SdlPlatform> SdlPlatform::open(const char* title) {
  if (platform_open.exchange(true)) {
    std::fprintf(stderr, say("%s: cannot open a window: %s\n"), title,
                 say("this process has one already (one platform at a time)"));
    return nullptr;
  }
  // Our own handler of the stop signals sets the stop request; SDL's would
  // turn SIGINT into SDL_QUIT only when events are pumped.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::unique_ptr<SdlPlatform> p(new SdlPlatform(title));
  if (!p->open_window()) {
    platform_open = false;
    return nullptr;
  }
  p->open_audio();
  if (auto cause = detail::watch_stop_signals()) {
    std::fprintf(stderr, say("%s: cannot watch the stop signals: %s\n"), title, cause->c_str());
    return nullptr;  // its finish closes the window again and frees the process for another
  }
  return p;
}

SdlPlatform::SdlPlatform(const char* title) : title_(title) {}

SdlPlatform::~SdlPlatform() { finish(); }

int SdlPlatform::file_closed(std::string_view path) {
  last_closed_file_ = std::string(path);
  return 0;
}

bool SdlPlatform::open_window() {
  auto fail = [this](const std::string& cause) {
    std::fprintf(stderr, say("%s: cannot open a window: %s\n"), title_, cause.c_str());
    SDL_Quit();
    unset_window_class();
    finished_ = true;
    return false;
  };
  // The window's class is the menu entry's id, so a dock shows the drill
  // under its entry's name and icon; a class the user set in SDL's
  // variables stands. Set before the platform starts its threads, taken
  // away again at its finish.
  const std::string app_id = std::string(DRILLS_APP_ID_PREFIX ".") + title_;
  for (const char* name : window_class_variables) {
    if (!std::getenv(name) && setenv(name, app_id.c_str(), 0) == 0) window_class_set_.push_back(name);
  }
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
  if (x11) x11_ = detail::X11Window::attach(window_);
  if (x11_) x11_->start_full_screen();
  // A window destroyed by another client is seen in its DestroyNotify,
  // which the filter takes note of.
  SDL_SetEventFilter(keep_events_acted_on, x11_.get());
  if (x11_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
  SDL_ShowWindow(window_);
  // Output presents at a bounded rate from one frame interval after the
  // window shows: a first screen drawn in less shows whole as the first
  // frame, not in stages.
  last_present_ = std::chrono::steady_clock::now();
  return true;
}

void SdlPlatform::unset_window_class() {
  for (const char* name : window_class_set_) unsetenv(name);
  window_class_set_.clear();
}

// The unit clock opens the device on its own thread, while the program
// draws its first screen, and says so where there is none.
void SdlPlatform::open_audio() { clock_.start(title_); }

// ---- events and keys ----

void SdlPlatform::pump_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(event);
  last_pump_ = std::chrono::steady_clock::now();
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
          if (surface_current_ && !window_gone()) {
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
  if (detail::stop_signal_came() || window_gone()) stop_ = true;
  return stop_;
}

KeyEvent SdlPlatform::wait_key() {
  // Keys typed ahead come out in order, but a stop request behind them
  // first; with none typed ahead, SDL's wait hands over what is there
  // before it blocks.
  if (!keys_.empty()) pump_events();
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
  const std::string shown_explanation = detail::valid_utf8(explanation);
  if (!explanation.empty()) text += "\n" + shown_explanation;
  std::fprintf(stderr, "%s\n", text.c_str());
  if (isatty(STDERR_FILENO) || finished_ || window_gone()) return;
  // The box shows each line as it is given, however wide: the explanation
  // goes in lines of a readable width, broken between words.
  std::string box(line);
  if (!explanation.empty()) {
    for (const std::string& part : word_lines(shown_explanation, box_line_width)) box += "\n" + part;
  }
  const int shown = detail::show_tied_box(
      [&] { return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title_, box.c_str(), window_); });
  // Where the box cannot open (an X server without the core fonts it
  // needs), or its child cannot be tied to the drill, the window itself
  // stays with the text screen and its error line until a key or its close.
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
  detail::unwatch_stop_signals();
  unset_window_class();  // what the program starts after its run has the user's variables
  if (window_gone()) {
    // SDL's teardown puts Xlib's own error handler back and then closes
    // its connections, where errors about the destroyed window still wait
    // to be read; Xlib would end the process with status 1 on them. The
    // process ends right after this: the X server frees what is left, and
    // no other platform opens meanwhile.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  SDL_SetEventFilter(nullptr, nullptr);
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
  x11_.reset();
  platform_open = false;
}

}  // namespace drills
