# tools/setup.sh against stand-ins for dpkg-query, apt-get, sudo and id:
# which packages it installs, how (root, sudo, neither), that with
# everything present it calls nothing at all, which extra names it takes,
# what it records, and that it speaks German to a German user.
#   bash tests/setup/setup_script.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
script="$source_dir/tools/setup.sh"
work="$build_dir/setup_script"
rm -rf "$work"
mkdir -p "$work/bin"
# A case that fails is named, and the others still run.
case_failed() { note_failure "[$case_name] $*"; }

# Stand-ins. Every call of apt-get or sudo is written to calls.log. The
# installed packages are the lines "NAME ARCH" of installed.txt; a package
# asked for by name is installed (for amd64) unless FAKE_MISSING names it.
# apt-get install adds what it installs and the FAKE_DEPS it brings along.
cd "$work/bin"
for tool in bash env awk sort comm sed; do ln -s "$(command -v "$tool")" "$tool"; done
cat > dpkg-query << 'EOF'
#!/bin/bash
# -W -f=FORMAT [--] [PACKAGE...]
format=$2
shift 2
[[ "${1:-}" == -- ]] && shift
if (($# == 0)); then
  while read -r name arch; do echo "ii  $name"; done < "$FAKE_INSTALLED"
  exit 0
fi
for p in "$@"; do
  name=${p%%:*} arch=amd64
  [[ "$p" == *:* ]] && arch=${p#*:}
  if [[ " $FAKE_MISSING " == *" $p "* || " $FAKE_MISSING " == *" $name "* ]] || [[ "$arch" != amd64 ]]; then
    echo "dpkg-query: no packages found matching $p" >&2
  else
    echo "$name amd64 ii "
  fi
done
EOF
cat > apt-get << 'EOF'
#!/bin/bash
echo "apt-get $*" >> "$FAKE_CALLS"
[[ "$*" == *" install "* ]] || exit 0
[[ -z "${FAKE_APT_FAILS:-}" ]] || exit 100
after=0
for arg in "$@"; do
  ((after)) && echo "${arg%%:*} amd64" >> "$FAKE_INSTALLED"
  [[ "$arg" == -- ]] && after=1
done
for p in $FAKE_DEPS; do echo "$p amd64" >> "$FAKE_INSTALLED"; done
EOF
cat > id << 'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
cat > sudo.stand-in << 'EOF'
#!/bin/bash
echo "sudo $*" >> "$FAKE_CALLS"
case "$1" in
  -n | -v) [[ "$FAKE_SUDO" == allowed ]] ;;
  *) "$@" ;;
esac
EOF
chmod +x dpkg-query apt-get id sudo.stand-in

# run_setup UID SUDO(none|allowed|refused) MISSING ARGS...: runs the script,
# leaving its status, output and calls in $status, out.log, err.log and
# calls.log. $deps: what apt-get brings along; $lang: the user's LANG (with
# the test's German locale), none when empty.
run_setup() {
  local uid=$1 sudo=$2 missing=$3
  shift 3
  rm -f "$work/bin/sudo" "$work/calls.log"
  : > "$work/calls.log"
  printf '%s amd64\n' base-files libc6 > "$work/installed.txt"
  if [[ "$sudo" != none ]]; then ln -s sudo.stand-in "$work/bin/sudo"; fi
  status=0
  env -i PATH="$work/bin" FAKE_UID="$uid" FAKE_SUDO="$sudo" FAKE_MISSING="$missing" FAKE_DEPS="${deps:-}" \
    FAKE_INSTALLED="$work/installed.txt" FAKE_CALLS="$work/calls.log" FAKE_APT_FAILS="${apt_fails:-}" \
    ${lang:+LANG=$lang LOCPATH=$locales} bash "$script" "$@" > "$work/out.log" 2> "$work/err.log" < /dev/null || status=$?
}
calls() { cat "$work/calls.log"; }
lines() { wc -l < "$work/$1"; }
expect_status() { [[ "$status" == "$1" ]] || case_failed "status $status, expected $1; stderr: $(cat "$work/err.log")"; }

lock="-o DPkg::Lock::Timeout=600"
install_flags="install -y -q --no-install-recommends --"

case_name="everything present: no call, no output"
for set in build package test; do
  run_setup 0 allowed "" "$set"
  expect_status 0
  [[ ! -s "$work/calls.log" ]] || case_failed "$set: calls: $(calls)"
  [[ ! -s "$work/out.log" && ! -s "$work/err.log" ]] || case_failed "$set: output: $(cat "$work/out.log" "$work/err.log")"
done

case_name="root: one update, then the missing packages after --"
run_setup 0 none "make libsdl2-dev" build
expect_status 0
expected="apt-get $lock update -q
apt-get $lock $install_flags make libsdl2-dev"
[[ "$(calls)" == "$expected" ]] || case_failed "calls: $(calls)"
grep -q "^setup: installing the Debian packages make libsdl2-dev$" "$work/out.log" || case_failed "no line before installing"

case_name="build set needs no test package"
run_setup 0 none "libgtest-dev libbenchmark-dev xvfb lintian" build
expect_status 0
[[ ! -s "$work/calls.log" ]] || case_failed "calls: $(calls)"

case_name="package set: the build set and what cpack needs"
run_setup 0 none "make dpkg-dev libgtest-dev" package
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags make dpkg-dev" ]] || case_failed "calls: $(calls)"

case_name="test set: the build set too, and extra packages"
run_setup 0 none "cmake file libgtest-dev debootstrap" test debootstrap
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags cmake file libgtest-dev debootstrap" ]] || case_failed "calls: $(calls)"

case_name="extra packages with an architecture: installed for it, or missing"
run_setup 0 none "" build cmake:amd64 lib32z1:i386
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags lib32z1:i386" ]] || case_failed "calls: $(calls)"

case_name="extra packages that are no Debian package names: refused before anything"
for bad in -o --purge ./x.deb /tmp/x.deb "a" "Cmake" "foo bar" 'foo;rm' 'g*' 'cmake:' ':amd64' 'cmake:AMD64' '-cmake' \
  'cmake=3.25' 'cmake/bookworm' $'cmake\nmake' ''; do
  run_setup 0 none "cmake" build "$bad"
  expect_status 2
  [[ ! -s "$work/calls.log" ]] || case_failed "$bad: calls: $(calls)"
  grep -qF "setup: not a Debian package name: $bad" "$work/err.log" || case_failed "$bad: stderr: $(cat "$work/err.log")"
done
case_name="extra packages ending in + or -, which apt-get reads as install or remove: refused before anything"
for bad in cmake- cmake+ g++ lib.x-1- cmake:amd64-; do
  run_setup 0 none "cmake" build "$bad"
  expect_status 2
  [[ ! -s "$work/calls.log" ]] || case_failed "$bad: calls: $(calls)"
  grep -qF "at the end of $bad as install or remove" "$work/err.log" || case_failed "$bad: stderr: $(cat "$work/err.log")"
done
run_setup 0 none "x++:amd64" build x++:amd64
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags x++:amd64" ]] || case_failed "a name ending in + with its architecture: $(calls)"

case_name="extra packages with plain names: installed"
run_setup 0 none "libstdc++6 lib.x-1 0ad" build libstdc++6 lib.x-1 0ad
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags libstdc++6 lib.x-1 0ad" ]] || case_failed "plain names: $(calls)"

case_name="--record: what the run installed, those brought along included"
deps="libsdl2-2.0-0 libfoo" run_setup 0 none "make libsdl2-dev" --record "$work/record.txt" build
expect_status 0
[[ "$(sort "$work/record.txt" | tr '\n' ' ')" == "libfoo libsdl2-2.0-0 libsdl2-dev make " ]] ||
  case_failed "recorded: $(cat "$work/record.txt")"
run_setup 0 none "" --record "$work/record.txt" build
[[ "$(lines record.txt)" == 4 ]] || case_failed "a run that installs nothing adds nothing: $(cat "$work/record.txt")"
apt_fails=1 run_setup 0 none "cmake" --record "$work/failed.txt" build
[[ -f "$work/failed.txt" && ! -s "$work/failed.txt" ]] || case_failed "a failed install records nothing that did not come"

case_name="user with sudo"
run_setup 1000 allowed "cmake" build
expect_status 0
expected="sudo -n true
sudo apt-get $lock update -q
apt-get $lock update -q
sudo apt-get $lock $install_flags cmake
apt-get $lock $install_flags cmake"
[[ "$(calls)" == "$expected" ]] || case_failed "calls: $(calls)"

for sudo in none refused; do
  case_name="user, sudo $sudo: one line with the command, status 1"
  run_setup 1000 "$sudo" "cmake g++" build
  expect_status 1
  [[ "$(lines err.log)" == 1 ]] || case_failed "stderr: $(cat "$work/err.log")"
  grep -q "cmake g++.*apt-get install cmake g++$" "$work/err.log" || case_failed "stderr: $(cat "$work/err.log")"
  if calls | grep -q apt-get; then case_failed "apt-get called: $(calls)"; fi
  [[ ! -s "$work/out.log" ]] || case_failed "stdout: $(cat "$work/out.log")"
done

case_name="apt-get fails: the command to run, status 1"
apt_fails=1 run_setup 0 none "cmake" build
expect_status 1
tail -n1 "$work/err.log" | grep -q "apt-get install cmake$" || case_failed "stderr: $(cat "$work/err.log")"

case_name="no such set"
run_setup 0 none "" everything
expect_status 2

case_name="a German user reads German"
if locales=$(bash "$source_dir/tests/locale/german_locale.sh" "$build_dir" 2> "$work/locale.log"); then
  lang=de_DE.UTF-8 run_setup 0 none "make" build
  expect_status 0
  grep -qx "setup: Die Debian-Pakete make werden installiert" "$work/out.log" || case_failed "stdout: $(cat "$work/out.log")"
  grep -qx "setup: Installiert: make" "$work/out.log" || case_failed "stdout: $(cat "$work/out.log")"
  lang=de_DE.UTF-8 run_setup 1000 none "cmake" build
  grep -qx "setup: Es fehlen die Debian-Pakete cmake; installieren Sie sie als root mit: apt-get install cmake" \
    "$work/err.log" || case_failed "stderr: $(cat "$work/err.log")"
  lang=C.UTF-8 run_setup 0 none "make" build
  grep -qx "setup: installing the Debian packages make" "$work/out.log" || case_failed "C.UTF-8: $(cat "$work/out.log")"
elif [[ "${CI:-}" == true ]]; then
  case_failed "no German locale: $(cat "$work/locale.log")"
else
  log "no German locale here, the German case is left out: $(cat "$work/locale.log")"
fi

finish "all cases pass"
