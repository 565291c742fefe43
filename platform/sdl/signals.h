// The stop signals of the SDL platform, and the child process of SDL's
// error box. Signal actions and fork hooks belong to the whole process, so
// they are watched by one platform at a time (SdlPlatform::open sees to it).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace drills::detail {

// SIGINT, SIGTERM (shutdown) and SIGHUP (logout, a closed terminal) set the
// stop request, so the drill ends through its normal stop with its log
// complete, and wake a key wait at once (as an SDL_QUIT event). Returns the
// cause where they cannot be watched; nothing is changed then.
std::optional<std::string> watch_stop_signals();
// Puts back the actions found before and ends the watching. Safe to call
// when not watching.
void unwatch_stop_signals();
// A stop signal has come since the watching began. Any thread.
bool stop_signal_came();

// Runs `show`, which shows SDL's error box and returns SDL's result, with
// the box's child process tied to the drill: it dies with the drill, and a
// stop signal closes it. Where it cannot be tied, `show` is not run and the
// result is -1, as for a box that cannot open.
int show_tied_box(const std::function<int()>& show);

}  // namespace drills::detail
