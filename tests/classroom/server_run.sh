#!/usr/bin/env bash
# The real classroom program: on a fresh SQLite file it says in German where
# the teacher pages are and how to set the first password, answers over
# HTTP and HTTPS, and stops cleanly on SIGTERM.
#   server_run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
program="$build/classroom/classroom"
if [[ ! -x "$program" ]]; then
  echo "SKIP: $program is not built"
  exit 77
fi
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2> /dev/null; then
    kill "$pid"
    wait "$pid" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- standard output:"
  cat "$work/out"
  echo "--- standard error:"
  cat "$work/err"
  exit 1
}

# Starts the server on a free port; sets pid and url.
start() {
  "$program" --database "sqlite:$work/classroom.db" --listen 127.0.0.1:0 --web "$work/no-web" "$@" \
    > "$work/out" 2> "$work/err" &
  pid=$!
  for _ in $(seq 200); do
    grep -q "Seiten für Lehrkräfte" "$work/out" && break
    kill -0 "$pid" 2> /dev/null || fail "the server ended at start"
    sleep 0.05
  done
  url="$(sed -n 's|.*Seiten für Lehrkräfte: \(.*\)/lehrkraft/$|\1|p' "$work/out")"
  [[ -n "$url" ]] || fail "no address in the start message"
}

stop() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  ((status == 0)) || fail "exit status $status after SIGTERM"
  grep -q "Der Klassenserver ist beendet." "$work/out" || fail "no German goodbye"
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

start
grep -q "Es gibt noch keine Lehrkraft" "$work/out" || fail "no hint for the first password"
grep -q "teacher add NAME" "$work/out" || fail "the hint does not name the command"
grep -q "Die Web-App fehlt" "$work/out" || fail "the missing web app is not reported"
[[ "$(status_of "$url/api/v1/health")" == 200 ]] || fail "GET /api/v1/health"
[[ "$(status_of "$url/lehrkraft/")" == 200 ]] || fail "GET /lehrkraft/"
stop

echo "ein langes Passwort" | "$program" --database "sqlite:$work/classroom.db" teacher add "Frau Berg" > /dev/null
start
grep -q "Es gibt noch keine Lehrkraft" "$work/out" && fail "the first-password hint with a teacher there"
stop

if command -v openssl > /dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2> /dev/null
  start --cert "$work/cert.pem" --key "$work/key.pem"
  [[ "$url" == https://* ]] || fail "HTTPS, but the address is $url"
  [[ "$(status_of "$url/api/v1/health" "$work/cert.pem")" == 200 ]] || fail "GET /api/v1/health over HTTPS"
  stop
else
  echo "openssl is missing: HTTPS not tried"
fi
echo "classroom starts, answers and stops"
