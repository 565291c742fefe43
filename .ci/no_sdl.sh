#!/usr/bin/env bash
# Everything but the SDL platform and the real programs (DRILLS_SDL=OFF),
# built with warnings as errors and tested on the virtual platform alone,
# in a build directory of its own: what a platform without SDL builds on.
# The end-to-end tests need the real programs and are left out.
# Usage: .ci/no_sdl.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-no-sdl}"
jobs="${JOBS:-$(nproc)}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRILLS_SDL=OFF -DDRILLS_WERROR=ON > /dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE e2e
