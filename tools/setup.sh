#!/usr/bin/env bash
# Installs the Debian packages the drills need, only those that are missing.
#   tools/setup.sh [--record FILE] SET [PACKAGE...]
#   SET build       what building the programs needs
#       package     that, and what cpack needs for the Debian package
#       classroom   the build set, and what the class server's libraries need
#       test        all that, and what the tests, benchmarks, fuzz runs, font
#                   maker and package checks need
# Extra PACKAGEs are wanted as well (CI adds debootstrap): plain Debian
# package names, each with an optional :ARCH. As root it runs apt-get: one
# `apt-get update`, and only when something is missing. As a user with sudo
# it runs the same through sudo. Otherwise it prints the one command to run
# and exits 1. With everything present it touches no network.
# --record FILE: adds to FILE, one a line, every package this run
# installed, those apt-get brought along included, so that they can be
# removed again exactly (tools/install.sh does).
# Its messages are in the user's language (po/setup).
set -euo pipefail
TEXTDOMAIN=drills-setup
TEXTDOMAINDIR="${BASH_SOURCE[0]%/*}/../po/setup/locale"
[[ "${BASH_SOURCE[0]}" == */* ]] || TEXTDOMAINDIR=../po/setup/locale

build_packages=(
  cmake g++ make
  libsdl2-dev      # the window, keyboard and audio of the programs
  libpng-dev       # quizrun's screenshots, the icons
  libcli11-dev     # command lines of the tools
  libx11-dev       # the window's own full screen and frame on X11
  gettext          # the catalogs of the programs' messages in German
  libcurl4-openssl-dev  # the desktop drills' sender of logs to a class server
)
package_packages=(dpkg-dev file)  # dpkg-shlibdeps finds the dependencies
classroom_packages=(
  libboost-dev libssl-dev        # the class server's HTTP core (Beast, Asio) and HTTPS
  nlohmann-json3-dev             # its API's JSON
  libsqlite3-dev libpqxx-dev     # its two storage back-ends
  libsodium-dev                  # password hashes, tokens and secrets
  libqrencode-dev                # the join link as a QR code
  pkgconf                        # finds them for CMake
  emscripten                     # the drills' web app it serves to the tablets
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  clang libclang-rt-14-dev clang-format        # fuzzing, sanitizers, the format check
  libfreetype-dev fonts-pc                     # the font table maker
  xvfb xdotool x11-utils imagemagick python3   # the real programs in a virtual X display
  openbox                                      # window tests with a window manager
  libxtst-dev libxdamage-dev                   # SDL benchmarks: typed keys and screen changes
  desktop-file-utils appstream man-db          # checks of menu entries, metainfo, man pages
  lintian                                      # checks of the Debian packages
  systemd                                      # systemd-analyze: the class server's unit checked
  emscripten chromium nodejs                   # the web build and its tests in a real browser
  postgresql-15 openssl                        # the class server's tests: a real PostgreSQL, an HTTPS certificate
  libcpp-httplib-dev nginx                     # the class server's tests: an HTTP client, nginx in front of two servers
  locales                                      # the German locale the tests of the German messages make
)

usage() {
  echo $"usage: $0 [--record FILE] build|package|classroom|test [PACKAGE...]" >&2
  exit 2
}
record=
if [[ "${1:-}" == --record ]]; then
  (($# >= 2)) || usage
  record=$2
  shift 2
fi
(($# >= 1)) || usage
case "$1" in
  build) wanted=("${build_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  classroom) wanted=("${build_packages[@]}" "${classroom_packages[@]}") ;;
  test)
    wanted=("${build_packages[@]}" "${package_packages[@]}" "${classroom_packages[@]}" "${test_packages[@]}")
    # Debian's nodejs comes without npm; a node from elsewhere may bring its own.
    command -v npm > /dev/null || wanted+=(npm)
    ;;
  *) usage ;;
esac
shift
# An extra package is a Debian package name (lower case letters, digits and
# + - ., from two characters on, starting with a letter or digit) with an
# optional architecture: nothing that apt-get could take as an option, a
# file or a pattern. Nor may it end in + or -: apt-get reads "cmake-" as
# "remove cmake" and "x+" as "install x" (a name such as g++ goes with its
# architecture, g++:amd64, which apt-get takes as it stands).
for package in "$@"; do
  if [[ ! "$package" =~ ^[a-z0-9][a-z0-9+.-]+(:[a-z0-9][a-z0-9-]*)?$ ]]; then
    echo $"setup: not a Debian package name: $package" >&2
    usage
  fi
  if [[ "$package" == *[+-] ]]; then
    echo $"setup: apt-get would read the + or - at the end of $package as install or remove; give the name with its architecture (for example g++:amd64)" >&2
    usage
  fi
done
wanted+=("$@")

if ! command -v dpkg-query > /dev/null; then
  echo $"setup: not a Debian system; make sure these (or their equivalents) are installed: ${wanted[*]}" >&2
  exit 0
fi

# One query for all: "PACKAGE ARCHITECTURE STATUS" for each package dpkg
# knows; the second letter of the status is i when it is installed. A
# package wanted with its architecture (cmake:amd64) must be installed for
# that one, without it for any.
declare -A installed=()
while read -r package architecture status; do
  [[ "${status:1:1}" == i ]] && installed[$package]=1 installed[$package:$architecture]=1
done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Abbrev}\n' -- "${wanted[@]}" 2> /dev/null || true)
missing=()
for package in "${wanted[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

apt=(apt-get -o DPkg::Lock::Timeout=600)
install=(install -y -q --no-install-recommends -- "${missing[@]}")
if (($(id -u) == 0)); then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo > /dev/null && { sudo -n true 2> /dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
  as_root=(sudo)
else
  echo $"setup: missing Debian packages ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
fi

# Every installed package, by the name apt-get takes for it.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' 2> /dev/null | awk '$1 ~ /^.i/ { print $2 }' | sort
}
[[ -z "$record" ]] || before=$(installed_packages)

echo $"setup: installing the Debian packages ${missing[*]}"
status=0
"${as_root[@]}" "${apt[@]}" update -q && "${as_root[@]}" "${apt[@]}" "${install[@]}" || status=$?
# What came, also when apt-get stopped half-way: it is to go again as well.
if [[ -n "$record" ]]; then
  comm -13 <(echo "$before") <(installed_packages) | sed '/^$/d' >> "$record"
fi
if ((status != 0)); then
  echo $"setup: could not install ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo $"setup: installed ${missing[*]}"
