#!/usr/bin/env bash
# The desktop drills' sender (drills-send) against the real classroom: runs
# queued while the server is away are posted once it is back, each stored
# once however often it is sent, a run the server refuses is kept aside,
# and a revoked device sends nothing and loses nothing.
#   desktop_sender.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
server="$build_dir/classroom/classroom"
sender="$build_dir/drills-send"
quizrun="$build_dir/tools/quizrun"
for program in "$server" "$sender" "$quizrun"; do
  [[ -x "$program" ]] || skip "$program is not built"
done
make_scratch_dir
database="sqlite:$work/classroom.db"
queue="$work/state/drills/queue"
export XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/no-system-config" XDG_STATE_HOME="$work/state"
export DRILLS_SEND_RETRY_SECONDS=1

source "$(dirname "$0")/server.bash"

# POST URL BODY [TOKEN]: the answer's status, then its body.
post() {
  python3 - "$@" << 'PY'
import sys, urllib.request, urllib.error
request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
if len(sys.argv) > 3:
    request.add_header("Authorization", "Bearer " + sys.argv[3])
try:
    with urllib.request.urlopen(request, timeout=10) as answer:
        print(answer.status); print(answer.read().decode())
except urllib.error.HTTPError as e:
    print(e.code); print(e.read().decode())
PY
}

# A run as the drill queues it: the request body in a file of the queue.
queue_run() {  # NAME LOG_FILE
  mkdir -p "$queue"
  python3 - "$queue/$1.json" "$2" "$run_child" << 'PY'
import base64, sys, uuid
out, log, child = sys.argv[1], sys.argv[2], int(sys.argv[3])
body = ('{"run": "%s", "drill": "dayquiz", "child": %d, "started": "2026-12-25T09:30:00.000Z", '
        '"ended": "2026-12-25T09:34:00.000Z", "log": "%s"}'
        % (uuid.uuid4(), child, base64.b64encode(open(log, "rb").read()).decode()))
open(out, "w").write(body)
PY
}

runs_stored() { "$server" --database "$database" export 3b | tail -n +2 | grep -c . || true; }

# A class with one child, and a device that joined it.
echo "ein langes Passwort" | "$server" --database "$database" teacher add "Frau Berg" > /dev/null
secret="$("$server" --database "$database" class add 3b --teacher "Frau Berg" --children "Ana" | tail -n 1)"
start_server 127.0.0.1:0
port="${url##*:}"
joined="$(post "$url/api/v1/devices" "{\"join\": \"$secret\"}")"
[[ "$(head -n 1 <<< "$joined")" == 201 ]] || fail "the join was not taken: $joined"
token="$(tail -n 1 <<< "$joined" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')"
run_child="$(tail -n 1 <<< "$joined" | python3 -c 'import json, sys; print(json.load(sys.stdin)["children"][0]["id"])')"
mkdir -p "$XDG_CONFIG_HOME/drills"
printf 'server = %s\ntoken = %s\nchild = %s\n' "$url" "$token" "$run_child" > "$XDG_CONFIG_HOME/drills/classroom.conf"

# Two real logs: one wrong answer and the footer, and a run ended by ESC.
for keys in 3753124465xx 12{ESC}; do
  mkdir -p "$work/run-$keys"
  "$quizrun" dayquiz --dir "$work/run-$keys" --keys "$keys" > /dev/null || true
done
stop_server

# The server is away: the sender tries, waits and tries again; the server
# comes back on its address in the meantime.
queue_run 1 "$work/run-3753124465xx/TAGE.TXT"
queue_run 2 "$work/run-12{ESC}/TAGE.TXT"
"$sender" "$queue" 2> "$work/sender.err" &
sender_pid=$!
sleep 1.5
[[ -e "$queue/1.json" ]] || fail "a run left the queue while the server was away"
start_server "127.0.0.1:$port"
status=0
wait "$sender_pid" || status=$?
((status == 0)) || fail "the sender ended with $status: $(cat "$work/sender.err")"
[[ -z "$(ls "$queue"/*.json 2> /dev/null)" ]] || note_failure "runs still queued after the server came back"
[[ "$(runs_stored)" == 2 ]] || note_failure "the server holds $(runs_stored) runs, not 2"

# The same run again (a sender killed before the answer came): stored once.
queue_run 3 "$work/run-12{ESC}/TAGE.TXT"
cp "$queue/3.json" "$work/again.json"
"$sender" "$queue" 2> /dev/null
cp "$work/again.json" "$queue/3.json"
"$sender" "$queue" 2> /dev/null || note_failure "a run stored before is not taken as sent"
[[ -z "$(ls "$queue"/*.json 2> /dev/null)" ]] || note_failure "a resent run stayed in the queue"
[[ "$(runs_stored)" == 3 ]] || note_failure "after a resend the server holds $(runs_stored) runs, not 3"

# A log the server will never take is kept aside, not sent for ever.
printf 'kein Protokoll\r\n' > "$work/bad.txt"
queue_run 4 "$work/bad.txt"
"$sender" "$queue" 2> /dev/null || true
[[ -e "$queue/refused/4.json" ]] || note_failure "the refused run was not kept aside"

# A device token the server does not know: nothing is lost.
sed -i "s/^token = .*/token = unknown-token/" "$XDG_CONFIG_HOME/drills/classroom.conf"
queue_run 5 "$work/run-12{ESC}/TAGE.TXT"
status=0
"$sender" "$queue" 2> /dev/null || status=$?
((status != 0)) || note_failure "an unknown token is taken as success"
[[ -e "$queue/5.json" ]] || note_failure "the run of a device the server does not know was dropped"
finish
