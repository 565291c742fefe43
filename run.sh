#!/usr/bin/env bash
# Builds (if needed) and starts a drill: ./run.sh dayquiz  or  ./run.sh sumquiz
# Installs the Debian packages the build needs first, if any are missing.
# The drill runs in build/, where its picture file lies and its log is written.
# ./run.sh classroom [ARGUMENT...] starts the class server in build/ (its
# database build/classroom.db), the arguments passed on to it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The messages in the user's language (po/setup).
TEXTDOMAIN=drills-setup
TEXTDOMAINDIR="$here/po/setup/locale"
program="${1:-dayquiz}"
packages=build
case "$program" in
  dayquiz|sumquiz) ;;
  classroom) packages=classroom ;;
  *) echo $"usage: $0 dayquiz|sumquiz|classroom [ARGUMENT...]" >&2; exit 2 ;;
esac
(($# == 0)) || shift
build="$here/build"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

"$here/tools/setup.sh" "$packages"
# Once configured (with whichever generator), the build configures again by
# itself when a CMake file changes.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo $"run.sh: configuring the build in build/"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [[ "$program" == classroom ]] && ! grep -q '^DRILLS_CLASSROOM:BOOL=ON' "$build/CMakeCache.txt"; then
  echo $"run.sh: turning on the class server in build/"
  cmake -S "$here" -B "$build" -DDRILLS_CLASSROOM=ON > /dev/null
fi
echo $"run.sh: building $program"
cmake --build "$build" --target "$program"
if [[ "$program" == classroom ]]; then
  # The tablets get the drills from the server itself: the web app, built
  # with Emscripten into build/web.
  web=()
  if [[ " $* " != *" --web "* ]]; then
    echo $"run.sh: building the web app for the tablets in build/web"
    web=(--web "$(bash "$here/web/build.sh" "$build/web")")
  fi
  echo $"run.sh: starting $program in build/"
  cd "$build"
  exec ./classroom/classroom "${web[@]}" "$@"
fi
echo $"run.sh: starting $program in build/"
cd "$build"
exec "./$program"
