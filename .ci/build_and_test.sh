#!/usr/bin/env bash
# The one build-and-test step of ./test.sh and of CI's runs. Configures
# BUILD_DIR from this tree with the given CMake options
# (RelWithDebInfo unless they say otherwise), builds it and runs its tests,
# JOBS at a time (default: every core). Options after -- go to ctest.
#   bash .ci/build_and_test.sh BUILD_DIR [CMAKE_OPTION...] [-- CTEST_OPTION...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: .ci/build_and_test.sh BUILD_DIR [CMAKE_OPTION...] [-- CTEST_OPTION...]}"
shift
cmake_options=()
while (($#)) && [[ "$1" != -- ]]; do
  cmake_options+=("$1")
  shift
done
(($#)) && shift
jobs="${JOBS:-$(nproc)}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}" > /dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
