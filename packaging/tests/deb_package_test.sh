# The Debian package made by `cpack -G DEB`: no lintian errors, its
# dependencies found by shlibdeps, nothing outside /usr.
#   bash packaging/tests/deb_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/lib/check.bash"
work="$build_dir/deb_package_test"
rm -rf "$work"
mkdir -p "$work"

# The drills' package alone (a build with the class server makes
# drills-classroom too: packaging/tests/classroom_package_test.sh).
(cd "$build_dir" && cpack -G DEB -D CPACK_COMPONENTS_ALL=drills -B "$work" > "$work/cpack.log" 2>&1) || fail "cpack: $(tail -n 20 "$work/cpack.log")"
deb=$(ls "$work"/*.deb 2> /dev/null | head -n1 || true)
[[ -n "$deb" ]] || fail "no package made: $(tail -n 20 "$work/cpack.log")"
log "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
log "Depends: $depends"
for library in libc6 libcurl4 libsdl2-2.0-0 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library"
done
outside=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v -e '^\./usr/' -e '^\./$' || true)
[[ -z "$outside" ]] || fail "files outside /usr: $outside"

# Errors fail the test; whatever else lintian says is shown.
lintian_status=0
lintian --fail-on error --display-info "$deb" > "$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors"
finish "lintian: no errors"
