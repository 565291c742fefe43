#!/usr/bin/env bash
# Builds (if needed) and runs every test: unit and flow tests on the virtual
# platform, quizrun checks, the layer checks, and the end-to-end tests of the
# real programs under Xvfb (minutes; `./test.sh -LE e2e` leaves them out:
# arguments go to ctest). The fuzz, sanitizer and SDL-free runs are CI's,
# in .ci/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRILLS_WERROR="${DRILLS_WERROR:-OFF}" > /dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
