// classroom's command line: running the server, and the commands that
// administrators' scripts use (teacher add, class add, export).
#pragma once

#include <iosfwd>

namespace drills::classroom {

// Exit status: 0 done, 1 a failure (a German message on `err`), 2 a command
// line that does not parse.
int run_command_line(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace drills::classroom
