#!/usr/bin/env bash
# Builds the web version with Emscripten into a static folder and prints
# its path. Usage: web/build.sh [BUILD_DIR]   (default: build-web)
# Serve it with: python3 -m http.server -d BUILD_DIR/site 8000 (web/serve.sh)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-web}"
# Debian's Emscripten runs its JavaScript tools with `node`; where that is
# not Debian's node they find their modules only through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
if ! command -v emcmake > /dev/null; then
  echo "web/build.sh: emcmake not found (Debian package emscripten)" >&2
  exit 1
fi
emcmake cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DDRILLS_TESTS=OFF -DDRILLS_BENCH=OFF \
  -DDRILLS_SDL=OFF -DDRILLS_WERROR="${DRILLS_WERROR:-OFF}" > /dev/null
cmake --build "$build" -j"${DRILLS_JOBS:-6}" >&2
echo "$build/site"
