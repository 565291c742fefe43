#include "platform/sdl/key_map.h"

#include <algorithm>
#include <array>

#include "platform/code_page.h"

namespace drills::detail {

namespace {

struct FixedKey {
  SDL_Keycode sym;
  uint8_t code;
};

// Keys with a character that SDL never sends as text.
constexpr std::array<FixedKey, 5> fixed_keys = {{
    {SDLK_RETURN, 13},
    {SDLK_KP_ENTER, 13},
    {SDLK_ESCAPE, 27},
    {SDLK_BACKSPACE, 8},
    {SDLK_TAB, 9},
}};

// Pressed alone these give nothing, as on the PC keyboard the programs were
// made for: shifts and locks only change what other keys give.
constexpr std::array<SDL_Keycode, 12> modifier_keys = {
    SDLK_LSHIFT, SDLK_RSHIFT, SDLK_LCTRL, SDLK_RCTRL,    SDLK_LALT,         SDLK_RALT,
    SDLK_LGUI,   SDLK_RGUI,   SDLK_MODE,  SDLK_CAPSLOCK, SDLK_NUMLOCKCLEAR, SDLK_SCROLLLOCK,
};

// Keypad keys that type their character only while NumLock is on (Shift
// inverts it); otherwise they are cursor and editing keys.
constexpr std::array<SDL_Keycode, 11> numlock_keys = {
    SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,      SDLK_KP_5,
    SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9, SDLK_KP_PERIOD,
};

// Keypad keys that always type their character.
constexpr std::array<SDL_Keycode, 4> keypad_text_keys = {SDLK_KP_DIVIDE, SDLK_KP_MULTIPLY, SDLK_KP_MINUS, SDLK_KP_PLUS};

template <typename Table>
bool contains(const Table& t, SDL_Keycode sym) {
  return std::find(t.begin(), t.end(), sym) != t.end();
}

bool is_enter(SDL_Keycode sym) { return sym == SDLK_RETURN || sym == SDLK_KP_ENTER; }

// A keycode of the layout's characters rather than a named key.
bool types_text(SDL_Keycode sym) { return (sym >= 32 && sym != SDLK_DELETE) && !(sym & SDLK_SCANCODE_MASK); }

}  // namespace

KeyResult map_key_down(SDL_Keycode sym, uint16_t mod, bool repeat) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const KeyResult nothing{};
  const KeyResult no_character = repeat ? nothing : KeyResult{KeyAction::code, 0};

  if (alt && is_enter(sym)) return repeat ? nothing : KeyResult{KeyAction::toggle_window, 0};
  if (sym == SDLK_CANCEL || (ctrl && sym == SDLK_PAUSE)) return {KeyAction::stop, 0};
  for (const FixedKey& k : fixed_keys) {
    if (k.sym == sym) return {KeyAction::code, k.code};
  }
  if (ctrl && sym >= SDLK_a && sym <= SDLK_z) {
    return {KeyAction::code, static_cast<uint8_t>(sym - SDLK_a + 1)};
  }
  if (contains(modifier_keys, sym)) return nothing;
  if (contains(numlock_keys, sym)) {
    const bool num = (mod & KMOD_NUM) != 0;
    const bool shift = (mod & KMOD_SHIFT) != 0;
    return num != shift ? nothing : no_character;
  }
  if (contains(keypad_text_keys, sym) || types_text(sym)) return nothing;
  return no_character;
}

std::string map_text(std::string_view utf8) {
  std::string codes;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = next_utf8(utf8, i);
    if (!c) {
      ++i;  // a malformed byte: skip it
      continue;
    }
    codes.push_back(static_cast<char>(cp437_from_unicode(*c).value_or(0)));
  }
  return codes;
}

}  // namespace drills::detail
