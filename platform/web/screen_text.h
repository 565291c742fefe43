// What the drill's screen says in words: the texts the console printed that
// can still be seen. The page reads them out to screen readers, and knows
// from them which screen waits, to turn a tap on the picture into a key.
//
// A text counts as seen from the first frame presented after it was printed
// until its cells change without a new print over them: cleared, painted
// over, scrolled, or the screen switched between graphics and text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace drills::detail {

class ScreenText {
 public:
  ScreenText();

  // A text the console is about to print at (row, column), 1-based.
  void printed(int row, int column, std::string_view cp437_text);
  // The frame as it is shown now.
  void presented(const Frame& frame);
  // The rows of the screen shown last, in UTF-8: one line per text row
  // (30 on the graphics screen, 25 on the text screen), each as wide as its
  // last character seen, joined by line feeds.
  std::string lines() const;

 private:
  static constexpr int rows = 30;
  static constexpr int columns = 80;
  enum class Cell : uint8_t { empty, printed, seen };

  size_t at(int row, int column) const { return static_cast<size_t>(row) * columns + static_cast<size_t>(column); }
  bool cell_changed(const Frame& frame, int row, int column) const;
  void keep_cell(const Frame& frame, int row, int column);

  std::array<uint8_t, rows * columns> codes_{};
  std::array<Cell, rows * columns> cells_{};
  // The pixels of each seen cell as they were when it was first presented.
  std::vector<uint8_t> kept_;
  int height_ = 0;
};

}  // namespace drills::detail
