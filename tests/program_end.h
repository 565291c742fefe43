// How a test sees a program end: run a step that may end the program and
// read back how it came out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"

namespace drills::testing {

struct Outcome {
  bool ended = false;  // false: the step returned and the program goes on
  int status = 0;      // the exit status: 0 normal end, 1 error stop
  int error = 0;       // N of the error line "Error N at pgm-ctr: M"; 0 without one
  unsigned line = 0;   // M of the error line
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (!o.ended) return out << "{went on}";
  return out << "{status " << o.status << ", error " << o.error << " at " << o.line << "}";
}

// Runs `step` of the program on `platform`.
inline Outcome outcome_of(const VirtualPlatform& platform, const std::function<void()>& step) {
  Outcome o;
  o.ended = true;
  o.status = run_program([&] {
    step();
    o.ended = false;
  });
  if (const auto& line = platform.error_line()) {
    if (std::sscanf(line->c_str(), "Error %d at pgm-ctr: %u", &o.error, &o.line) != 2) {
      ADD_FAILURE() << "not an error line: " << *line;
    }
  }
  return o;
}

// Runs `step`, which must end the program: 0 for a normal end, the error
// number for an error stop, -1 (and a failure) when it went on.
inline int end_of(const VirtualPlatform& platform, const std::function<void()>& step) {
  const Outcome o = outcome_of(platform, step);
  if (!o.ended) {
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
  return o.status == 0 ? 0 : o.error;
}

}  // namespace drills::testing
