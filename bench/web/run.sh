#!/usr/bin/env bash
# The web build's benchmarks in headless Chromium (see bench.js):
#   bench/web/run.sh BUILD_DIR [IDLE_SECONDS]
# Builds the site into BUILD_DIR/web and installs puppeteer-core as the
# browser tests do.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [IDLE_SECONDS]}" && pwd)"
chromium="${CHROMIUM:-$(command -v chromium || command -v chromium-browser)}"
site="$(bash "$src/web/build.sh" "$build/web" 2> "$build/web-build.log")"
modules="$(bash "$src/web/tests/install.sh" "$build/web-tests")"
node "$src/bench/web/bench.js" --site "$site" --chromium "$chromium" --modules "$modules" --idle "${2:-30}"
