#!/usr/bin/env bash
# Installs the Debian packages the drills need, only those that are missing.
#   tools/setup.sh build [PACKAGE...]    what building the programs needs
#   tools/setup.sh package [PACKAGE...]  that, and what cpack needs for the
#                                        Debian package
#   tools/setup.sh classroom [PACKAGE...] the build set, and what the class
#                                        server's libraries need
#   tools/setup.sh test [PACKAGE...]     all that, and what the tests,
#                                        benchmarks, fuzz runs, font maker
#                                        and package checks need
# Extra PACKAGEs are wanted as well (CI adds debootstrap). As root it runs
# apt-get: one `apt-get update`, and only when something is missing. As a
# user with sudo it runs the same through sudo. Otherwise it prints the one
# command to run and exits 1. With everything present it touches no network.
set -euo pipefail

build_packages=(
  cmake g++ make
  libsdl2-dev      # the window, keyboard and audio of the programs
  libpng-dev       # quizrun's screenshots, the icons
  libcli11-dev     # command lines of the tools
  libx11-dev       # the window's own full screen and frame on X11
  gettext          # the catalogs of the programs' messages in German
)
package_packages=(dpkg-dev file)  # dpkg-shlibdeps finds the dependencies
classroom_packages=(
  libcpp-httplib-dev libssl-dev  # the class server's HTTP and HTTPS
  nlohmann-json3-dev             # its API's JSON
  libsqlite3-dev libpqxx-dev     # its two storage back-ends
  libsodium-dev                  # password hashes, tokens and secrets
  libqrencode-dev                # the join link as a QR code
  pkgconf                        # finds them for CMake
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  clang libclang-rt-14-dev clang-format        # fuzzing, sanitizers, the format check
  libfreetype-dev fonts-pc                     # the font table maker
  xvfb xdotool x11-utils imagemagick python3   # the real programs in a virtual X display
  openbox                                      # window tests with a window manager
  libxtst-dev libxdamage-dev                   # SDL benchmarks: typed keys and screen changes
  desktop-file-utils appstream man-db          # checks of menu entries, metainfo, man pages
  lintian                                      # checks of the Debian package
  emscripten chromium nodejs                   # the web build and its tests in a real browser
  postgresql-15 openssl                        # the class server's tests: a real PostgreSQL, an HTTPS certificate
  locales                                      # the German locale the tests of the German messages make
)

usage() {
  echo "usage: $0 build|package|classroom|test [PACKAGE...]" >&2
  exit 2
}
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
wanted+=("$@")

if ! command -v dpkg-query > /dev/null; then
  echo "setup: not a Debian system; make sure these (or their equivalents) are installed: ${wanted[*]}" >&2
  exit 0
fi

# One query for all: "PACKAGE STATUS" for each package dpkg knows; the
# second letter of the status is i when it is installed.
declare -A installed=()
while read -r package status; do
  [[ "${status:1:1}" == i ]] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2> /dev/null || true)
missing=()
for package in "${wanted[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

apt=(apt-get -o DPkg::Lock::Timeout=600)
install=(install -y -q --no-install-recommends "${missing[@]}")
if (($(id -u) == 0)); then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo > /dev/null && { sudo -n true 2> /dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
  as_root=(sudo)
else
  echo "setup: missing Debian packages ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing the Debian packages ${missing[*]}"
if ! "${as_root[@]}" "${apt[@]}" update -q || ! "${as_root[@]}" "${apt[@]}" "${install[@]}"; then
  echo "setup: could not install ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "setup: installed ${missing[*]}"
