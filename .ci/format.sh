#!/usr/bin/env bash
# The C++ sources are as clang-format (.clang-format, Debian 12's version 14)
# writes them; a table whose layout carries meaning sits between
# "// clang-format off" and "// clang-format on". Prints what differs and
# fails. `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
# Tests written before the check, not yet formatted: each leaves this list
# with its next change.
unformatted=(
  tests/console_test.cpp tests/dayquiz_flow_test.cpp tests/dayquiz_log_test.cpp tests/dayquiz_reward_test.cpp
  tests/draw_test.cpp tests/font_test.cpp tests/log_test.cpp tests/picture_test.cpp tests/screen_reader.h
  tests/speaker_test.cpp tests/speaker_thread_test.cpp tests/sumquiz_flow_test.cpp tests/sumquiz_picture_test.cpp
)
git ls-files -z -- '*.cpp' '*.h' "${unformatted[@]/#/:!:}" | xargs -0 clang-format --dry-run -Werror
echo "format: all sources as clang-format writes them"
