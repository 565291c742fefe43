#!/usr/bin/env bash
# Builds (if needed) and starts a drill: ./run.sh dayquiz  or  ./run.sh sumquiz
# The drill runs in build/, where its picture file lies and its log is written.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="${1:-dayquiz}"
case "$program" in
  dayquiz|sumquiz) ;;
  *) echo "usage: $0 dayquiz|sumquiz" >&2; exit 2 ;;
esac
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target "$program" > /dev/null
cd "$build"
exec "./$program"
