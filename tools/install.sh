#!/usr/bin/env bash
# Installs the drills on this Debian computer with one command:
#   tools/install.sh
# It installs what building the Debian package needs (tools/setup.sh
# package), builds the programs in build/ and the package from them,
# installs the package with apt-get, and then removes again the packages it
# installed for the build, exactly those (also when a step fails). Each step
# says what it does, and the build shows its progress. As a user it asks
# for root through sudo; as root it needs none.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
TEXTDOMAIN=drills-setup
TEXTDOMAINDIR="$here/po/setup/locale"
build="$here/build"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

say() { echo "install.sh: $*"; }
fail() {
  echo "install.sh: $*" >&2
  exit 1
}

if (($(id -u) == 0)); then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo > /dev/null; then
  as_root=(sudo)
else
  fail $"installing needs root: run it as root, or install sudo"
fi
apt=(apt-get -q -o DPkg::Lock::Timeout=600)

# What tools/setup.sh installs for the build, to be removed again at the end.
record="$build/install-build-packages.txt"
mkdir -p "$build"
: > "$record"
removed=0
remove_build_packages() {
  ((removed)) && return 0
  removed=1
  mapfile -t installed < <(sort -u "$record")
  ((${#installed[@]})) || return 0
  say $"removing again the ${#installed[@]} packages installed for the build"
  local native
  native=$(dpkg --print-architecture)
  # As packages nobody asked for, apt-get finds those that nothing installed
  # needs (the drills package keeps its libraries); of them, only those
  # installed here go, nothing that was on the computer before.
  "${as_root[@]}" apt-mark auto -- "${installed[@]}" > /dev/null
  local unneeded=()
  mapfile -t unneeded < <(
    apt-get -s -o APT::AutoRemove::SuggestsImportant=false -o APT::AutoRemove::RecommendsImportant=false autoremove |
      awk '$1 == "Remv" { print $2 }' | sed "s/:$native\$//" | sort -u |
      comm -12 - <(printf '%s\n' "${installed[@]}" | sed "s/:$native\$//" | sort -u)
  )
  ((${#unneeded[@]})) || return 0
  if ! "${as_root[@]}" "${apt[@]}" purge -y -- "${unneeded[@]}" > "$build/install-remove.log" 2>&1; then
    tail -n 3 "$build/install-remove.log" >&2
    fail $"could not remove the build packages again (see build/install-remove.log)"
  fi
  say $"removed ${unneeded[*]}"
}
trap 'status=$?; ((status == 0)) || remove_build_packages || true; exit $status' EXIT

say $"1/4: installing what building the package needs"
"$here/tools/setup.sh" --record "$record" package

say $"2/4: building the programs in build/"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if ! cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/install-configure.log" 2>&1; then
    tail -n 5 "$build/install-configure.log" >&2
    fail $"configuring the build failed (see build/install-configure.log)"
  fi
fi
cmake --build "$build" -j"$jobs"

say $"3/4: making the Debian package in build/"
# Built already, so cpack only packs and says each of its steps.
rm -f "$build"/drills_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/drills_*.deb 2> /dev/null | head -n1 || true)
[[ -n "$deb" ]] || fail $"cpack made no package"

package=$(basename "$deb")
say $"4/4: installing $package"
"${as_root[@]}" "${apt[@]}" install -y -- "$deb"

remove_build_packages
say $"done: dayquiz and sumquiz are in the menu under Education"
