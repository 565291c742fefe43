#include "platform/sdl/window_layout.h"

#include <algorithm>
#include <cstdint>

namespace drills::detail {

namespace {

// The largest aspect-kept size of `picture` inside `area`, at least 1x1.
Size aspect_fit(Size area, Size picture) {
  // Compare area.w / picture.w with area.h / picture.h without rounding.
  if (int64_t{area.w} * picture.h <= int64_t{area.h} * picture.w) {
    return {std::max(1, area.w), std::max(1, static_cast<int>(int64_t{area.w} * picture.h / picture.w))};
  }
  return {std::max(1, static_cast<int>(int64_t{area.h} * picture.w / picture.h)), std::max(1, area.h)};
}

Rect centred(Size area, Size inner) { return {(area.w - inner.w) / 2, (area.h - inner.h) / 2, inner.w, inner.h}; }

}  // namespace

PictureLayout picture_layout(Size output, Size picture) {
  const Size fit = aspect_fit(output, picture);
  const int whole = std::min(output.w / picture.w, output.h / picture.h);
  PictureLayout layout;
  if (whole >= 1) {
    if (100 * int64_t{picture.w} * whole >= int64_t{keep_whole_percent} * fit.w) {
      layout.whole_scale = whole;
      layout.rect = centred(output, {picture.w * whole, picture.h * whole});
      return layout;
    }
  }
  // The smallest whole prescale at least as large as the fit, so the one
  // filtered step only ever shrinks (by less than 2), and each picture edge
  // blends into at most one output pixel.
  layout.prescale = std::max(1, (fit.w + picture.w - 1) / picture.w);
  layout.rect = centred(output, fit);
  return layout;
}

WindowLayout window_layout(Rect usable, Borders frame, Size picture) {
  const Size room{std::max(1, usable.w - frame.left - frame.right), std::max(1, usable.h - frame.top - frame.bottom)};
  const int whole = std::min(room.w / picture.w, room.h / picture.h);
  const Size client = whole >= 1 ? Size{picture.w * whole, picture.h * whole} : aspect_fit(room, picture);
  WindowLayout layout;
  const int outer_w = client.w + frame.left + frame.right;
  const int outer_h = client.h + frame.top + frame.bottom;
  layout.client = {usable.x + std::max(0, (usable.w - outer_w) / 2) + frame.left,
                   usable.y + std::max(0, (usable.h - outer_h) / 2) + frame.top, client.w, client.h};
  layout.minimum = {std::min(picture.w, client.w), std::min(picture.h, client.h)};
  return layout;
}

}  // namespace drills::detail
