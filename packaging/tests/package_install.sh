# The Debian package on a real system, run as root in a throwaway Debian
# root (.ci/fresh_root.sh runs it there, after ./test.sh): the package is
# made, installed with apt-get, and both drills are started from a user's
# home folder as a menu starts them, through all their answers. They must
# end with status 0, leave their logs in the home folder and a copy of each
# in the user's history of logs, and sumquiz must find its picture in the
# data folder. Removing the package must then leave nothing of it behind
# but the logs and their copies. Not a ctest: it changes the system.
#   bash packaging/tests/package_install.sh BUILD_DIR SOURCE_DIR
source "$2/tests/e2e/helpers.bash"
((EUID == 0)) || fail "needs root: it installs and removes the package"
require_tools Xvfb xdotool import python3 apt-get useradd runuser

(cd "$build_dir" && cpack -G DEB -B "$work_dir/package" > "$work_dir/cpack.log" 2>&1) ||
  fail "cpack: $(tail -n 20 "$work_dir/cpack.log")"
deb=$(ls "$work_dir"/package/*.deb | head -n1)
package=$(dpkg-deb -f "$deb" Package)
log "made $(basename "$deb")"

user=pupil
home=/home/$user
id "$user" > /dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"

# Every path outside the places that change anyway (package and apt state,
# caches, logs, scratch space, this checkout).
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
    -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /root \) -prune \
    -o -print | sort
}
snapshot > "$work_dir/before.txt"

apt-get -q -o DPkg::Lock::Timeout=600 install -y "$deb" > "$work_dir/install.log" 2>&1 ||
  fail "apt-get install: $(tail -n 20 "$work_dir/install.log")"
log "installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' "$package")"
for drill in dayquiz sumquiz; do
  [[ "$(command -v "$drill")" == "/usr/bin/$drill" ]] || fail "$drill is not the installed /usr/bin/$drill"
done

# The drills run as the user, in the home folder, as a menu starts them.
start_xvfb
run_from_home() {
  local drill=$1
  program="$work_dir/$drill-from-home"
  printf '#!/bin/sh\ncd %s && exec runuser -u %s -- %s\n' "$home" "$user" "$drill" > "$program"
  chmod +x "$program"
  rm -f "$work_dir/status"
  start_program 150 SDL_AUDIODRIVER=dummy
  find_window "$drill"
  sleep 1
}

run_from_home dayquiz
type_keys 753124465
wait_for_red_screen 150
sleep 1
xdotool key x
press_until_end x 150
expect_status 0
grep -aq "RICHTIGE ANTWORTEN: *9" "$home/TAGE.TXT" || fail "no TAGE.TXT with 9 right answers in $home"
[[ "$(stat -c %U "$home/TAGE.TXT")" == "$user" ]] || fail "TAGE.TXT is not the user's"

run_from_home sumquiz
type_keys J
sleep 1
white=$(screen_share 255 255 255)
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.005 else 1)" "$white" ||
  fail "sumquiz does not show the picture (white $white of the screen)"
log "sumquiz shows the picture from /usr/share/drills (white $white of the screen)"
answer_sumquiz 90
expect_status 0
[[ "$(stat -c %s "$home/BOLMAR.TXT" 2> /dev/null)" == 333 ]] || fail "no BOLMAR.TXT of the header alone in $home"
kill "$xvfb_pid" 2> /dev/null
wait "$xvfb_pid" 2> /dev/null
xvfb_pid=

apt-get -q -o DPkg::Lock::Timeout=600 remove -y "$package" > "$work_dir/remove.log" 2>&1 ||
  fail "apt-get remove: $(tail -n 20 "$work_dir/remove.log")"
state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || echo not-installed)
[[ "$state" == not-installed ]] || fail "after removal dpkg still lists $package as $state"
snapshot > "$work_dir/after.txt"
left=$(comm -13 "$work_dir/before.txt" "$work_dir/after.txt")
gone=$(comm -23 "$work_dir/before.txt" "$work_dir/after.txt")
# The logs, and the history's copy of each run's log in the user's data
# folder (named by the run's start, so matched by pattern).
history="$home/.local/share/drills"
expected_left=$(printf '%s\n' "$home/.local" "$home/.local/share" "$history" "$history/BOLMAR-@.TXT" \
  "$history/TAGE-@.TXT" "$home/BOLMAR.TXT" "$home/TAGE.TXT")
stamped=$(sed -E 's/-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.TXT$/-@.TXT/' <<< "$left")
[[ "$stamped" == "$expected_left" ]] ||
  fail "after removal these are new besides the logs and their copies: $(comm -13 <(echo "$expected_left") <(echo "$stamped"))"
[[ -z "$gone" ]] || fail "after removal these are gone: $gone"
for drill_log in TAGE BOLMAR; do
  cmp -s "$home/$drill_log.TXT" "$history/$drill_log"-*.TXT || fail "the copy of $drill_log.TXT differs from it"
done
[[ "$(stat -c '%U %a' "$history")" == "$user 700" ]] || fail "the history is not the user's alone: $(stat -c '%U %a' "$history")"
log "removed: nothing left but $(echo $left)"
log PASS
