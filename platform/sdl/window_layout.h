// Where the picture goes on a screen: the full-screen picture for a display
// size, and the window that Alt+Enter gives. Pure arithmetic, no SDL, so the
// whole table of display sizes is a unit test.
#pragma once

namespace drills::detail {

struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The window manager's frame around a window's client area.
struct Borders {
  int left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Borders&, const Borders&) = default;
};

// The picture in an output area: either a whole-number scale (every picture
// pixel a square of whole_scale output pixels) or, where that would leave
// too much black, sharp bilinear: a whole-number prescale of `prescale`
// without blending, then one filtered step down to `rect`.
struct PictureLayout {
  int whole_scale = 0;  // 0: sharp bilinear
  int prescale = 0;     // sharp bilinear only
  Rect rect;            // in output coordinates, centred
  friend bool operator==(const PictureLayout&, const PictureLayout&) = default;
};

// A whole-number scale is kept while it is at least this share of the
// largest aspect-kept fit, side for side: below it, the black border costs
// more than the blended edge pixels of sharp bilinear. (2x on 1920x1080 is
// 89% of the fit and stays crisp; 1x on 1024x768 is 62% and is scaled.)
inline constexpr int keep_whole_percent = 80;

PictureLayout picture_layout(Size output, Size picture);

// The Alt+Enter window: the largest whole-number scale whose window with
// its frame fits the usable area, centred on it; never larger than the
// area, however small it is.
struct WindowLayout {
  Rect client;   // the client area, in screen coordinates
  Size minimum;  // below this a glyph would lose pixel rows
};

WindowLayout window_layout(Rect usable, Borders frame, Size picture);

}  // namespace drills::detail
