#!/usr/bin/env bash
# web/serve.sh's server (web/serve.py) on a small folder: each file as its
# X.gz where the client takes gzip, as itself otherwise; nothing outside the
# folder, no X.gz asked for by name, no links; another address to listen on.
# Usage: serve_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
command -v python3 > /dev/null || skip "no python3"
make_scratch_dir

server=
stop_server() {
  stop_process "$server"
  server=
}
at_exit stop_server

# Serves the folder $work/site on ADDRESS, on a free port; what it says is
# in $work/log.
start_server() {
  python3 "$source_dir/web/serve.py" --directory "$work/site" --listen "$1" --port 0 2> "$work/log" &
  server=$!
  for _ in $(seq 100); do
    grep -q '^serving' "$work/log" && return 0
    kill -0 "$server" 2> /dev/null || break
    sleep 0.05
  done
  fail "the server did not start: $(cat "$work/log")"
}

mkdir -p "$work/site/icons" "$work/outside"
printf '<!doctype html><title>x</title>' > "$work/site/index.html"
printf 'console.log("drill");\n%.0s' {1..50} > "$work/site/drill.js"
gzip -9 -n -k "$work/site/drill.js"
printf 'png' > "$work/site/icons/icon.png"
printf 'secret' > "$work/outside/secret.txt"
ln -s "$work/outside/secret.txt" "$work/site/link.txt"

start_server 127.0.0.1
url="$(sed -n 's/^serving .* on \(http:[^ ]*\)$/\1/p' "$work/log")"
[[ -n "$url" ]] || fail "no address in what the server said: $(cat "$work/log")"

python3 - "$url" "$work/site" << 'PY' || note_failure "the answers above are not as they should be"
import gzip, http.client, sys, urllib.parse
url, site = sys.argv[1], sys.argv[2]
host = urllib.parse.urlsplit(url)
failed = []
def get(path, method='GET', encoding=None):
    c = http.client.HTTPConnection(host.hostname, host.port, timeout=10)
    c.request(method, path, headers={'Accept-Encoding': encoding} if encoding else {})
    r = c.getresponse()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
js = open(site + '/drill.js', 'rb').read()
gz = open(site + '/drill.js.gz', 'rb').read()
cases = [
    # path, method, Accept-Encoding, status, Content-Encoding, body
    ('/drill.js', 'GET', 'gzip, deflate, br', 200, 'gzip', gz),
    ('/drill.js', 'GET', 'deflate;q=1, gzip;q=0.5', 200, 'gzip', gz),
    ('/drill.js', 'GET', None, 200, None, js),
    ('/drill.js', 'GET', 'br', 200, None, js),
    ('/drill.js', 'GET', 'gzip;q=0, br', 200, None, js),
    ('/drill.js', 'HEAD', 'gzip', 200, 'gzip', b''),
    ('/', 'GET', None, 200, None, open(site + '/index.html', 'rb').read()),
    ('/icons/icon.png', 'GET', 'gzip', 200, None, b'png'),
    ('/drill.js.gz', 'GET', 'gzip', 404, None, None),
    ('/../outside/secret.txt', 'GET', None, 404, None, None),
    ('/%2e%2e/outside/secret.txt', 'GET', None, 404, None, None),
    ('/link.txt', 'GET', None, 404, None, None),
    ('/missing.js', 'GET', None, 404, None, None),
    ('/drill.js', 'POST', None, 501, None, None),
]
for path, method, encoding, status, content_encoding, body in cases:
    got_status, headers, got_body = get(path, method, encoding)
    what = f'{method} {path} ({encoding})'
    if got_status != status:
        failed.append(f'{what}: {got_status}, expected {status}')
        continue
    if status != 200:
        continue
    if headers.get('content-encoding') != content_encoding:
        failed.append(f'{what}: Content-Encoding {headers.get("content-encoding")}')
    if body is not None and got_body != body:
        failed.append(f'{what}: another body ({len(got_body)} bytes)')
    if headers.get('x-content-type-options') != 'nosniff' or 'accept-encoding' not in headers.get('vary', '').lower():
        failed.append(f'{what}: headers {headers}')
if gzip.decompress(gz) != js:
    failed.append('the .gz is not the file')
_, headers, _ = get('/drill.js')
if headers.get('content-type') != 'text/javascript; charset=utf-8':
    failed.append(f'drill.js as {headers.get("content-type")}')
for line in failed:
    print('FAIL', line)
sys.exit(1 if failed else 0)
PY
stop_server

# Another address: every address of this computer.
start_server 0.0.0.0
port="$(sed -n 's/^serving .*:\([0-9]*\)\/$/\1/p' "$work/log")"
grep -q 'http://0.0.0.0:' "$work/log" || fail "not on 0.0.0.0: $(cat "$work/log")"
python3 -c "import urllib.request,sys; sys.exit(0 if urllib.request.urlopen('http://127.0.0.1:$port/').status == 200 else 1)" ||
  note_failure "listening on 0.0.0.0, it does not answer on 127.0.0.1"
finish "all cases passed"
