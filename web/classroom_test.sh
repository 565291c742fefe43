#!/usr/bin/env bash
# The web app with the class server in headless Chromium: three tablets
# join a class through its join link, each child does a run, one of them
# while the server is away; the teacher's pages then show every run once.
# Usage: web/classroom_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) where the class server is not built (DRILLS_CLASSROOM)
# or Emscripten, Chromium, node or npm are missing; with CI=true that fails.
set -euo pipefail
source "$(dirname "$0")/../tests/lib/check.bash"
source "$(dirname "$0")/tests/browser.bash"
classroom="$build_dir/classroom/classroom"
[[ -x "$classroom" ]] || skip "no classroom in $build_dir (configure with -DDRILLS_CLASSROOM=ON)"
require_browser_tools

build_site
install_modules

started=$(date +%s)
status=0
node "$source_dir/web/tests/classroom_test.js" --site "$site" --classroom "$classroom" \
  --quizrun "$build_dir/tools/quizrun" --chromium "$chromium" --modules "$modules" || status=$?
log "class server browser test $(($(date +%s) - started)) s"
((status == 0)) || fail "the class server browser test failed (status $status)"
finish
