# The Debian package on a real system, run as root in a throwaway Debian
# root (.ci/fresh_root.sh runs it there, after ./test.sh): the package is
# made, installed with apt-get, and both drills are started from a user's
# home folder as a menu starts them, through all their answers. They must
# end with status 0, leave their logs in the home folder and a copy of each
# in the user's history of logs, and sumquiz must find its picture in the
# data folder. Removing the package must then leave nothing of it behind
# but the logs and their copies. Not a ctest: it changes the system.
#   bash packaging/tests/package_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/e2e/helpers.bash"
((EUID == 0)) || fail "needs root: it installs and removes the package"
require_tools Xvfb xdotool import python3 apt-get useradd runuser

(cd "$build_dir" && cpack -G DEB -B "$work_dir/package" > "$work_dir/cpack.log" 2>&1) ||
  fail "cpack: $(tail -n 20 "$work_dir/cpack.log")"
deb=$(ls "$work_dir"/package/drills_*.deb | head -n1)
package=$(dpkg-deb -f "$deb" Package)
log "made $(basename "$deb")"

user=pupil
home=/home/$user
id "$user" > /dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"

# Every path outside the places that change anyway (package and apt state,
# caches, logs, scratch space, this checkout). A path that goes while find
# reads it is no fault of the package: the lists compare what stays.
snapshot() {
  {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
      -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /root \) -prune \
      -o -print || true
  } | sort
}
# A class's device token, as an administrator would have written it before
# the package came: readable by everyone until the package installs.
mkdir -p /etc/xdg/drills
printf 'server = http://127.0.0.1:9\ntoken = tok\n' > /etc/xdg/drills/classroom.conf
chmod 0644 /etc/xdg/drills/classroom.conf
snapshot > "$work_dir/before.txt"

apt-get -q -o DPkg::Lock::Timeout=600 install -y "$deb" > "$work_dir/install.log" 2>&1 ||
  fail "apt-get install: $(tail -n 20 "$work_dir/install.log")"
log "installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' "$package")"
getent group drills > /dev/null || fail "the package made no group drills"
[[ "$(stat -c '%U %G %a' /etc/xdg/drills/classroom.conf)" == "root drills 640" ]] ||
  fail "the device token is readable beyond the drills' users: $(stat -c '%U %G %a' /etc/xdg/drills/classroom.conf)"
for drill in dayquiz sumquiz; do
  [[ "$(command -v "$drill")" == "/usr/bin/$drill" ]] || fail "$drill is not the installed /usr/bin/$drill"
done

# The drills run as the user, in the home folder, as a menu starts them.
start_xvfb
run_from_home() {
  local drill=$1
  program="$work_dir/$drill-from-home"
  # As the user would: the history of logs in the user's own data folder.
  printf '#!/bin/sh\ncd %s && exec env -u XDG_DATA_HOME runuser -u %s -- %s\n' "$home" "$user" "$drill" > "$program"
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
kill "$xvfb_pid" 2> /dev/null || true
wait "$xvfb_pid" 2> /dev/null || true
xvfb_pid=

apt-get -q -o DPkg::Lock::Timeout=600 remove -y "$package" > "$work_dir/remove.log" 2>&1 ||
  fail "apt-get remove: $(tail -n 20 "$work_dir/remove.log")"
state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || echo not-installed)
[[ "$state" == not-installed ]] || fail "after removal dpkg still lists $package as $state"
snapshot > "$work_dir/after.txt"
# The group stays (as Debian's packages leave theirs); its backup files
# are the shadow tools'.
left=$(comm -13 "$work_dir/before.txt" "$work_dir/after.txt" | grep -vx -e /etc/group- -e /etc/gshadow- || true)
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
rm -rf /etc/xdg/drills

# ---- drills-classroom, where the build made it ----
# Installed with apt-get where no systemd runs (so its service does not
# start), its program then started by hand as the unit starts it: the
# unit's command line with the default options, as a user of the dynamic
# range that owns the state folder, under the unit's umask. It must serve
# the installed web app, take the first teacher account made as root the
# way the man page says without the database changing owner, and let a
# tablet join; `apt-get remove` keeps the database, `apt-get purge` leaves
# nothing of the package behind.
classroom_deb=$(ls "$work_dir"/package/drills-classroom_*.deb 2> /dev/null | head -n1 || true)
if [[ -z "$classroom_deb" ]]; then
  if [[ "${CI:-}" == true ]]; then
    fail "the build made no drills-classroom package"
  fi
  log "no drills-classroom package made: not tried"
