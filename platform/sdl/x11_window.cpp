#include "platform/sdl/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#ifdef DRILLS_SDL_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#endif

namespace drills::detail {

#ifdef DRILLS_SDL_X11

namespace {

// Xlib's own error handler ends the process (status 1, "BadWindow") on the
// first request to a window another client destroyed. This one takes such
// errors as the window's end and lets every later one pass, since SDL goes
// on drawing to and finally destroys a window that is no longer there.
// The handler is one for the process, and so is what it watches: set by
// attach, read by the handler on whichever thread made the request.
struct XErrorWatch {
  std::atomic<unsigned long> window{0};
  std::atomic<bool> gone{false};
  XErrorHandler previous = nullptr;
};
XErrorWatch x_errors;

extern "C" int on_x_error(Display* display, XErrorEvent* error) {
  const unsigned long watched = x_errors.window.load();
  if (watched != 0) {
    if (x_errors.gone.load()) return 0;
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) && error->resourceid == watched) {
      x_errors.gone.store(true);
      return 0;
    }
  }
  return x_errors.previous ? x_errors.previous(display, error) : 0;
}

}  // namespace

std::unique_ptr<X11Window> X11Window::attach(SDL_Window* sdl_window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  std::unique_ptr<X11Window> x(new X11Window);
  x->display_ = info.info.x11.display;
  x->window_ = info.info.x11.window;
  x->root_ = DefaultRootWindow(x->display_);
  x->wm_state_ = XInternAtom(x->display_, "_NET_WM_STATE", False);
  x->wm_state_full_screen_ = XInternAtom(x->display_, "_NET_WM_STATE_FULLSCREEN", False);
  // Black where nothing is drawn yet: no flash of whatever was below.
  XSetWindowBackground(x->display_, x->window_, BlackPixel(x->display_, DefaultScreen(x->display_)));
  x_errors.gone.store(false);
  x_errors.window.store(x->window_);
  // Never chained to itself, which would loop on the first other error.
  if (const XErrorHandler previous = XSetErrorHandler(on_x_error); previous != on_x_error) {
    x_errors.previous = previous;
  }
  return x;
}

void X11Window::start_full_screen() {
  XChangeProperty(display_, window_, wm_state_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&wm_state_full_screen_), 1);
}

void X11Window::request_full_screen(bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  e.xclient.message_type = wm_state_;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = static_cast<long>(wm_state_full_screen_);
  e.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  XFlush(display_);
}

void X11Window::keep_aspect(bool on, Size picture) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(display_, window_, hints, &supplied);
  if (on) {
    hints->flags |= PAspect;
    hints->min_aspect.x = hints->max_aspect.x = picture.w;
    hints->min_aspect.y = hints->max_aspect.y = picture.h;
  } else {
    hints->flags &= ~PAspect;
  }
  XSetWMNormalHints(display_, window_, hints);
  XFree(hints);
  XFlush(display_);
}

void X11Window::note_event(const SDL_SysWMmsg& msg) {
  if (msg.subsystem == SDL_SYSWM_X11 && msg.msg.x11.event.type == DestroyNotify &&
      msg.msg.x11.event.xdestroywindow.window == window_) {
    x_errors.gone.store(true);
  }
}

bool X11Window::gone() const { return x_errors.gone.load(); }

void X11Window::sync() { XSync(display_, False); }

#else

std::unique_ptr<X11Window> X11Window::attach(SDL_Window*) { return nullptr; }
void X11Window::start_full_screen() {}
void X11Window::request_full_screen(bool) {}
void X11Window::keep_aspect(bool, Size) {}
void X11Window::note_event(const SDL_SysWMmsg&) {}
bool X11Window::gone() const { return false; }
void X11Window::sync() {}

#endif

}  // namespace drills::detail
