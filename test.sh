#!/usr/bin/env bash
# Builds (if needed) and runs every test: unit and flow tests on the virtual
# platform, quizrun checks, short fuzz and thread-sanitizer runs, and the
# end-to-end tests of the real programs under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRILLS_WERROR="${DRILLS_WERROR:-OFF}" > /dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
