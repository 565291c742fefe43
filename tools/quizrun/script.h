#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace drills::quizrun {

// One argument of a script line: a quoted text (already in code page 437),
// or a bare word (a number, a name, or "-").
struct Arg {
  bool quoted = false;
  std::string text;
};

// One line of a script: its operation and arguments.
struct Line {
  unsigned number = 0;
  std::string op;
  std::vector<Arg> args;
};

// A script of service calls, one a line, every line checked.
struct Script {
  std::string name;  // for messages
  std::vector<Line> lines;
};

// Reads and checks the whole script before anything runs, so a typo fails
// fast. Returns nothing with `error` set on a malformed line.
std::optional<Script> load_script(std::istream& in, const std::string& name, std::string& error);

// Writes the screen of a `shot NAME` line.
using ShotWriter = std::function<void(const std::string& name, const Frame& frame)>;

// Runs the script on the platform. Returns the exit status as a program's
// (0 normal end, 1 error stop), or 2 with `error` set when a line cannot be
// carried out (a variable or log not named yet).
int run_script(Platform& platform, const Script& script, const ShotWriter& shot, std::string& error);

}  // namespace drills::quizrun
