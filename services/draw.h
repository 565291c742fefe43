// Draw strings: a small turtle-graphics language that moves a pen over the
// graphics screen, draws lines and fills areas. A draw string may call a
// stored text variable through a 5-byte variable reference ("X").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/source_location.h"

namespace drills {

class Console;
struct GraphicsWindow;

// Error number of a full fill work list.
inline constexpr int error_fill_list_full = 201;

// Type codes of the first byte of a variable reference.
inline constexpr char text_reference_type = 3;
inline constexpr char number_reference_type = 4;  // our numeric variables are all doubles
inline constexpr size_t reference_length = 5;

// X calls nest at most this deep. The programs call one level; the limit
// turns a string that calls itself into an error 5 instead of an endless
// descent.
inline constexpr int max_call_depth = 32;

void draw(Console& console, std::string_view commands, SourceLocation where = SourceLocation::current());

// The 5-byte reference of a program variable: a type code (3 for text, 4
// for a number), then the variable's index in a process-wide registry, as
// 4 bytes little-endian. The same variable always gets the same reference.
// The variable must outlive every string that calls it; an interpreter reads
// its value at the moment it meets the reference. (The programs are single
// threaded; the registry takes no lock.)
std::string variable_reference(const std::string& text_variable);
std::string variable_reference(const double& numeric_variable);

// What a reference stands for, or nothing when it names no variable of
// that type. Shared by the draw and tune interpreters.
const std::string* referenced_text(std::string_view reference);
std::optional<double> referenced_number(std::string_view reference);

namespace detail {

// The line and fill of draw strings on a 640-pixel-wide index surface,
// limited to the window. Exposed for the tests and benchmarks.
void draw_line(std::span<uint8_t> surface, const GraphicsWindow& window, int x0, int y0, int x1, int y1, uint8_t color);

enum class FillOutcome {
  done,
  list_full,  // a run was dropped, or the fill ran past its work budget
};
FillOutcome fill(std::span<uint8_t> surface, const GraphicsWindow& window, int x, int y, uint8_t f, uint8_t b);

}  // namespace detail

}  // namespace drills
