#!/usr/bin/env bash
# The web build's tests in a real browser: builds the static site with
# Emscripten, installs the pinned puppeteer-core with npm ci, and runs
# web/tests/browser_test.js in headless Chromium against quizrun.
# Usage: web/test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) where Emscripten, Chromium, node, npm or the npm
# registry are missing; with CI=true that fails.
set -euo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$2" && pwd)"
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED (CI): $*"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

command -v emcmake > /dev/null || skip "no emcmake (Debian package emscripten)"
command -v node > /dev/null || skip "no node"
command -v npm > /dev/null || skip "no npm"
chromium="${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
[ -x "$chromium" ] || skip "no Chromium (Debian package chromium; or set CHROMIUM)"
[ -x "$build/tools/quizrun" ] || { echo "no quizrun in $build"; exit 1; }

started=$(date +%s)
site="$(bash "$src/web/build.sh" "$build/web" 2> "$build/web-build.log")" || { cat "$build/web-build.log"; echo "the web build failed"; exit 1; }
built=$(date +%s)

modules="$(bash "$src/web/tests/install.sh" "$build/web-tests")" || skip "npm ci failed (no registry?)"

status=0
node "$src/web/tests/browser_test.js" --site "$site" --quizrun "$build/tools/quizrun" --chromium "$chromium" \
  --modules "$modules" || status=$?
echo "web build $((built - started)) s, browser tests $(($(date +%s) - built)) s"
exit $status
