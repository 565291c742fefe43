#!/usr/bin/env bash
# Builds the web version (if needed) and serves it until Ctrl+C, each file
# as its precompressed X.gz where the browser takes gzip.
# Usage: web/serve.sh [--listen ADDRESS] [--cert FILE --key FILE] [PORT]
#   --listen ADDRESS   where to listen (default 127.0.0.1; 0.0.0.0 for every
#                      address of this computer, :: for IPv6 as well)
#   --cert/--key       HTTPS with this certificate chain and key (PEM)
#   PORT               default 8000
# Browsers keep the drills for offline use only over https:// or on
# 127.0.0.1; docs/web.md says how to serve a class over HTTPS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
listen=127.0.0.1
port=8000
tls=()
while (($#)); do
  case "$1" in
    --listen) listen="${2:?--listen needs an address}"; shift 2 ;;
    --cert | --key) tls+=("$1" "${2:?$1 needs a file}"); shift 2 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "serve.sh: unknown option $1" >&2; exit 2 ;;
    *) port="$1"; shift ;;
  esac
done
site="$(bash "$here/build.sh")"
exec python3 "$here/serve.py" --directory "$site" --listen "$listen" --port "$port" "${tls[@]}"
