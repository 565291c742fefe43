/*
 * Feeds a table of browser key events to map_web_key and compares each result, an action with a
 * code, with the expected one. An event carries the key's text, its physical code, the flags Ctrl,
 * Alt and Cmd, and whether it is a repeat from a held key. The rows fix which of these decides
 * when several apply. Each row is a single call, so their order does not matter.
 */
#include "platform/web/key_map.h"

#include <gtest/gtest.h>

namespace drills::detail {
namespace {

// Differs from code(0): that one still delivers a key press, with 0 as its code, while this one
// delivers no key at all.
constexpr WebKeyResult nothing{};
constexpr WebKeyResult code(uint8_t c) { return {WebKeyAction::code, c}; }

// `what` is printed when the row fails, as the event alone would be hard to find in the table.
struct KeyCase {
  const char* what;
  WebKeyEvent event;
  WebKeyResult expected;
};

// The codes are the SDL platform's for the same keys.
TEST(WebKeyMap, KeyDown) {
  // The key's text decides before its position: Numpad3 with "3" gives '3', but Numpad1 with "End"
  // gives 0. Ctrl with a letter gives its place in the alphabet, C = 3 and Z = 26, yet Ctrl and
  // Alt together count as AltGr, so "@" on KeyQ stays '@'. Characters, Enter and Ctrl+letter
  // repeat while held; arrows and Alt+Enter do not.
  const KeyCase cases[] = {
      {"digit", {"7", "Digit7"}, code('7')},
      {"shifted letter", {"A", "KeyA"}, code('A')},
      {"space", {" ", "Space"}, code(' ')},
      {"umlaut", {"ä", "Quote"}, code(0x84)},
      {"sharp s", {"ß", "Minus"}, code(0xE1)},
      {"character held", {"3", "Digit3", false, false, false, true}, code('3')},
      {"Alt+letter", {"x", "KeyX", false, true}, code('x')},
      {"AltGr character (Ctrl+Alt on Windows)", {"@", "KeyQ", true, true}, code('@')},
      {"outside the code page", {"€", "KeyE", true, true}, code(0)},
      {"keypad digit, NumLock on", {"3", "Numpad3"}, code('3')},
      {"keypad minus", {"-", "NumpadSubtract"}, code('-')},
      {"Enter", {"Enter", "Enter"}, code(13)},
      {"keypad Enter", {"Enter", "NumpadEnter"}, code(13)},
      {"Esc", {"Escape", "Escape"}, code(27)},
      {"Backspace", {"Backspace", "Backspace"}, code(8)},
      {"Tab", {"Tab", "Tab"}, code(9)},
      {"Enter held", {"Enter", "Enter", false, false, false, true}, code(13)},
      {"Ctrl+C", {"c", "KeyC", true}, code(3)},
      {"Ctrl+Shift+Z", {"Z", "KeyZ", true}, code(26)},
      {"Ctrl+A held", {"a", "KeyA", true, false, false, true}, code(1)},
      // Keys without a character: 0, once per press.
      {"Up", {"ArrowUp", "ArrowUp"}, code(0)},
      {"Up held", {"ArrowUp", "ArrowUp", false, false, false, true}, nothing},
      {"F1", {"F1", "F1"}, code(0)},
      {"Delete", {"Delete", "Delete"}, code(0)},
      {"Pause", {"Pause", "Pause"}, code(0)},
      {"keypad digit, NumLock off", {"End", "Numpad1"}, code(0)},
      // Modifiers, dead keys and input methods give nothing.
      {"Shift", {"Shift", "ShiftLeft"}, nothing},
      {"Ctrl", {"Control", "ControlLeft", true}, nothing},
      {"AltGr", {"AltGraph", "AltRight"}, nothing},
      {"CapsLock", {"CapsLock", "CapsLock"}, nothing},
      {"NumLock", {"NumLock", "NumLock"}, nothing},
      {"dead key", {"Dead", "Equal"}, nothing},
      {"soft keyboard", {"Unidentified", ""}, nothing},
      {"Cmd+R stays the browser's", {"r", "KeyR", false, false, true}, nothing},
      // The stop request and the window.
      {"Ctrl+Break", {"Cancel", "Pause", true}, {WebKeyAction::stop, 0}},
      {"Ctrl+Pause", {"Pause", "Pause", true}, {WebKeyAction::stop, 0}},
      {"Alt+Enter", {"Enter", "Enter", false, true}, {WebKeyAction::toggle_window, 0}},
      {"Alt+Enter held", {"Enter", "Enter", false, true, false, true}, nothing},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(map_web_key(c.event), c.expected) << c.what;
}

}  // namespace
}  // namespace drills::detail
