// The SdlPlatform's display: presenting frames (only the part that changed,
// at most 60 times a second during long output), full screen and window,
// and the window's layout as its frame settles.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/frame_convert.h"
#include "platform/sdl/sdl_platform.h"

namespace drills {

namespace {

// During long output the screen is shown at most this often (60 a second).
constexpr auto frame_interval = std::chrono::milliseconds(16);
// A window manager may frame the window only after it is shown, and say so
// in steps: the window is laid out again this many times at most when the
// frame turns out other than the layout allowed for.
constexpr int window_relayouts = 3;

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
  const auto now = std::chrono::steady_clock::now();
  last_present_ = now;
  const int height = std::clamp(frame.height, 1, graphics_height);
  if (frame.pixels.size() < static_cast<size_t>(height) * screen_width) return;
  // Only a frame that differs from the one shown is drawn: a wait, or a key
  // the drill ignores, that changes nothing costs one comparison.
  detail::Rect changed{0, 0, screen_width, height};
  const bool whole = shown_height_ != height || shown_palette_ != frame.palette;
  if (!whole) changed = changed_part(shown_.data(), frame.pixels.data(), height);
  if (changed.w > 0) {
    if (shown_height_ == 0) settle_before_first_frame();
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
  // The window is served here too, during long stretches of output; a frame
  // that changed nothing needs no pump where the window was served just now
  // (a key wait that ended, and the wait that follows it, pump anyway).
  if (changed.w > 0 || now - last_pump_ >= frame_interval) pump_events();
}

// By now the window's mapping has been answered (its first Expose, a
// window manager's size): handled before the first frame is drawn, they
// find nothing to show, and the first frame goes out once.
void SdlPlatform::settle_before_first_frame() {
  if (x11_) x11_->sync();
  pump_events();
}

void SdlPlatform::draw_shown(bool whole) {
  if (!window_ || shown_height_ == 0 || window_gone()) return;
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

}  // namespace drills
