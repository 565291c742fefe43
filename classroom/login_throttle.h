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

// Old: the rules below are those of add_login_failure, which counts after
// the hash and blocks; begin_login_attempt replaces them.
struct ThrottleRule {
  int64_t slow_after;   // from this many failures on, each attempt waits longer
  int64_t block_after;  // from this many on, no attempt is taken until the block ends
};

// An account is guessed at from anywhere; an address may be a whole
// school's, behind one router, so it gets more room.
inline constexpr ThrottleRule account_rule{5, 10};
inline constexpr ThrottleRule address_rule{20, 50};

// Failures are forgotten this long after the last one; a block lasts as
// long.
inline constexpr Millis throttle_window = 15 * 60 * 1000;
// The longest wait between attempts before the block: 2 s, 4 s, ... up to
// this.
inline constexpr Millis max_slow_wait = 60 * 1000;

// How long from `now` the next attempt must wait; 0 when it may go ahead.
Millis throttle_wait(const LoginFailures& failures, ThrottleRule rule, Millis now);

}  // namespace drills::classroom
