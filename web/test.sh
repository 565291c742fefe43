#!/usr/bin/env bash
# The web build's tests in a real browser: builds the static site with
# Emscripten, installs the pinned puppeteer-core with npm ci, and runs
# web/tests/browser_test.js in headless Chromium against quizrun.
# Usage: web/test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) where Emscripten, Chromium, node, npm or the npm
# registry are missing; with CI=true that fails.
set -euo pipefail
source "$(dirname "$0")/../tests/lib/check.bash"
source "$(dirname "$0")/tests/browser.bash"
require_browser_tools

started=$(date +%s)
build_site
built=$(date +%s)
install_modules

status=0
node "$source_dir/web/tests/browser_test.js" --site "$site" --quizrun "$build_dir/tools/quizrun" --chromium "$chromium" \
  --modules "$modules" || status=$?
log "web build $((built - started)) s, browser tests $(($(date +%s) - built)) s"
((status == 0)) || fail "the browser tests failed (status $status)"
finish
