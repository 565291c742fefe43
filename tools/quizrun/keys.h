#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual/virtual_platform.h"

namespace drills::quizrun {

// Parses a key script: characters (UTF-8, taken to code page 437) and the
// names {ESC} {ENTER} {BS} {TAB} {SPACE} {UP} {DOWN} {LEFT} {RIGHT}
// {F1}..{F12} {CTRL-C} {BREAK}; "{{" is a literal "{". Returns nothing and
// sets `error` on a bad script.
std::optional<std::vector<VirtualPlatform::Key>> parse_keys(std::string_view script, std::string& error);

}  // namespace drills::quizrun
