// The picture file: a memory image whose 7-byte header names where its data
// bytes go; load_picture copies them unchanged into the frame buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/source_location.h"

namespace drills {
class Console;
}

namespace drills::sumquiz {

// The first seven bytes of a picture file, little-endian.
struct PictureHeader {
  uint8_t magic = 0;
  uint16_t segment = 0;  // where the image was taken from; the loader ignores it
  uint16_t offset = 0;   // load-target offset of the first data byte
  uint16_t length = 0;   // data bytes that follow the header
};

inline constexpr int picture_header_size = 7;
inline constexpr uint8_t picture_magic = 0xFD;
// Written after the data by the maker; the loader never reads it.
inline constexpr uint8_t picture_end_mark = 0x1A;
// The display memory's segment, recorded in the header of a screen image.
inline constexpr uint16_t display_segment = 0xA000;

inline constexpr int error_picture_not_found = 53;
inline constexpr int error_not_a_picture = 54;

// Reads the picture file `file_name` (passed to the file system unchanged)
// into the console's frame-buffer window. Every failure is an error stop.
void load_picture(Console& console, std::string_view file_name, SourceLocation where = SourceLocation::current());

}  // namespace drills::sumquiz
