#!/usr/bin/env bash
# CLI11 takes seconds to compile: only tools/cli/command_line.cpp includes
# it, and the tools reach it through tools/cli/command_line.h.
#   cli_compiled_once.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
cd "$source_dir"
# grep finds nothing: status 1; a folder gone: status 2. Both leave the
# list to say what is wrong.
users="$(grep -rlE '#include *[<"]CLI/' --include='*.cpp' --include='*.h' --include='*.hpp' \
  dayquiz sumquiz services platform tools tests bench fuzz 2> /dev/null | sort || true)"
[[ "$users" == "tools/cli/command_line.cpp" ]] || fail "CLI11 is included by:
$users"
finish "CLI11 compiled once"
