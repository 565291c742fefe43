// Draw strings: a small turtle-graphics language that moves a pen over the
// graphics screen, draws lines and fills areas. A draw string may call a
// stored text variable through a 5-byte variable reference ("X"; see
// Variables).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/source_location.h"

namespace drills {

class Console;
struct GraphicsWindow;

// Error number of a fill that cannot finish: its work list is full, or it
// has spent its work budget.
inline constexpr int error_fill_failed = 201;

void draw(Console& console, std::string_view commands, SourceLocation where = SourceLocation::current());

namespace detail {

// The line and fill of draw strings on a 640-pixel-wide index surface,
// limited to the window. Exposed for the tests and benchmarks.
void draw_line(std::span<uint8_t> surface, const GraphicsWindow& window, int x0, int y0, int x1, int y1, uint8_t color);

// Both ways a fill can fail stop the program with error 201.
enum class FillOutcome {
  done,
  list_full,     // a run was dropped: more were pending than the list holds
  budget_spent,  // the fill ran past its work budget (a runaway f = 0 fill)
};
struct FillResult {
  FillOutcome outcome;
  uint64_t steps;  // the work done, in the steps its budget counts
};
// `between` is called after each million steps or so of a long fill (about
// 10 ms of work): draw strings show the screen there and let the platform
// look for a stop; it may throw to end the fill.
FillResult fill(std::span<uint8_t> surface, const GraphicsWindow& window, int x, int y, uint8_t f, uint8_t b,
                const std::function<void()>& between = {});

}  // namespace detail

}  // namespace drills
