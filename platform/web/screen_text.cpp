/*
 * Tracks which printed characters are still visible by comparing frames, since later drawing
 * reaches it only as pixels. printed() notes codes by cell, the next presented() turns those cells
 * to seen and keeps their pixels, and later frames drop a seen cell once its pixels differ.
 * lines() reports seen cells alone, so a text must be printed before the frame that shows it and
 * cannot be read until then.
 */
#include "platform/web/screen_text.h"

#include <algorithm>

#include "platform/code_page.h"

namespace drills::detail {

namespace {

constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr uint8_t full_block = 219;  // "█": a glyph whose cell is one colour

bool blank(uint8_t code) { return code == 0 || code == ' ' || code == 255; }

// Encodes one UTF-16 unit by itself, without joining surrogate pairs. U+2588, the full block,
// takes the last branch and gives E2 96 88.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

ScreenText::ScreenText() : kept_(static_cast<size_t>(screen_width) * graphics_height, 0) {}

void ScreenText::printed(int row, int column, std::string_view cp437_text) {
  int r = row - 1;
  int c = column - 1;
  for (const char ch : cp437_text) {
    const auto code = static_cast<uint8_t>(ch);
    // The console moves its cursor on these; the drills print none.
    if (code == 7 || (code >= 10 && code <= 13) || (code >= 28 && code <= 31)) return;
    int count = 1;
    // A tab fills with blanks up to the next multiple of 8: from c = 10 it writes 6 cells and ends
    // at 16.
    if (code == 9) count = 8 - c % 8;
    for (int i = 0; i < count; ++i) {
      // Wrapping waits for the next character, so a text that ends in the last column leaves the
      // row below alone.
      if (c >= columns) {
        ++r;
        c = 0;
      }
      if (r < 0 || r >= rows || c < 0) return;
      const uint8_t shown = code == 9 ? uint8_t{' '} : code;
      codes_[at(r, c)] = shown;
      // A blank empties its cell at once, which is how printing spaces over a text erases it
      // before any frame comes.
      cells_[at(r, c)] = blank(shown) ? Cell::empty : Cell::printed;
      ++c;
    }
  }
}

bool ScreenText::cell_changed(const Frame& frame, int row, int column) const {
  for (int y = 0; y < cell_height; ++y) {
    const size_t first =
        static_cast<size_t>(row * cell_height + y) * screen_width + static_cast<size_t>(column * cell_width);
    // Compares pixels, not drawing calls: a cell repainted with the same picture stays seen.
    if (!std::equal(frame.pixels.begin() + static_cast<std::ptrdiff_t>(first),
                    frame.pixels.begin() + static_cast<std::ptrdiff_t>(first + cell_width),
                    kept_.begin() + static_cast<std::ptrdiff_t>(first)))
      return true;
  }
  return false;
}

// Keeps a printed cell's pixels, or drops it when nothing of its glyph
// shows: drawn over, or cleared, before this frame.
void ScreenText::keep_cell(const Frame& frame, int row, int column) {
  const size_t cell = at(row, column);
  const size_t origin =
      static_cast<size_t>(row * cell_height) * screen_width + static_cast<size_t>(column * cell_width);
  const uint8_t first = frame.pixels[origin];
  bool uniform = true;
  for (int y = 0; y < cell_height; ++y) {
    const size_t line = origin + static_cast<size_t>(y) * screen_width;
    for (int x = 0; x < cell_width; ++x) {
      const uint8_t p = frame.pixels[line + static_cast<size_t>(x)];
      kept_[line + static_cast<size_t>(x)] = p;
      uniform = uniform && p == first;
    }
  }
  // One colour throughout means no glyph shows, except for the full block, which looks like that
  // when intact.
  cells_[cell] = uniform && codes_[cell] != full_block ? Cell::empty : Cell::seen;
}

void ScreenText::presented(const Frame& frame) {
  const int height = std::clamp(frame.height, 0, graphics_height);
  // A frame with too few pixels for its height is ignored and leaves all cells as they were.
  if (frame.pixels.size() < static_cast<size_t>(height) * screen_width) return;
  if (height != height_) {
    // The other screen: what was seen of the old one is gone.
    for (Cell& cell : cells_) {
      // Printed cells are spared, as their text is still waiting for its first frame, which is
      // this one.
      if (cell == Cell::seen) cell = Cell::empty;
    }
    height_ = height;
  }
  const int shown_rows = height / cell_height;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      Cell& cell = cells_[at(r, c)];
      if (cell == Cell::empty) continue;
      // Rows below the frame must go before the calls that follow, which would read past its
      // pixels. A height of 400 shows 25 rows.
      if (r >= shown_rows) {
        cell = Cell::empty;
      } else if (cell == Cell::printed) {
        keep_cell(frame, r, c);
      } else if (cell_changed(frame, r, c)) {
        cell = Cell::empty;
      }
    }
  }
}

std::string ScreenText::lines() const {
  std::string out;
  const int shown_rows = height_ > 0 ? height_ / cell_height : rows;
  for (int r = 0; r < shown_rows; ++r) {
    if (r > 0) out.push_back('\n');
    // Stays -1 on a row with nothing seen, which then adds only its line feed.
    int last = -1;
    for (int c = 0; c < columns; ++c) {
      if (cells_[at(r, c)] == Cell::seen) last = c;
    }
    for (int c = 0; c <= last; ++c) {
      const bool seen = cells_[at(r, c)] == Cell::seen;
      append_utf8(out, seen ? cp437_unicode[codes_[at(r, c)]] : u' ');
    }
  }
  return out;
}

}  // namespace drills::detail
