# The Debian package made by `cpack -G DEB`: no lintian errors, its
# dependencies found by shlibdeps, nothing outside /usr.
#   bash packaging/tests/deb_package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build_dir=$(cd "$1" && pwd)
work="$build_dir/deb_package_test"
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build_dir" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || fail "cpack: $(tail -n 20 "$work/cpack.log")"
deb=$(ls "$work"/*.deb 2> /dev/null | head -n1)
[[ -n "$deb" ]] || fail "no package made: $(tail -n 20 "$work/cpack.log")"
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libsdl2-2.0-0 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library"
done
outside=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '^\./usr/' | grep -v '^\./$')
[[ -z "$outside" ]] || fail "files outside /usr: $outside"

# Errors fail the test; whatever else lintian says is shown.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log"
((PIPESTATUS[0] == 0)) || fail "lintian reports errors"
echo "lintian: no errors"
