/*
 * Turns a count of login attempts into the wait before the next one.
 */
#include "classroom/login_throttle.h"

#include <algorithm>

namespace drills::classroom {

Millis login_attempt_delay(int64_t attempts) {
  if (attempts < free_attempts) return 0;
  // The clamp bounds the shift: 9 attempts give 4 doublings, 16 s.
  const int64_t doublings = std::min<int64_t>(attempts - free_attempts, 15);
  return std::min<Millis>(Millis{1000} << doublings, max_attempt_wait);
}

}  // namespace drills::classroom
