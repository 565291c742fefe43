// The sounds both drills make: their two tunes and the closing screen's
// beeps.
#pragma once

#include <string_view>

#include "platform/source_location.h"

namespace drills {

class Console;
class Speaker;

// After a wrong answer.
inline constexpr std::string_view wrong_tune = "T150L64MSO4BGEC<AFL16D";
// After a right answer (sumquiz) and on dayquiz's success screen.
inline constexpr std::string_view success_tune = "O4T255L64MLB-BB-BAGAG.>EGG>EGG";

// Four beeps of 1000 Hz: three of 3 ticks, each followed by a second's
// pause, and one of 7 ticks that sounds on while the caller goes on.
void closing_beeps(Console& console, Speaker& speaker, SourceLocation where = SourceLocation::current());

}  // namespace drills
