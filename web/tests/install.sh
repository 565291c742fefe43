#!/usr/bin/env bash
# Installs puppeteer-core as web/tests/package-lock.json pins it into DIR
# (once; again when the lock file changes) and prints DIR/node_modules.
# Its own browser download stays off: Debian's Chromium is used.
# Usage: web/tests/install.sh DIR      Exits 77 when npm ci fails.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
mkdir -p "$dir"
if ! cmp -s "$here/package-lock.json" "$dir/package-lock.json" || [ ! -d "$dir/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$dir/"
  if ! (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund > npm.log 2>&1); then
    cat "$dir/npm.log" >&2
    rm -f "$dir/package-lock.json"
    exit 77
  fi
fi
echo "$dir/node_modules"
