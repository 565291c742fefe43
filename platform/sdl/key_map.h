// How SDL's key events become code-page-437 codes. A key that types a
// character arrives twice from SDL, as SDL_KEYDOWN and then SDL_TEXTINPUT;
// the code is taken from the text (so layouts, umlauts and ß work) and the
// key-down is then left alone. Keys whose text SDL drops (control characters)
// and keys without any character are taken from the key-down.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace drills::detail {

enum class KeyAction {
  nothing,        // a modifier, or a key whose character comes as text
  code,           // deliver `code`
  stop,           // Ctrl+Break
  toggle_window,  // Alt+Enter
};

struct KeyResult {
  KeyAction action = KeyAction::nothing;
  uint8_t code = 0;
  bool operator==(const KeyResult&) const = default;
};

KeyResult map_key_down(SDL_Keycode sym, uint16_t mod, bool repeat);

// The codes of a SDL_TEXTINPUT text; a character outside the code page gives
// 0, as a key without a character does.
std::string map_text(std::string_view utf8);

}  // namespace drills::detail
