// How a test sees a program end: run a step that must end the program and
// read back how it ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"

namespace drills::testing {

// Runs fn, which must end the program: 0 for a normal end, the error number
// of the error line for an error stop, -1 (and a failure) when it went on.
inline int end_of(const VirtualPlatform& platform, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramEnd& end) {
    return end.status == 0 ? 0 : platform.error_number();
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

}  // namespace drills::testing
