// Colour indices through the palette to 32-bit pixels, scaled into the
// output: a whole-number scale, or sharp bilinear (a whole-number prescale
// without blending, then one filtered step down). Shared by the platform
// and its benchmarks; no SDL here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/window_layout.h"

namespace drills::detail {

// Blends two pixels of four 8-bit channels, any channel order: `w` of 256
// parts of b, the rest of a.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t rb = ((((a & 0xFF00FFu) * (256 - w)) + ((b & 0xFF00FFu) * w)) >> 8) & 0xFF00FFu;
  const uint32_t ag = ((((a >> 8) & 0xFF00FFu) * (256 - w)) + (((b >> 8) & 0xFF00FFu) * w)) & 0xFF00FF00u;
  return rb | ag;
}

// Draws a picture of 640 x height colour indices into a 32-bit output as a
// PictureLayout says, the part that a changed rectangle of the picture
// touches only.
class FrameScaler {
 public:
  void configure(const PictureLayout& layout, int picture_height);
  const PictureLayout& layout() const { return layout_; }

  // `lut` maps the 16 indices to output pixels; `out` is the output's first
  // row, `pitch` bytes apart. `changed` is in picture coordinates. Returns
  // the output rectangle written.
  Rect draw(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, void* out, int pitch);

 private:
  // One output column or row of sharp bilinear: the picture pixel it shows
  // and the weight (of 256) of the next one blended in; 0 for most.
  struct Tap {
    uint16_t at;
    uint16_t weight;
  };
  static std::vector<Tap> taps(int out_length, int picture_length, int prescale);
  Rect draw_whole(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, uint8_t* out, int pitch);
  Rect draw_sharp(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, uint8_t* out, int pitch);
  // The output span [first, last) whose taps read picture pixels in
  // [from, to).
  static void span(const std::vector<Tap>& taps, int from, int to, int& first, int& last);

  // Across a row the taps come as runs, one a picture pixel: `pure` output
  // pixels of its colour, then, where weight is not 0, one pixel blending
  // it with the next.
  struct Run {
    uint16_t pure;
    uint16_t weight;
  };

  PictureLayout layout_;
  int height_ = graphics_height;
  std::vector<Tap> x_taps_, y_taps_;
  std::vector<Run> x_runs_;
  std::vector<uint32_t> row_a_, row_b_;  // picture rows resampled across
  int row_a_at_ = -1, row_b_at_ = -1;
};

}  // namespace drills::detail
