#include "services/draw.h"

#include "services/console.h"

namespace drills {

// Placeholder until the interpreter lands.
void draw(Console& console, std::string_view, std::source_location where) {
  if (console.mode() != DisplayMode::graphics) console.stop_with_error(error_argument, where);
}

std::string variable_reference(const std::string&) { return std::string("\3\0\0\0\0", 5); }
std::string variable_reference(const double&) { return std::string("\4\0\0\0\0", 5); }
const std::string* referenced_text(std::string_view) { return nullptr; }
std::optional<double> referenced_number(std::string_view) { return std::nullopt; }

}  // namespace drills
