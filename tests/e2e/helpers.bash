# Shared by the end-to-end scripts: a private X server, the real program in
# it, and typing into its window. Sourced, not run (ctest runs only *.sh).

source "$(dirname "${BASH_SOURCE[0]}")/../lib/check.bash"
work_dir="$build_dir/e2e/$test_name"
rm -rf "$work_dir"
mkdir -p "$work_dir"

# The programs speak the user's language: here English, whatever the
# machine's, unless a test asks for another.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
# The copies of their logs go to the test's own data folder, not the
# tester's history.
export XDG_DATA_HOME="$work_dir/data"

# A machine without Xvfb or xdotool skips these tests (CI must run them).
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || missing+=("$tool")
  done
  if ((${#missing[@]})); then
    skip "${missing[*]} not installed (the Debian packages xvfb xdotool imagemagick have them)"
  fi
}

require_program() {
  program="$build_dir/$1"
  [[ -x "$program" ]] || skip "$program was not built"
}

# The program, the window manager where a test starts one, and the X
# server: stopped at the end, or where a test starts a new screen.
program_pid=
wm_pid=
xvfb_pid=
stop_screen() {
  local pid
  for pid in "$program_pid" "$wm_pid" "$xvfb_pid"; do
    [[ -z "$pid" ]] || kill "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  program_pid= wm_pid= xvfb_pid=
}
at_exit stop_screen

# Starts Xvfb with a screen of SIZE (WxH, 1280x1024 by default) and any
# further arguments, on a display number it picks itself (-displayfd), so
# tests running at the same time never meet.
start_xvfb() {
  local size=${1:-1280x1024}
  (($#)) && shift
  local display_file="$work_dir/display"
  : > "$display_file"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp "$@" 3> "$display_file" \
    > "$work_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    kill -0 "$xvfb_pid" 2> /dev/null || fail "Xvfb did not start: $(cat "$work_dir/xvfb.log")"
    sleep 0.1
  done
  [[ -s "$display_file" ]] || fail "Xvfb did not report its display within 10 s"
  export DISPLAY=":$(head -n1 "$display_file")"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER
  log "Xvfb $size on $DISPLAY $*"
}

# Runs the program in the work directory with a time bound; its status
# lands in $work_dir/status.
start_program() {
  local bound=$1
  shift
  (
    cd "$work_dir" || exit 1
    start=$(date +%s)
    status=0
    timeout "$bound" env "$@" "$program" > stdout.log 2> stderr.log || status=$?
    echo "$status" > status
    echo $(($(date +%s) - start)) > seconds
  ) &
  program_pid=$!
}

# Waits for the window whose title (--name) or class (--class) is VALUE,
# keeps it in `window` and gives it the keyboard focus (there may be no
# window manager to do it).
#   focus_window --name|--class VALUE
focus_window() {
  local by=$1 value=$2
  window=$(timeout 20 xdotool search --sync --onlyvisible "$by" "^$value\$" | head -n1) || true
  [[ -n "$window" ]] || fail "no window with the ${by#--} \"$value\" appeared within 20 s"
  xdotool windowfocus "$window" 2> /dev/null || true
}

# The program's window, by its title.
find_window() { focus_window --name "$1"; }

# Waits until the program's run (program_pid) has ended and written its
# status; the status is the test's to check.
reap_program() {
  wait "$program_pid" 2> /dev/null || true
  program_pid=
}

program_running() { [[ ! -s "$work_dir/status" ]] && kill -0 "$program_pid" 2> /dev/null; }

# Types one key at a time, as a child would.
type_keys() {
  local keys=$1
  for ((i = 0; i < ${#keys}; i++)); do
    xdotool type --delay 0 "${keys:i:1}"
    sleep 0.2
  done
}

# A key that every question ignores and the closing screen takes: sent every
# few seconds until the program ends or the bound passes.
press_until_end() {
  local key=$1 bound=$2
  local deadline=$(($(date +%s) + bound))
  while program_running && (($(date +%s) < deadline)); do
    sleep 3
    if program_running; then xdotool key "$key"; fi
  done
  reap_program
}

# sumquiz from question 1 to its end: the nine right answers, then one key
# for the result screen and, after its pauses, the red closing screen's.
# BOUND is the run's time bound in seconds.
answer_sumquiz() {
  type_keys 123312213
  sleep 3
  xdotool key x
  wait_for_red_screen "$1"
  press_until_end x "$1"
}

source "$(dirname "${BASH_SOURCE[0]}")/screen.bash"

# sumquiz at question 1 shows its picture: the question's cyan behind the
# picture's white lines. The screen is kept as SHOT.
expect_picture_screen() {
  local shot=$1 cyan white
  import -window root "$shot" || fail "no screenshot"
  cyan=$(screen_share 0 170 170)
  white=$(screen_share 255 255 255)
  log "question 1: cyan $cyan, white $white of the screen"
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.3 and float(sys.argv[2]) > 0.005 else 1)" \
    "$cyan" "$white" || fail "the picture screen is not shown (see $shot)"
}

# Waits until the screen is mostly red: the success screen (or, after ESC,
# the closing screen) is up.
wait_for_red_screen() {
  local bound=$1
  local deadline=$(($(date +%s) + bound))
  while program_running && (($(date +%s) < deadline)); do
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.5 else 1)" \
      "$(screen_share 170 0 0)" && return 0
    sleep 0.5
  done
  fail "the red screen did not appear within $bound s"
}

expect_status() {
  local expected=$1
  [[ -s "$work_dir/status" ]] || fail "the program did not end"
  local status
  status=$(cat "$work_dir/status")
  [[ "$status" == 124 ]] && fail "the program did not end within its time bound"
  [[ "$status" == "$expected" ]] ||
    fail "exit status $status, expected $expected; stderr: $(cat "$work_dir/stderr.log")"
  log "ended with status $status after $(cat "$work_dir/seconds") s"
}

# The counts of the log's footer show that every key arrived exactly once.
expect_counts() {
  local wrong=$1 right=$2
  local log_file="$work_dir/TAGE.TXT"
  [[ -f "$log_file" ]] || fail "no TAGE.TXT written"
  grep -aq "FALSCHE ANTWORTEN: *$wrong\b" "$log_file" || fail "footer lacks wrong count $wrong"
  grep -aq "RICHTIGE ANTWORTEN: *$right\b" "$log_file" || fail "footer lacks right count $right"
}
