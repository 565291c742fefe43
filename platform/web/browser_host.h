// The browser's side of the web platform: the page's JavaScript
// (browser_host.js) behind WebHost, Emscripten's html5 keyboard events, and
// the functions the page calls (audio callbacks, timers, the key pad).
#pragma once

#include "platform/platform.h"

namespace drills::web {

// Runs a drill on the web platform the page has prepared (drills_prepare)
// and returns its exit status. The page calls main from its start button.
int run_in_page(int (*program)(Platform&));

}  // namespace drills::web
