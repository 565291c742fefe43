// How the browser's keydown events become code-page-437 codes, the same
// codes the SDL platform gives for the same keys. The browser has already
// applied the layout, Shift and NumLock: `key` is the character typed, or
// the name of a key without one ("Enter", "ArrowUp", "End" for the keypad's
// 1 with NumLock off).
#pragma once

#include <cstdint>
#include <string_view>

namespace drills::detail {

enum class WebKeyAction {
  nothing,        // a modifier, a dead key, a browser shortcut (Meta)
  code,           // deliver `code`
  stop,           // Ctrl+Break
  toggle_window,  // Alt+Enter: leave or enter full screen
};

struct WebKeyResult {
  WebKeyAction action = WebKeyAction::nothing;
  uint8_t code = 0;
  bool operator==(const WebKeyResult&) const = default;
};

// The fields of a KeyboardEvent that decide the code.
struct WebKeyEvent {
  std::string_view key;   // KeyboardEvent.key
  std::string_view code;  // KeyboardEvent.code, the physical key ("Pause", "Numpad1")
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool repeat = false;
};

WebKeyResult map_web_key(const WebKeyEvent& event);

}  // namespace drills::detail
