// How repeated failed logins are slowed and then blocked, per account and
// per address. The counts live in the database (Store::add_login_failure),
// so that every process behind a load balancer sees the same ones.
#pragma once

#include <cstdint>

#include "classroom/store.h"

namespace drills::classroom {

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
