# tools/setup.sh against stand-ins for dpkg-query, apt-get, sudo and id:
# which packages it installs, how (root, sudo, neither), and that with
# everything present it calls nothing at all.
#   bash tests/setup/setup_script.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build_dir=$(cd "$1" && pwd)
script="$(cd "$2" && pwd)/tools/setup.sh"
work="$build_dir/setup_script"
rm -rf "$work"
mkdir -p "$work/bin"
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# Stand-ins. Every call of apt-get or sudo is written to calls.log.
cd "$work/bin" || exit 1
for tool in bash env; do ln -s "$(command -v "$tool")" "$tool"; done
cat > dpkg-query << 'EOF'
#!/bin/bash
# -W -f=FORMAT PACKAGE...: every package is installed but those in FAKE_MISSING.
shift 2
for p in "$@"; do
  if [[ " $FAKE_MISSING " == *" $p "* ]]; then
    echo "dpkg-query: no packages found matching $p" >&2
  else
    echo "$p ii "
  fi
done
EOF
cat > apt-get << 'EOF'
#!/bin/bash
echo "apt-get $*" >> "$FAKE_CALLS"
[[ "$*" != *" install "* || -z "${FAKE_APT_FAILS:-}" ]]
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
# calls.log.
run_setup() {
  local uid=$1 sudo=$2 missing=$3
  shift 3
  rm -f "$work/bin/sudo" "$work/calls.log"
  : > "$work/calls.log"
  [[ "$sudo" != none ]] && ln -s sudo.stand-in "$work/bin/sudo"
  env -i PATH="$work/bin" FAKE_UID="$uid" FAKE_SUDO="$sudo" FAKE_MISSING="$missing" \
    FAKE_CALLS="$work/calls.log" FAKE_APT_FAILS="${apt_fails:-}" \
    bash "$script" "$@" > "$work/out.log" 2> "$work/err.log" < /dev/null
  status=$?
}
calls() { cat "$work/calls.log"; }
lines() { wc -l < "$work/$1"; }
expect_status() { [[ "$status" == "$1" ]] || fail "status $status, expected $1; stderr: $(cat "$work/err.log")"; }

lock="-o DPkg::Lock::Timeout=600"
install_flags="install -y -q --no-install-recommends"

case_name="everything present: no call, no output"
for set in build package test; do
  run_setup 0 allowed "" "$set"
  expect_status 0
  [[ ! -s "$work/calls.log" ]] || fail "$set: calls: $(calls)"
  [[ ! -s "$work/out.log" && ! -s "$work/err.log" ]] || fail "$set: output: $(cat "$work/out.log" "$work/err.log")"
done

case_name="root: one update, then the missing packages"
run_setup 0 none "make libsdl2-dev" build
expect_status 0
expected="apt-get $lock update -q
apt-get $lock $install_flags make libsdl2-dev"
[[ "$(calls)" == "$expected" ]] || fail "calls: $(calls)"
grep -q "^setup: installing the Debian packages make libsdl2-dev$" "$work/out.log" || fail "no line before installing"

case_name="build set needs no test package"
run_setup 0 none "libgtest-dev libbenchmark-dev xvfb lintian" build
expect_status 0
[[ ! -s "$work/calls.log" ]] || fail "calls: $(calls)"

case_name="package set: the build set and what cpack needs"
run_setup 0 none "make dpkg-dev libgtest-dev" package
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags make dpkg-dev" ]] || fail "calls: $(calls)"

case_name="test set: the build set too, and extra packages"
run_setup 0 none "cmake file libgtest-dev debootstrap" test debootstrap
expect_status 0
[[ "$(calls | tail -n1)" == "apt-get $lock $install_flags cmake file libgtest-dev debootstrap" ]] || fail "calls: $(calls)"

case_name="user with sudo"
run_setup 1000 allowed "cmake" build
expect_status 0
expected="sudo -n true
sudo apt-get $lock update -q
apt-get $lock update -q
sudo apt-get $lock $install_flags cmake
apt-get $lock $install_flags cmake"
[[ "$(calls)" == "$expected" ]] || fail "calls: $(calls)"

for sudo in none refused; do
  case_name="user, sudo $sudo: one line with the command, status 1"
  run_setup 1000 "$sudo" "cmake g++" build
  expect_status 1
  [[ "$(lines err.log)" == 1 ]] || fail "stderr: $(cat "$work/err.log")"
  grep -q "cmake g++.*apt-get install cmake g++$" "$work/err.log" || fail "stderr: $(cat "$work/err.log")"
  calls | grep -q apt-get && fail "apt-get called: $(calls)"
  [[ ! -s "$work/out.log" ]] || fail "stdout: $(cat "$work/out.log")"
done

case_name="apt-get fails: the command to run, status 1"
apt_fails=1 run_setup 0 none "cmake" build
expect_status 1
tail -n1 "$work/err.log" | grep -q "apt-get install cmake$" || fail "stderr: $(cat "$work/err.log")"

case_name="no such set"
run_setup 0 none "" everything
expect_status 2

((failures == 0)) || exit 1
echo "setup script: all cases pass"
