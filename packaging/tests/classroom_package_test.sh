# The Debian package drills-classroom, made by the same `cpack -G DEB` as
# drills: no lintian errors or warnings, exactly its files (the web app
# byte for byte as web/build.sh made it), its dependencies found by
# shlibdeps, its conffile, man pages without warnings, a unit that systemd
# takes and that scores at most 1.1 in `systemd-analyze security`, and the
# packaged program serving the packaged web app by its default path.
#   bash packaging/tests/classroom_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/lib/check.bash"
cache="$build_dir/CMakeCache.txt"
grep -q '^DRILLS_CLASSROOM:BOOL=ON' "$cache" || skip "the build has no class server (DRILLS_CLASSROOM)"
grep -q '^DRILLS_EMCMAKE:FILEPATH=.*NOTFOUND' "$cache" && skip "no emcmake (Debian package emscripten): no web app to package"
for tool in lintian systemd-analyze python3; do
  command -v "$tool" > /dev/null || skip "no $tool"
done
work="$build_dir/classroom_package_test"
rm -rf "$work"
mkdir -p "$work"

(cd "$build_dir" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || fail "cpack: $(tail -n 20 "$work/cpack.log")"
deb="$work/drills-classroom_1.0.0_amd64.deb"
[[ -f "$deb" ]] || fail "no drills-classroom package made: $(tail -n 20 "$work/cpack.log")"
[[ -f "$work/drills_1.0.0_amd64.deb" ]] || fail "the same cpack made no drills package"
log "package: $(basename "$deb") beside drills_1.0.0_amd64.deb"

# ---- its files ----
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
site="$build_dir/web/site"
expected=(etc/default/drills-classroom usr/lib/systemd/system/drills-classroom.service usr/sbin/classroom
  usr/share/doc/drills-classroom/changelog.gz usr/share/doc/drills-classroom/copyright
  usr/share/doc/drills-classroom/classroom.md
  usr/share/man/man8/classroom.8.gz usr/share/man/de/man8/classroom.8.gz)
while IFS= read -r file; do
  expected+=("usr/share/drills/web/$file")
done < <(cd "$site" && find . -type f -printf '%P\n')
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$tree" && find . -type f -printf '%P\n' | sort) > "$work/files.diff" ||
  note_failure "packaged files differ from the expected ones (< expected, > packaged):
$(cat "$work/files.diff")"
diff -r "$site" "$tree/usr/share/drills/web" > /dev/null || note_failure "the packaged web app differs from $site"
grep -q '^index\.html\.gz$' <(cd "$tree/usr/share/drills/web" && ls) || note_failure "the web app is not precompressed"

# ---- control ----
depends=$(dpkg-deb -f "$deb" Depends)
log "Depends: $depends"
for library in libc6 libstdc++6 libsqlite3-0 libpqxx- libsodium libqrencode libssl; do
  [[ ", $depends" == *", $library"* ]] || note_failure "Depends lacks $library"
done
dpkg-deb -e "$deb" "$work/control"
[[ "$(cat "$work/control/conffiles")" == /etc/default/drills-classroom ]] ||
  note_failure "conffiles: $(cat "$work/control/conffiles")"

# Errors and warnings fail; whatever else lintian says is shown, but for the
# .gz copies beside the web app's files, which are there on purpose.
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" > "$work/lintian.log" 2>&1 || lintian_status=$?
grep -v -e 'running with root privileges' -e 'compressed-duplicate' "$work/lintian.log" || true
((lintian_status == 0)) || note_failure "lintian reports errors or warnings"

for page in "$tree"/usr/share/man/man8/classroom.8.gz "$tree"/usr/share/man/de/man8/classroom.8.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null || true)
  [[ -z "$warnings" ]] || note_failure "man --warnings ${page#"$tree"/}: $warnings"
done

# ---- the unit, as systemd reads it (the program at its packaged place) ----
unit="$work/unit/drills-classroom.service"
mkdir -p "$work/unit"
sed "s|/usr/sbin/classroom|$tree/usr/sbin/classroom|" "$tree/usr/lib/systemd/system/drills-classroom.service" > "$unit"
verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || note_failure "systemd-analyze verify: $verify"
[[ -z "$verify" ]] || note_failure "systemd-analyze verify says: $verify"
# What the unit names as its documentation is in the package.
for doc in $(sed -n 's/^Documentation=//p' "$unit"); do
  case "$doc" in
    file://*) file=${doc#file://} ;;
    man:*) page=${doc#man:} file=/usr/share/man/man${page//[^0-9]/}/${page%(*}.${page//[^0-9]/}.gz ;;
    *) file= ;;
  esac
  [[ -n "$file" && -f "$tree$file" ]] || note_failure "the unit's documentation $doc is not in the package"
done
score=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: //p')
log "systemd-analyze security: $score"
systemd-analyze security --offline=yes --threshold=11 "$unit" > /dev/null 2>&1 ||
  note_failure "the unit's exposure is above 1.1: $score"

# ---- the packaged program finds the packaged web app ----
options=$(sed -n 's/^CLASSROOM_OPTIONS="\(.*\)"$/\1/p' "$tree/etc/default/drills-classroom")
[[ "$options" == "--listen 127.0.0.1:8080" ]] || note_failure "the default options are \"$options\""
state="$work/state"
mkdir -m 700 "$state"
source "$source_dir/tests/classroom/server.bash"
(umask 077 && exec "$tree/usr/sbin/classroom" --database "sqlite:$state/classroom.db" --listen 127.0.0.1:0) \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
wait_for_address "$server_pid" "$work/server.out" "$work/server.err"
grep -qF "Web-App aus $tree/usr/share/drills/web (" "$work/server.out" ||
  note_failure "the packaged classroom does not serve the packaged web app: $(cat "$work/server.out")"
python3 - "$url" << 'PY' || note_failure "the packaged classroom does not answer as it should"
import sys, urllib.request
for path, expected in (("/", b"<html"), ("/api/v1/health", b'"ok"')):
    with urllib.request.urlopen(sys.argv[1] + path, timeout=10) as answer:
        body = answer.read()
        assert answer.status == 200 and expected in body, (path, answer.status, body[:80])
PY
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
((status == 0)) || note_failure "the packaged classroom ended with status $status after SIGTERM"
finish "drills-classroom: lintian clean, ${#expected[@]} files, exposure $score"
