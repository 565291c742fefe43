/*
 * Feeds single key presses and pieces of typed text through the SDL key mapping and checks what
 * the program would receive. A typed character must arrive by one of two routes and not by both:
 * map_text turns SDL's text into code page 437 bytes, while map_key_down handles the keys that
 * bring no text, the stop request and the window toggle. The first test walks a table of presses;
 * the second checks the text route byte by byte.
 */
#include "platform/sdl/key_map.h"

#include <gtest/gtest.h>

namespace drills::detail {
namespace {

constexpr KeyResult nothing{};
// A key the program does receive, even with c = 0; the action, not the number, tells code(0) apart
// from nothing.
constexpr KeyResult code(uint8_t c) { return {KeyAction::code, c}; }

struct KeyCase {
  const char* what;
  SDL_Keycode sym;
  uint16_t mod;
  // True for the auto-repeat of a held key: Enter repeats its 13, but Up gives its 0 only on the
  // first press.
  bool repeat;
  KeyResult expected;
};

TEST(SdlKeyMap, KeyDown) {
  // Ctrl with a letter gives the letter's place in the alphabet, with or without Shift: C is 3, Z
  // is 26. A keypad digit comes as text only when exactly one of NumLock and Shift is on;
  // otherwise the key has no character and gives 0.
  const KeyCase cases[] = {
      // Characters come as text; their key-down gives nothing, or they would
      // arrive twice.
      {"digit", SDLK_7, KMOD_NONE, false, nothing},
      {"shifted letter", SDLK_a, KMOD_LSHIFT, false, nothing},
      {"space", SDLK_SPACE, KMOD_NONE, false, nothing},
      {"umlaut key", 0xE4, KMOD_NONE, false, nothing},
      {"Alt+letter", SDLK_x, KMOD_LALT, false, nothing},
      {"keypad minus", SDLK_KP_MINUS, KMOD_NONE, false, nothing},
      {"keypad digit, NumLock on", SDLK_KP_3, KMOD_NUM, false, nothing},
      // Characters SDL never sends as text.
      {"Enter", SDLK_RETURN, KMOD_NONE, false, code(13)},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, false, code(13)},
      {"Esc", SDLK_ESCAPE, KMOD_NONE, false, code(27)},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, false, code(8)},
      {"Tab", SDLK_TAB, KMOD_NONE, false, code(9)},
      {"Enter held", SDLK_RETURN, KMOD_NONE, true, code(13)},
      {"Ctrl+C", SDLK_c, KMOD_LCTRL, false, code(3)},
      {"Ctrl+A", SDLK_a, KMOD_RCTRL, false, code(1)},
      {"Ctrl+Shift+Z", SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, false, code(26)},
      // Keys without a character: 0, once per press.
      {"Up", SDLK_UP, KMOD_NONE, false, code(0)},
      {"Up held", SDLK_UP, KMOD_NONE, true, nothing},
      {"F1", SDLK_F1, KMOD_NONE, false, code(0)},
      {"Insert", SDLK_INSERT, KMOD_NONE, false, code(0)},
      {"Delete", SDLK_DELETE, KMOD_NONE, false, code(0)},
      {"Pause", SDLK_PAUSE, KMOD_NONE, false, code(0)},
      {"keypad digit, NumLock off", SDLK_KP_3, KMOD_NONE, false, code(0)},
      {"keypad digit, NumLock on, Shift", SDLK_KP_3, KMOD_NUM | KMOD_LSHIFT, false, code(0)},
      {"keypad digit, NumLock off, Shift", SDLK_KP_3, KMOD_LSHIFT, false, nothing},
      // Modifiers alone give nothing.
      {"Shift", SDLK_LSHIFT, KMOD_LSHIFT, false, nothing},
      {"Ctrl", SDLK_RCTRL, KMOD_RCTRL, false, nothing},
      {"Alt", SDLK_LALT, KMOD_LALT, false, nothing},
      {"AltGr", SDLK_MODE, KMOD_MODE, false, nothing},
      {"CapsLock", SDLK_CAPSLOCK, KMOD_NONE, false, nothing},
      // The stop request and the window toggle.
      {"Ctrl+Break", SDLK_PAUSE, KMOD_LCTRL, false, {KeyAction::stop, 0}},
      {"Break key", SDLK_CANCEL, KMOD_NONE, false, {KeyAction::stop, 0}},
      {"Alt+Enter", SDLK_RETURN, KMOD_LALT, false, {KeyAction::toggle_window, 0}},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_RALT, false, {KeyAction::toggle_window, 0}},
      {"Alt+Enter held", SDLK_RETURN, KMOD_LALT, true, nothing},
  };
  for (const KeyCase& c : cases) {
    const KeyResult r = map_key_down(c.sym, c.mod, c.repeat);
    EXPECT_EQ(r.action, c.expected.action) << c.what;
    EXPECT_EQ(r.code, c.expected.code) << c.what;
  }
}

TEST(SdlKeyMap, TextBecomesCodePage437) {
  EXPECT_EQ(map_text("7"), "7");
  EXPECT_EQ(map_text("J"), "J");
  EXPECT_EQ(map_text("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"), "\x84\x94\x81\xE1");  // äöüß
  EXPECT_EQ(map_text("\xC3\x84\xC3\x96\xC3\x9C"), "\x8E\x99\x9A");              // ÄÖÜ
  // The expected string is built by length, because a literal holding just a zero byte would
  // compare as empty.
  EXPECT_EQ(map_text("\xE2\x82\xAC"), std::string(1, '\0'));                    // € has no code
}

}  // namespace
}  // namespace drills::detail
