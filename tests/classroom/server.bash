# The class server in the shell tests: how a test learns the address a
# class server started on, and the tests' own server, started on their
# database and stopped at the end. Sourced after tests/lib/check.bash (ctest
# runs only *.sh).

# Waits until the class server PID has said in the file OUT where the
# teacher pages are, and sets url to its address (without a path); fails
# where the server ends first (showing the file ERR) or names no address
# within 20 s.
#   wait_for_address PID OUT ERR
wait_for_address() {
  local pid=$1 out=$2 err=$3 _
  url=
  for _ in $(seq 400); do
    url=$(sed -n 's|.*Seiten für Lehrkräfte: \(.*\)/lehrkraft/$|\1|p' "$out")
    [[ -n "$url" ]] && return 0
    kill -0 "$pid" 2> /dev/null || fail "the class server ended at start: $(cat "$err")"
    sleep 0.05
  done
  fail "the class server named no address within 20 s: $(cat "$out" "$err")"
}

# The test's server: the program `server` on `database`, without the web
# app, its output in $work/out and $work/err.
server_pid=
stop_server() {
  stop_process "$server_pid"
  server_pid=
}
at_exit stop_server

# Starts it on LISTEN (ADDR:PORT; port 0 is a free one) with any further
# options; sets server_pid and url.
#   start_server LISTEN [OPTION...]
start_server() {
  local listen=$1
  shift
  "$server" --database "$database" --listen "$listen" --web "$work/no-web" "$@" > "$work/out" 2> "$work/err" &
  server_pid=$!
  wait_for_address "$server_pid" "$work/out" "$work/err"
}
