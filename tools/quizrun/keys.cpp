#include "tools/quizrun/keys.h"

#include <array>
#include <utility>

#include "services/font.h"

namespace drills::quizrun {

namespace {

using Key = VirtualPlatform::Key;

std::optional<Key> named_key(std::string_view name) {
  static const std::array<std::pair<std::string_view, int>, 10> names = {{
      {"ESC", 27},
      {"ENTER", 13},
      {"BS", 8},
      {"TAB", 9},
      {"SPACE", 32},
      {"UP", 0},
      {"DOWN", 0},
      {"LEFT", 0},
      {"RIGHT", 0},
      {"CTRL-C", 3},
  }};
  for (const auto& [n, code] : names) {
    if (name == n) return Key{static_cast<uint8_t>(code), false};
  }
  if (name == "BREAK") return Key{0, true};
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return Key{0, false};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Key>> parse_keys(std::string_view script, std::string& error) {
  std::vector<Key> keys;
  size_t i = 0;
  while (i < script.size()) {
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
