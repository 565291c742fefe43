#include "platform/sdl/frame_convert.h"

namespace drills::detail {

void convert_frame(const uint8_t* in, int height, const ArgbPalette& lut, void* out, int pitch) {
  for (int y = 0; y < height; ++y, in += screen_width) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + y * pitch);
    for (int x = 0; x < screen_width; ++x) row[x] = lut[in[x] & 15];
  }
}

}  // namespace drills::detail
