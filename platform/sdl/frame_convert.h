// Colour indices through the palette to ARGB8888, the texture's format.
// Shared by the platform and its benchmark.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace drills::detail {

using ArgbPalette = std::array<uint32_t, 16>;

inline ArgbPalette argb_palette(const std::array<uint8_t, 16>& palette) {
  ArgbPalette lut;
  for (size_t i = 0; i < lut.size(); ++i) {
    const Rgb c = ega_rgb(palette[i]);
    lut[i] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  }
  return lut;
}

// `pitch` is the byte distance between rows of `out`.
void convert_frame(const uint8_t* in, int height, const ArgbPalette& lut, void* out, int pitch);

}  // namespace drills::detail
