// Draw strings: a small turtle-graphics language that moves a pen over the
// graphics screen, draws lines and fills areas. A draw string may call a
// stored text variable through a 5-byte variable reference ("X"; see
// Variables).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/source_location.h"

namespace drills {

class Console;
struct GraphicsWindow;

// Error number of a full fill work list.
inline constexpr int error_fill_list_full = 201;

void draw(Console& console, std::string_view commands, SourceLocation where = SourceLocation::current());

namespace detail {

// The line and fill of draw strings on a 640-pixel-wide index surface,
// limited to the window. Exposed for the tests and benchmarks.
void draw_line(std::span<uint8_t> surface, const GraphicsWindow& window, int x0, int y0, int x1, int y1, uint8_t color);

enum class FillOutcome {
  done,
  list_full,  // a run was dropped, or the fill ran past its work budget
};
struct FillResult {
  FillOutcome outcome;
  uint64_t steps;  // the work done, in the steps its budget counts
};
FillResult fill(std::span<uint8_t> surface, const GraphicsWindow& window, int x, int y, uint8_t f, uint8_t b);

}  // namespace detail

}  // namespace drills
