#!/usr/bin/env bash
# Builds (if needed) and starts a drill: ./run.sh dayquiz  or  ./run.sh sumquiz
# Installs the Debian packages the build needs first, if any are missing.
# The drill runs in build/, where its picture file lies and its log is written.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="${1:-dayquiz}"
case "$program" in
  dayquiz|sumquiz) ;;
  *) echo "usage: $0 dayquiz|sumquiz" >&2; exit 2 ;;
esac
build="$here/build"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

"$here/tools/setup.sh" build
# Once configured (with whichever generator), the build configures again by
# itself when a CMake file changes.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "run.sh: configuring the build in build/"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
echo "run.sh: building $program"
cmake --build "$build" --target "$program"
echo "run.sh: starting $program in build/"
cd "$build"
exec "./$program"
