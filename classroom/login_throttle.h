// How repeated logins are slowed, per address. Each attempt is counted in
// the database before its password is checked (Store::begin_login_attempt),
// so that every process behind a load balancer sees the same count and
// attempts at the same time cannot all slip through. Nobody is locked out:
// the wait grows to about half a minute and no further, and an address
// that did not fail is not slowed at all.
#pragma once

#include <cstdint>

#include "classroom/store.h"

namespace drills::classroom {

// A few attempts are free (a mistyped password or two); from then on each
// attempt waits 1 s, 2 s, 4 s, ... after the one before, at most
// max_attempt_wait. A success clears the count.
inline constexpr int64_t free_attempts = 5;
inline constexpr Millis max_attempt_wait = 30 * 1000;
// An address's attempts are forgotten after this long without one.
inline constexpr Millis login_quiet = 15 * 60 * 1000;

// How long after the `attempts`-th counted attempt the next may be checked.
Millis login_attempt_delay(int64_t attempts);

}  // namespace drills::classroom
