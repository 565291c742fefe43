#!/usr/bin/env bash
# CLI11 takes seconds to compile: only tools/cli/command_line.cpp includes
# it, and the tools reach it through tools/cli/command_line.h.
#   cli_compiled_once.sh BUILD_DIR SOURCE_DIR
set -u
cd "$2" || exit 1
users="$(grep -rlE '#include *[<"]CLI/' --include='*.cpp' --include='*.h' --include='*.hpp' \
  dayquiz sumquiz services platform tools tests bench fuzz 2>/dev/null | sort)"
if [ "$users" != "tools/cli/command_line.cpp" ]; then
  echo "CLI11 is included by:"; echo "$users"
  exit 1
fi
echo "CLI11 compiled once: ok"
