#!/usr/bin/env bash
# The web app with the class server in headless Chromium: three tablets
# join a class through its join link, each child does a run, one of them
# while the server is away; the teacher's pages then show every run once.
# Usage: web/classroom_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) where the class server is not built (DRILLS_CLASSROOM)
# or Emscripten, Chromium, node or npm are missing; with CI=true that fails.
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

[ -x "$build/classroom/classroom" ] || skip "no classroom in $build (configure with -DDRILLS_CLASSROOM=ON)"
command -v emcmake > /dev/null || skip "no emcmake (Debian package emscripten)"
command -v node > /dev/null || skip "no node"
command -v npm > /dev/null || skip "no npm"
chromium="${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
[ -x "$chromium" ] || skip "no Chromium (Debian package chromium; or set CHROMIUM)"
[ -x "$build/tools/quizrun" ] || { echo "no quizrun in $build"; exit 1; }

site="$(bash "$src/web/build.sh" "$build/web" 2> "$build/web-build.log")" || { cat "$build/web-build.log"; echo "the web build failed"; exit 1; }
modules="$(bash "$src/web/tests/install.sh" "$build/web-tests")" || skip "npm ci failed (no registry?)"

started=$(date +%s)
status=0
node "$src/web/tests/classroom_test.js" --site "$site" --classroom "$build/classroom/classroom" \
  --quizrun "$build/tools/quizrun" --chromium "$chromium" --modules "$modules" || status=$?
echo "class server browser test $(($(date +%s) - started)) s"
exit $status
