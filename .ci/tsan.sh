#!/usr/bin/env bash
# ThreadSanitizer run of the tone queue and the waits on it: the speaker's
# tests with the player on a second thread (as on the audio callback), and
# its virtual-clock tests, built with -fsanitize=thread in a build
# directory of their own. Usage: .ci/tsan.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-tsan}"
flags="-fsanitize=thread -g -O1"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRILLS_SDL=OFF -DDRILLS_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
cmake --build "$build" -j"$(nproc)" --target speaker_thread_test speaker_test
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1"
# Repeated: each run interleaves the two threads differently.
"$build/tests/speaker_thread_test" --gtest_repeat=20 --gtest_brief=1
"$build/tests/speaker_test" --gtest_brief=1
echo "tsan: no data race found"
