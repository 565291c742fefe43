// Draw strings: a small turtle-graphics language that moves a pen over the
// graphics screen, draws lines and fills areas. A draw string may call a
// stored text variable through a 5-byte variable reference ("X").
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace drills {

class Console;

// Error number of a full fill work list.
inline constexpr int error_fill_list_full = 201;

void draw(Console& console, std::string_view commands,
          std::source_location where = std::source_location::current());

// The 5-byte reference of a program variable: a type code (3 for text),
// then an identifier. The variable must outlive every string that calls it;
// an interpreter reads its value at the moment it meets the reference.
std::string variable_reference(const std::string& text_variable);
std::string variable_reference(const double& numeric_variable);

// What a reference stands for, or nothing when it names no variable of
// that type. Shared by the draw and tune interpreters.
const std::string* referenced_text(std::string_view reference);
std::optional<double> referenced_number(std::string_view reference);

}  // namespace drills
