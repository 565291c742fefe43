#include "platform/web/key_map.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/code_page.h"

namespace drills::detail {

namespace {

struct FixedKey {
  std::string_view key;
  uint8_t code;
};

// Keys with a character that the browser names instead of typing it. They
// repeat like typed characters do.
constexpr std::array<FixedKey, 4> fixed_keys = {{
    {"Enter", 13},  // the main and the keypad Enter
    {"Escape", 27},
    {"Backspace", 8},
    {"Tab", 9},
}};

// Pressed alone these give nothing, as on the PC keyboard the programs were
// made for: they only change what other keys give. "Dead" is the first half
// of a composed character, "Process" and "Unidentified" come from input
// methods and soft keyboards whose text arrives by other ways.
constexpr std::array<std::string_view, 19> silent_keys = {
    "Shift",      "Control", "Alt",     "AltGraph", "Meta",         "OS",         "Super",
    "Hyper",      "Fn",      "FnLock",  "CapsLock", "NumLock",      "ScrollLock", "Symbol",
    "SymbolLock", "Dead",    "Compose", "Process",  "Unidentified",
};

// The one character of `key`, when it is a single character.
std::optional<char32_t> single_character(std::string_view key) {
  size_t i = 0;
  if (key.empty()) return std::nullopt;
  const auto c = next_utf8(key, i);
  if (!c || i != key.size()) return std::nullopt;
  return c;
}

}  // namespace

WebKeyResult map_web_key(const WebKeyEvent& e) {
  const WebKeyResult nothing{};
  if (e.alt && e.key == "Enter") return e.repeat ? nothing : WebKeyResult{WebKeyAction::toggle_window, 0};
  // Ctrl+Break: browsers name the key "Cancel" (Ctrl turns Pause into
  // Break); some report Pause with Ctrl held.
  if (e.key == "Cancel" || (e.ctrl && (e.key == "Pause" || e.code == "Pause"))) return {WebKeyAction::stop, 0};
  // Cmd and Windows-key combinations belong to the browser and the system.
  if (e.meta) return nothing;
  for (const FixedKey& k : fixed_keys) {
    if (k.key == e.key) return {WebKeyAction::code, k.code};
  }
  const auto c = single_character(e.key);
  if (e.ctrl && c && ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) {
    return {WebKeyAction::code, static_cast<uint8_t>((*c | 0x20) - 'a' + 1)};
  }
  if (c) return {WebKeyAction::code, cp437_from_unicode(*c).value_or(0)};
  if (std::find(silent_keys.begin(), silent_keys.end(), e.key) != silent_keys.end()) return nothing;
  // A key without a character (F1, the arrows, Home, the keypad's digits
  // with NumLock off): 0, and nothing more while it is held.
  return e.repeat ? nothing : WebKeyResult{WebKeyAction::code, 0};
}

}  // namespace drills::detail
