#pragma once

#include <functional>
#include <istream>
#include <string>

#include "platform/platform.h"

namespace drills::quizrun {

// Runs a script of service calls, one a line, on the platform. Returns the
// exit status as a program's (0 normal end, 1 error stop); a malformed
// script is reported in `error` with status 2 before anything runs.
// Writes the screen of a `shot NAME` line.
using ShotWriter = std::function<void(const std::string& name, const Frame& frame)>;

int run_script(Platform& platform, std::istream& script, const std::string& name, const ShotWriter& shot,
               std::string& error);

}  // namespace drills::quizrun
