#!/usr/bin/env bash
# Builds (if needed) and runs every test: unit and flow tests on the virtual
# platform, quizrun checks, the layer checks, the install and package
# checks, and the end-to-end tests of the real programs under Xvfb
# (minutes; `./test.sh -LE e2e` leaves them out: arguments go to ctest).
# The fuzz, sanitizer, thread-sanitizer, SDL-free and fresh-system runs are
# CI's, in .ci/. Installs the Debian packages the build and the tests need
# first, if any are missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
"$here/tools/setup.sh" test
# The one build-and-test step, CI's too.
JOBS="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" bash "$here/.ci/build_and_test.sh" "$build" \
  -DDRILLS_WERROR="${DRILLS_WERROR:-OFF}" -DDRILLS_TESTS=ON -DDRILLS_BENCH=ON -DDRILLS_FONTGEN=ON \
  -DDRILLS_CLASSROOM=ON -- "$@"
