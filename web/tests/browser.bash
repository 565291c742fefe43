# Shared by the browser tests (web/test.sh, web/classroom_test.sh): the
# tools they need, the site as web/build.sh makes it, and puppeteer-core as
# the lock file pins it. Sourced after tests/lib/check.bash.

# Skips where Emscripten, node, npm or Chromium are missing; sets chromium
# (CHROMIUM names another one).
require_browser_tools() {
  command -v emcmake > /dev/null || skip "no emcmake (Debian package emscripten)"
  command -v node > /dev/null || skip "no node"
  command -v npm > /dev/null || skip "no npm"
  chromium="${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
  [[ -x "$chromium" ]] || skip "no Chromium (Debian package chromium; or set CHROMIUM)"
  [[ -x "$build_dir/tools/quizrun" ]] || fail "no quizrun in $build_dir"
}

# The static site, built in BUILD_DIR/web; sets site.
build_site() {
  site="$(bash "$source_dir/web/build.sh" "$build_dir/web" 2> "$build_dir/web-build.log")" ||
    fail "the web build failed: $(cat "$build_dir/web-build.log")"
}

# The test's node modules; sets modules. Skips where npm ci fails (no
# registry here).
install_modules() {
  modules="$(bash "$source_dir/web/tests/install.sh" "$build_dir/web-tests")" || skip "npm ci failed (no registry?)"
}
