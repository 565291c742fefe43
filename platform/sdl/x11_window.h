// The X11 side of the SDL platform's window, where the display is X11: its
// own full screen, the hints for the window manager's frame, and its end at
// the hands of another client. No X11 type appears here.
#pragma once

#include <memory>

#include "platform/sdl/window_layout.h"

struct SDL_Window;
struct SDL_SysWMmsg;
struct _XDisplay;

namespace drills::detail {

// Full screen on X11 is done here rather than by SDL: SDL waits up to
// 100 ms for the window manager's answer before the first frame can show,
// and where no window manager answers the window would keep its windowed
// size. Instead the window itself is given the screen's place and size, and
// the window manager, if there is one, is told the full-screen state.
//
// Xlib's error handler is the process's: one window is watched at a time,
// the platform's.
class X11Window {
 public:
  // nullptr where the window is not an X11 one (or the build has no X11).
  static std::unique_ptr<X11Window> attach(SDL_Window* window);

  // Before the window is first shown: the state it is to be mapped in.
  void start_full_screen();
  // Once shown: asks the window manager (none may be listening).
  void request_full_screen(bool on);
  // A window manager that honours it keeps the picture's aspect while the
  // user resizes the window.
  void keep_aspect(bool on, Size picture);

  // Takes note of a window-system event: the window's DestroyNotify. Any
  // thread.
  void note_event(const SDL_SysWMmsg& msg);
  // Waits until the X server has handled every request so far, its events
  // for them in hand.
  void sync();
  // Another client has destroyed the window (its DestroyNotify, or an X
  // error naming it): nothing is to be drawn any more. Any thread.
  bool gone() const;

 private:
  X11Window() = default;

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;                               // Window
  unsigned long root_ = 0;                                 // Window
  unsigned long wm_state_ = 0, wm_state_full_screen_ = 0;  // Atom
};

}  // namespace drills::detail
