# Shared by the window end-to-end scripts, on top of helpers.bash: screens
# of a chosen size, a window manager, and what a screenshot shows. Sourced,
# not run (ctest runs only *.sh).

# Starts openbox and waits until it manages the screen.
start_wm() {
  openbox --sm-disable > "$work_dir/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  fail "openbox did not start: $(cat "$work_dir/openbox.log")"
}

# The id of PROGRAM's menu entry, as the build named its desktop file
# (packaging/ID.desktop): the program's window has it as its class.
desktop_id() {
  local entries=("$build_dir"/packaging/*."$1".desktop)
  [[ -e "${entries[0]}" && ${#entries[@]} == 1 ]] || fail "no one menu entry of $1 in $build_dir/packaging"
  basename "${entries[0]}" .desktop
}

# The program's own window, by its class (the error box has the same title
# but no class).
find_program_window() {
  local id
  id=$(desktop_id "$1")
  focus_window --class "${id//./\\.}"
}

# Top-level windows titled NAME that are shown, the program's and any box.
count_windows() {
  xwininfo -root -tree | grep -c "\"$1\": (" || true
}

# The bounding box "x y w h" of the screen's pixels that are not black.
lit_box() {
  import -window root -depth 8 rgb:- 2> /dev/null | python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
data = sys.stdin.buffer.read()
xs, ys = [], []
for y in range(h):
    row = data[3 * w * y:3 * w * (y + 1)]
    if row.count(0) == len(row):
        continue
    ys.append(y)
    lit = [x for x in range(w) if row[3 * x:3 * x + 3] != b"\0\0\0"]
    xs += [lit[0], lit[-1]]
if not ys:
    print("0 0 0 0")
else:
    print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
' "$@"
}

# Waits until the file holds something (a status), for up to SECONDS.
wait_for_file() {
  local file=$1 bound=$2
  for _ in $(seq $((bound * 10))); do
    [[ -s "$file" ]] && return 0
    sleep 0.1
  done
  return 1
}

# The program has ended: reap it and check its status.
expect_end() {
  local expected=$1 bound=${2:-20}
  wait_for_file "$work_dir/status" "$bound" || fail "the program did not end within $bound s"
  reap_program
  expect_status "$expected"
}

# PIDs of the live (not zombie) children of a process.
live_children() {
  local parent=$1
  for stat in /proc/[0-9]*/stat; do
    read -r pid _ state ppid _ < "$stat" 2> /dev/null || continue
    if [[ "$ppid" == "$parent" && "$state" != Z ]]; then echo "$pid"; fi
  done
}

# The pid of the program itself (start_program runs it under timeout).
program_process() {
  local t p=
  t=$(pgrep -P "$program_pid" | head -n1) || true
  [[ -z "$t" ]] || p=$(pgrep -P "$t" | head -n1) || true
  [[ -n "$p" ]] || fail "the program is not running"
  echo "$p"
}
