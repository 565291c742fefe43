#!/usr/bin/env bash
# The real dayquiz in a class (on SDL's dummy screen, no X server): with the
# class server away its run is queued and the drill ends as ever, its
# sender still trying; once the server is back the run is stored, once,
# and the next run goes straight through. Each run is ended by SIGTERM at
# its first question, as a shutdown ends it.
#   desktop_drill_sends.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
server="$build_dir/classroom/classroom"
drill="$build_dir/dayquiz"
for program in "$server" "$drill" "$build_dir/drills-send"; do
  [[ -x "$program" ]] || skip "$program is not built"
done
make_scratch_dir
database="sqlite:$work/classroom.db"
queue="$work/state/drills/queue"
export XDG_CONFIG_HOME="$work/user-config" XDG_CONFIG_DIRS="$work/system-config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" DRILLS_SEND_RETRY_SECONDS=1

source "$(dirname "$0")/server.bash"

# This test's senders are those of its own queue.
senders() { pgrep -f "drills-send $queue" || true; }
stop_senders() { pkill -f "drills-send $queue" 2> /dev/null || true; }
at_exit stop_senders

# dayquiz in $work/run until its log has the header, then SIGTERM; its
# status in $status.
run_to_question() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  (cd "$work/run" && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$drill") > /dev/null 2> "$work/drill.err" &
  local pid=$! _
  for _ in $(seq 200); do
    [[ -f "$work/run/TAGE.TXT" && $(stat -c %s "$work/run/TAGE.TXT") == 315 ]] && break
    sleep 0.05
  done
  sleep 0.2
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
}
queued() { find "$queue" -maxdepth 1 -name "*.run" 2> /dev/null | wc -l; }
runs_stored() { "$server" --database "$database" export 3b | tail -n +2 | grep -c . || true; }
wait_for_empty_queue() {
  local _
  for _ in $(seq 300); do
    (($(queued) == 0)) && return 0
    sleep 0.1
  done
  return 1
}

# The class, and this computer joined to it.
echo "ein langes Passwort" | "$server" --database "$database" teacher add "Frau Berg" > /dev/null
secret="$("$server" --database "$database" class add 3b --teacher "Frau Berg" --children "Ana" | tail -n 1)"
start_server 127.0.0.1:0
port="${url##*:}"
joined="$(python3 - "$url/api/v1/devices" "{\"join\": \"$secret\"}" << 'PY'
import sys, urllib.request
request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
)"
token="$(python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])' <<< "$joined")"
child="$(python3 -c 'import json, sys; print(json.load(sys.stdin)["children"][0]["id"])' <<< "$joined")"
mkdir -p "$XDG_CONFIG_DIRS/drills" "$XDG_CONFIG_HOME/drills"
printf 'server = %s\ntoken = %s\n' "$url" "$token" > "$XDG_CONFIG_DIRS/drills/classroom.conf"
printf 'child = %s\n' "$child" > "$XDG_CONFIG_HOME/drills/classroom.conf"
stop_server

# The server away: the drill ends as ever, and its sender goes on trying.
run_to_question
((status == 0)) || fail "with the server away dayquiz ended with $status: $(cat "$work/drill.err")"
[[ -z "$(grep -v 'no audio device' "$work/drill.err" || true)" ]] ||
  note_failure "dayquiz said: $(cat "$work/drill.err")"
(($(queued) == 1)) || note_failure "$(queued) runs queued, not 1"
# Queued under the token it was played with, and with how far it got: at
# question 1, no key taken.
entry="$(cat "$queue"/*.run 2> /dev/null || true)"
grep -qx "token = $token" <<< "$entry" || note_failure "the queued run does not keep its token: $entry"
grep -qF '"answers": [], "finished": false, "ended_after": 1}' <<< "$entry" ||
  note_failure "the queued run does not say how far it got: $entry"
[[ -n "$(senders)" ]] || note_failure "no sender went on after the drill"

# The server back on its address: the waiting sender delivers the run.
start_server "127.0.0.1:$port"
wait_for_empty_queue || fail "the queued run was not sent once the server was back"
[[ "$(runs_stored)" == 1 ]] || note_failure "the server holds $(runs_stored) runs, not 1"

# With the server there, the next run goes straight through.
run_to_question
((status == 0)) || note_failure "the second run ended with $status"
wait_for_empty_queue || note_failure "the second run was not sent"
[[ "$(runs_stored)" == 2 ]] || note_failure "the server holds $(runs_stored) runs, not 2"
finish
