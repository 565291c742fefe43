// Reads text back from captured screens, cell by cell, by matching the
// cell's pixels against the font.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/font.h"

namespace drills::testing {

// A copy of a frame, safe to keep after the program has moved on.
struct Shot {
  std::vector<uint8_t> pixels;
  int height = graphics_height;
  std::array<uint8_t, 16> palette{};

  static Shot of(const Frame& f) {
    return {std::vector<uint8_t>(f.pixels.begin(), f.pixels.end()), f.height, f.palette};
  }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * screen_width + x]; }
};

struct Cell {
  uint8_t code;
  uint8_t colour;  // glyph pixels' index; 0 for a blank cell
  bool operator==(const Cell&) const = default;
};

// The glyph a graphics-screen cell shows, if its pixels are one glyph in one
// colour on index 0.
inline std::optional<Cell> read_cell(const Shot& s, int row, int column) {
  std::array<uint8_t, 16> bits{};
  uint8_t colour = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t p = s.at((column - 1) * 8 + x, (row - 1) * 16 + y);
      if (p == 0) continue;
      if (colour != 0 && p != colour) return std::nullopt;
      colour = p;
      bits[y] |= static_cast<uint8_t>(0x80 >> x);
    }
  }
  if (colour == 0) return Cell{' ', 0};
  for (int k = 0; k < 256; ++k) {
    if (font_glyphs[k] == bits) return Cell{static_cast<uint8_t>(k), colour};
  }
  return std::nullopt;
}

// The text of `length` cells from (row, column); '?' for a cell that is no
// glyph. Sets `colour` to the colour of the last non-blank cell.
inline std::string read_text(const Shot& s, int row, int column, int length, uint8_t* colour = nullptr) {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    auto cell = read_cell(s, row, c);
    text.push_back(cell ? static_cast<char>(cell->code) : '?');
    if (cell && cell->colour && colour) *colour = cell->colour;
  }
  return text;
}

}  // namespace drills::testing
