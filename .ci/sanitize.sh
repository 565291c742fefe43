#!/usr/bin/env bash
# The whole test suite, end-to-end tests included, built with
# AddressSanitizer and UndefinedBehaviorSanitizer (DRILLS_SANITIZE) in a
# build directory of its own. A leak, a bad access or undefined behaviour
# fails the test it happens in. Usage: .ci/sanitize.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/.ci/lsan.supp:print_suppressions=0"
# The class server is in it: it takes requests from the network. The
# browser tests are left out (they test JavaScript and WebAssembly that
# Emscripten builds, which this build does not instrument), and so is the
# class server's package with the web app in it: it packages the plain
# build's programs.
bash "$here/.ci/build_and_test.sh" "${1:-$here/build-sanitize}" -DDRILLS_SANITIZE=ON -DDRILLS_TESTS=ON \
  -DDRILLS_CLASSROOM=ON -DDRILLS_CLASSROOM_PACKAGE=OFF -- -E '^(web_browser|classroom_browser)$'
echo "sanitize: no leak, bad access or undefined behaviour found"
