#!/usr/bin/env bash
# Builds the web version (if needed) and serves it on http://127.0.0.1:PORT/
# until Ctrl+C. Usage: web/serve.sh [PORT]   (default 8000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
site="$(bash "$here/build.sh")"
port="${1:-8000}"
echo "serving $site on http://127.0.0.1:$port/" >&2
exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
