/*
 * Turns a key script into key presses in one pass from left to right, trying "{{" first, then a
 * name in braces, then a single UTF-8 character. The first bad piece ends the pass, and the keys
 * gathered so far are dropped.
 */
#include "tools/quizrun/keys.h"

#include <array>
#include <utility>

#include "services/font.h"

namespace drills::quizrun {

namespace {

using Key = VirtualPlatform::Key;

// The names are exact: {F1} is a key, {F01} and {f1} are not.
std::optional<Key> named_key(std::string_view name) {
  static const std::array<std::pair<std::string_view, int>, 22> names = {{
      {"ESC", 27}, {"ENTER", 13}, {"BS", 8}, {"TAB", 9}, {"SPACE", 32}, {"CTRL-C", 3}, {"UP", 0}, {"DOWN", 0},
      {"LEFT", 0}, {"RIGHT", 0},  {"F1", 0}, {"F2", 0},  {"F3", 0},     {"F4", 0},     {"F5", 0}, {"F6", 0},
      {"F7", 0},   {"F8", 0},     {"F9", 0}, {"F10", 0}, {"F11", 0},    {"F12", 0},
  }};
  // Arrow and function keys all give code 0, so the result does not tell {UP} from {F1}.
  for (const auto& [n, code] : names) {
    if (name == n) return Key{static_cast<uint8_t>(code), false};
  }
  if (name == "BREAK") return Key{0, true};
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Key>> parse_keys(std::string_view script, std::string& error) {
  std::vector<Key> keys;
  size_t i = 0;
  while (i < script.size()) {
    // Tested before the single brace: "{{ESC}" gives the characters {, E, S, C and }, not the
    // Escape key. A lone "{" at the end does not match and is reported as unclosed.
    if (script.compare(i, 2, "{{") == 0) {
      keys.push_back({'{', false});
      i += 2;
      continue;
    }
    if (script[i] == '{') {
      const size_t close = script.find('}', i);
      if (close == std::string_view::npos) {
        error = "unclosed { in the keys";
        return std::nullopt;
      }
      // In "a{F1}", i is 1 and close is 4, so the name is the 2 characters from index 2, and
      // reading resumes at 5.
      const std::string_view name = script.substr(i + 1, close - i - 1);
      auto key = named_key(name);
      if (!key) {
        error = "unknown key {" + std::string(name) + "}";
        return std::nullopt;
      }
      keys.push_back(*key);
      i = close + 1;
      continue;
    }
    // Kept for the message, which counts bytes from 0, because next_utf8 moves i.
    const size_t start = i;
    auto c = detail::next_utf8(script, i);
    auto code = c ? cp437_from_unicode(*c) : std::nullopt;
    if (!code) {
      error = "key at byte " + std::to_string(start) + " is not a code-page-437 character";
      return std::nullopt;
    }
    keys.push_back({*code, false});
  }
  return keys;
}

}  // namespace drills::quizrun
