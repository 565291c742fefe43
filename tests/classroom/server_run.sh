#!/usr/bin/env bash
# The real classroom program: on a fresh SQLite file it says in German where
# the teacher pages are and how to set the first password, answers over
# HTTP and HTTPS (TLS 1.2 and later only, with HSTS, and a plain listener
# that redirects), refuses a port another server holds, and stops cleanly
# on SIGTERM.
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

# GET URL [CA_FILE] without following a redirect: prints the status and
# the headers, one a line.
headers_of() {
  python3 - "$@" << 'PY'
import http.client, ssl, sys, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
if url.scheme == "https":
    context = ssl.create_default_context(cafile=sys.argv[2])
    connection = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=10)
else:
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
connection.request("GET", url.path + ("?" + url.query if url.query else ""))
response = connection.getresponse()
print(response.status)
for name, value in response.getheaders():
    print(f"{name}: {value}")
PY
}

# Whether a TLS handshake with only VERSION (TLSv1_1, TLSv1_2) succeeds.
#   handshake_with VERSION HOST PORT
handshake_with() {
  python3 - "$@" << 'PY'
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
version = getattr(ssl.TLSVersion, sys.argv[1])
try:
    context.minimum_version = version
    context.maximum_version = version
    context.set_ciphers("ALL:@SECLEVEL=0")
    with socket.create_connection((sys.argv[2], int(sys.argv[3])), timeout=10) as raw:
        with context.wrap_socket(raw) as tls:
            print("accepted")
except (ssl.SSLError, OSError, ValueError):
    print("refused")
PY
}

start_server 127.0.0.1:0
grep -q "Es gibt noch keine Lehrkraft" "$work/out" || server_failed "no hint for the first password"
grep -q "teacher add NAME" "$work/out" || server_failed "the hint does not name the command"
grep -q "Die Web-App fehlt" "$work/out" || server_failed "the missing web app is not reported"
[[ "$(status_of "$url/api/v1/health")" == 200 ]] || server_failed "GET /api/v1/health"
[[ "$(status_of "$url/lehrkraft/")" == 200 ]] || server_failed "GET /lehrkraft/"
# A second server on the port the first holds does not start.
port=${url##*:}
status=0
"$server" --database "sqlite:$work/second.db" --listen "127.0.0.1:$port" --web "$work/no-web" \
  > "$work/second-out" 2> "$work/second-err" || status=$?
((status == 1)) || server_failed "a second server on port $port: exit status $status"
grep -q "127.0.0.1:$port ist schon belegt (läuft der Klassenserver schon?)" "$work/second-err" ||
  server_failed "the second server did not say the port is taken: $(cat "$work/second-err")"
[[ "$(status_of "$url/api/v1/health")" == 200 ]] || server_failed "the first server after the second one's try"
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
  # Read whole before grep looks: grep -q leaves at the first match, and
  # under pipefail the writer's broken pipe would fail the check.
  secured=$(headers_of "$url/api/v1/health" "$work/cert.pem")
  grep -qx "Strict-Transport-Security: max-age=31536000" <<< "$secured" || server_failed "no HSTS over HTTPS"
  tls_port=${url##*:}
  [[ "$(handshake_with TLSv1_2 127.0.0.1 "$tls_port")" == accepted ]] || server_failed "TLS 1.2 refused"
  [[ "$(handshake_with TLSv1_1 127.0.0.1 "$tls_port")" == refused ]] || server_failed "TLS 1.1 accepted"
  stop_cleanly

  # The plain listener beside HTTPS sends every request there. Its port is
  # a free one the test picks.
  plain_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  start_server 127.0.0.1:0 --cert "$work/cert.pem" --key "$work/key.pem" --redirect-http "127.0.0.1:$plain_port"
  redirected=$(headers_of "http://127.0.0.1:$plain_port/lehrkraft/klassen/3?x=1")
  [[ "$(head -n 1 <<< "$redirected")" == 308 ]] || server_failed "the plain listener answered: $redirected"
  grep -qx "Location: $url/lehrkraft/klassen/3?x=1" <<< "$redirected" ||
    server_failed "the redirect goes elsewhere: $redirected"
  if grep -q "Strict-Transport-Security" <<< "$redirected"; then server_failed "HSTS over plain HTTP"; fi
  stop_cleanly
else
  log "openssl is missing: HTTPS not tried"
fi
finish "classroom starts, answers and stops"
