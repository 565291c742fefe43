#include "classroom/login_throttle.h"

#include <algorithm>

namespace drills::classroom {

Millis login_attempt_delay(int64_t attempts) {
  if (attempts < free_attempts) return 0;
  const int64_t doublings = std::min<int64_t>(attempts - free_attempts, 15);
  return std::min<Millis>(Millis{1000} << doublings, max_attempt_wait);
}

Millis throttle_wait(const LoginFailures& failures, ThrottleRule rule, Millis now) {
  if (failures.count == 0 || now - failures.last >= throttle_window) return 0;
  Millis until = failures.last;
  if (failures.count >= rule.block_after) {
    until += throttle_window;
  } else if (failures.count >= rule.slow_after) {
    int64_t doublings = std::min<int64_t>(failures.count - rule.slow_after + 1, 16);
    until += std::min<Millis>(Millis{1000} << doublings, max_slow_wait);
  }
  return std::max<Millis>(until - now, 0);
}

}  // namespace drills::classroom
