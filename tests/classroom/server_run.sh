#!/usr/bin/env bash
# The real classroom program: on a fresh SQLite file it says in German where
# the teacher pages are and how to set the first password, answers over
# HTTP and HTTPS, and stops cleanly on SIGTERM.
#   server_run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
server="$build_dir/classroom/classroom"
[[ -x "$server" ]] || skip "$server is not built"
make_scratch_dir
source "$(dirname "$0")/server.bash"
database="sqlite:$work/classroom.db"

# A failure shows what the server said.
server_failed() {
  fail "$*
--- standard output:
$(cat "$work/out")
--- standard error:
$(cat "$work/err")"
}

# Stops the server as a shutdown does: status 0 and a German goodbye.
stop_cleanly() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  ((status == 0)) || server_failed "exit status $status after SIGTERM"
  grep -q "Der Klassenserver ist beendet." "$work/out" || server_failed "no German goodbye"
}

# GET URL [CA_FILE]: prints the status code.
status_of() {
  python3 - "$@" << 'PY'
import ssl, sys, urllib.request, urllib.error
context = ssl.create_default_context(cafile=sys.argv[2]) if len(sys.argv) > 2 else None
try:
    print(urllib.request.urlopen(sys.argv[1], context=context, timeout=10).status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}

start_server 127.0.0.1:0
grep -q "Es gibt noch keine Lehrkraft" "$work/out" || server_failed "no hint for the first password"
grep -q "teacher add NAME" "$work/out" || server_failed "the hint does not name the command"
grep -q "Die Web-App fehlt" "$work/out" || server_failed "the missing web app is not reported"
[[ "$(status_of "$url/api/v1/health")" == 200 ]] || server_failed "GET /api/v1/health"
[[ "$(status_of "$url/lehrkraft/")" == 200 ]] || server_failed "GET /lehrkraft/"
stop_cleanly

echo "ein langes Passwort" | "$server" --database "$database" teacher add "Frau Berg" > /dev/null
start_server 127.0.0.1:0
if grep -q "Es gibt noch keine Lehrkraft" "$work/out"; then
  server_failed "the first-password hint with a teacher there"
fi
stop_cleanly

if command -v openssl > /dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2> /dev/null
  start_server 127.0.0.1:0 --cert "$work/cert.pem" --key "$work/key.pem"
  [[ "$url" == https://* ]] || server_failed "HTTPS, but the address is $url"
  [[ "$(status_of "$url/api/v1/health" "$work/cert.pem")" == 200 ]] || server_failed "GET /api/v1/health over HTTPS"
  stop_cleanly
else
  log "openssl is missing: HTTPS not tried"
fi
finish "classroom starts, answers and stops"