else
  require_tools setpriv
  source "$source_dir/tests/classroom/server.bash"
  snapshot > "$work_dir/classroom-before.txt"
  apt-get -q -o DPkg::Lock::Timeout=600 install -y "$classroom_deb" > "$work_dir/classroom-install.log" 2>&1 ||
    fail "apt-get install drills-classroom: $(tail -n 20 "$work_dir/classroom-install.log")"
  log "installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' drills-classroom)"
  unit=/usr/lib/systemd/system/drills-classroom.service
  [[ "$(readlink -f /etc/systemd/system/multi-user.target.wants/drills-classroom.service)" == "$(readlink -f "$unit")" ]] ||
    fail "the service is not enabled"

  service_uid=61999
  state_dir=/var/lib/private/drills-classroom
  # systemd opens /var/lib/private to the service alone, in the service's
  # own mount namespace; here its mode does, while the server runs. Where
  # systemd has not made the folder (it is systemd's), the test makes it
  # and removes it again at the end.
  made_private=0
  [[ -d /var/lib/private ]] || made_private=1
  mkdir -p -m 0700 /var/lib/private
  chmod 0711 /var/lib/private
  mkdir -m 0700 "$state_dir"
  chown "$service_uid:$service_uid" "$state_dir"
  ln -s private/drills-classroom /var/lib/drills-classroom
  # shellcheck disable=SC1091
  CLASSROOM_OPTIONS=$(. /etc/default/drills-classroom && echo "$CLASSROOM_OPTIONS")
  [[ "$CLASSROOM_OPTIONS" == "--listen 127.0.0.1:8080" ]] || fail "the default options are: $CLASSROOM_OPTIONS"
  # Another port than the default's, which may be taken on this machine.
  CLASSROOM_OPTIONS="--listen 127.0.0.1:0"
  read -r -a command <<< "$(sed -n 's/^ExecStart=//p' "$unit" | sed "s|\$CLASSROOM_OPTIONS|$CLASSROOM_OPTIONS|")"
  (cd / && umask 0077 && exec setpriv --reuid="$service_uid" --regid="$service_uid" --clear-groups --no-new-privs \
    "${command[@]}") > "$work_dir/classroom.out" 2>&1 &
  server_pid=$!
  wait_for_address "$server_pid" "$work_dir/classroom.out" "$work_dir/classroom.out"
  grep -qF "Web-App aus /usr/share/drills/web (" "$work_dir/classroom.out" ||
    fail "classroom does not serve the installed web app: $(cat "$work_dir/classroom.out")"

  # The first teacher and a class, as root against the service's database.
  printf 'ein langes Passwort\n' | classroom --database sqlite:/var/lib/drills-classroom/classroom.db \
    teacher add "Frau Berg" > "$work_dir/teacher.log" 2>&1 || fail "teacher add: $(cat "$work_dir/teacher.log")"
  secret=$(classroom --database sqlite:/var/lib/drills-classroom/classroom.db class add 3b --teacher "Frau Berg" \
    --children "Ana,Ben" 2> "$work_dir/class.log" | tail -n1) || fail "class add: $(cat "$work_dir/class.log")"
  foreign=$(find "$state_dir" ! -uid "$service_uid")
  [[ -z "$foreign" ]] || fail "files of the service's database not its user's after the commands as root: $foreign"
  python3 - "$url" "$secret" << 'PY' || fail "the installed classroom does not answer as it should"
import json, sys, urllib.request
url, secret = sys.argv[1], sys.argv[2]
for path, expected in (("/", b"<html"), ("/api/v1/health", b'"ok"')):
    with urllib.request.urlopen(url + path, timeout=10) as answer:
        assert answer.status == 200 and expected in answer.read(), path
join = urllib.request.Request(url + "/api/v1/devices", data=json.dumps({"join": secret}).encode(),
                              headers={"Content-Type": "application/json"})
with urllib.request.urlopen(join, timeout=10) as answer:
    children = [child["name"] for child in json.load(answer)["children"]]
    assert answer.status == 201 and children == ["Ana", "Ben"], (answer.status, children)
PY
  kill -TERM "$server_pid"
  status=0
  wait "$server_pid" || status=$?
  server_pid=
  chmod 0700 /var/lib/private
  ((status == 0)) || fail "classroom ended with status $status after SIGTERM"
  log "classroom served /usr/share/drills/web as user $service_uid; a teacher, a class and a tablet's join"

  apt-get -q -o DPkg::Lock::Timeout=600 remove -y drills-classroom > "$work_dir/classroom-remove.log" 2>&1 ||
    fail "apt-get remove drills-classroom: $(tail -n 20 "$work_dir/classroom-remove.log")"
  [[ -f "$state_dir/classroom.db" && -L /var/lib/drills-classroom ]] || fail "apt-get remove did not keep the database"
  [[ -f /etc/default/drills-classroom ]] || fail "apt-get remove did not keep the options"
  apt-get -q -o DPkg::Lock::Timeout=600 purge -y drills-classroom > "$work_dir/classroom-purge.log" 2>&1 ||
    fail "apt-get purge drills-classroom: $(tail -n 20 "$work_dir/classroom-purge.log")"
  [[ ! -e "$state_dir" && ! -e /var/lib/drills-classroom ]] || fail "apt-get purge left the database"
  [[ -d /var/lib/private ]] || fail "apt-get purge removed systemd's /var/lib/private"
  ((made_private == 0)) || rmdir /var/lib/private
  package_state=$(dpkg-query -W -f='${db:Status-Status}' drills-classroom 2> /dev/null || echo not-installed)
  [[ "$package_state" == not-installed ]] || fail "after purging dpkg lists drills-classroom as $package_state"
  snapshot > "$work_dir/classroom-after.txt"
  left=$(comm -13 "$work_dir/classroom-before.txt" "$work_dir/classroom-after.txt")
  gone=$(comm -23 "$work_dir/classroom-before.txt" "$work_dir/classroom-after.txt")
  [[ -z "$left" && -z "$gone" ]] || fail "after purging drills-classroom these are new: ${left:-none}; these are gone: ${gone:-none}"
  log "drills-classroom: remove kept the database, purge left nothing"
fi
finish
