#!/usr/bin/env bash
# The desktop drills' sender (drills-send) against the real classroom: runs
# queued while the server is away are posted once it is back, each stored
# once however often it is sent, a run the server refuses is kept aside,
# each run goes with the token it was queued under (a computer that joined
# another class meanwhile still sends the old class's runs to it), and the
# runs of a device the server does not know are kept aside, not lost.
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

# A run as the drill queues it now: its token, class and child, then the
# request.
queue_run_with_token() {  # NAME LOG_FILE TOKEN CHILD CLASS
  mkdir -p "$queue"
  python3 - "$queue/$1.run" "$2" "$3" "$4" "$5" << 'PY'
import base64, sys, uuid
out, log, token, child, klass = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
body = ('{"run": "%s", "drill": "dayquiz", "child": %d, "started": "2026-12-25T09:30:00.000Z", '
        '"ended": "2026-12-25T09:34:00.000Z", "log": "%s", "answers": [{"question": 1, "key": "1"}], '
        '"finished": false, "ended_after": 2}'
        % (uuid.uuid4(), child, base64.b64encode(open(log, "rb").read()).decode()))
open(out, "w").write("drills queued run 2\ntoken = %s\nclass = %s\nchild = %d\n\n%s" % (token, klass, child, body))
PY
}

runs_stored() { "$server" --database "$database" export "${1:-3b}" | tail -n +2 | grep -c . || true; }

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

# The computer joins class 4a while a run of 3b waits: each run goes with
# the token it was queued under, to its own class and child.
secret_4a="$("$server" --database "$database" class add 4a --teacher "Frau Berg" --children "Ben" | tail -n 1)"
joined_4a="$(post "$url/api/v1/devices" "{\"join\": \"$secret_4a\"}")"
[[ "$(head -n 1 <<< "$joined_4a")" == 201 ]] || fail "the join of 4a was not taken: $joined_4a"
token_4a="$(tail -n 1 <<< "$joined_4a" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')"
child_4a="$(tail -n 1 <<< "$joined_4a" | python3 -c 'import json, sys; print(json.load(sys.stdin)["children"][0]["id"])')"
queue_run_with_token 6 "$work/run-12{ESC}/TAGE.TXT" "$token" "$run_child" 3b
printf 'server = %s\ntoken = %s\nchild = %s\n' "$url" "$token_4a" "$child_4a" > "$XDG_CONFIG_HOME/drills/classroom.conf"
queue_run_with_token 7 "$work/run-12{ESC}/TAGE.TXT" "$token_4a" "$child_4a" 4a
"$sender" "$queue" 2> "$work/sender.err" || note_failure "the runs of two classes were not sent: $(cat "$work/sender.err")"
[[ -z "$(ls "$queue"/*.run 2> /dev/null)" ]] || note_failure "runs of two classes stayed in the queue"
[[ "$(runs_stored 3b)" == 4 ]] || note_failure "3b holds $(runs_stored 3b) runs, not 4: 3b's waiting run went elsewhere"
[[ "$(runs_stored 4a)" == 1 ]] || note_failure "4a holds $(runs_stored 4a) runs, not 1"

# A device token the server does not know (a lost database, a revoked
# device): its runs are kept aside, said in German, never sent under the
# current token; the other runs still go.
sed -i "s/^token = .*/token = unknown-token/" "$XDG_CONFIG_HOME/drills/classroom.conf"
queue_run 5 "$work/run-12{ESC}/TAGE.TXT"  # an older file: the current token
queue_run_with_token 8 "$work/run-12{ESC}/TAGE.TXT" "gone-token" "$run_child" 3b
queue_run_with_token 9 "$work/run-12{ESC}/TAGE.TXT" "$token_4a" "$child_4a" 4a
status=0
"$sender" "$queue" 2> "$work/sender.err" || status=$?
((status != 0)) || note_failure "an unknown token is taken as success"
for name in 5.json 8.run; do
  [[ -e "$queue/unknown-device/$name" ]] || note_failure "the run $name of a device the server does not know was not kept aside"
done
grep -q "Der Klassenserver kennt dieses Gerät nicht (mehr)" "$work/sender.err" ||
  note_failure "the sender did not say that the server does not know the device: $(cat "$work/sender.err")"
grep -q "$queue/unknown-device/8.run" "$work/sender.err" || note_failure "the sender did not say where the run is"
[[ "$(runs_stored 4a)" == 2 ]] || note_failure "4a's run behind the unknown ones was not sent"
[[ "$(runs_stored 3b)" == 4 ]] || note_failure "3b holds $(runs_stored 3b) runs, not 4"
finish
