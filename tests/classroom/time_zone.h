// The pages' time zone set for a test; the process's own TZ comes back
// when it ends, so the other tests read times as before.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "classroom/text.h"

namespace drills::classroom::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& name) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set_ = set_time_zone(name);
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Whether the zone was known and is in force.
  bool set() const { return set_; }

 private:
  std::optional<std::string> old_;
  bool set_ = false;
};

}  // namespace drills::classroom::testing
