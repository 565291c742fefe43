# sumquiz with no picture, started with standard error not a terminal:
# behind the error box the window shows the text screen with the error line
# (not a stale frame of the intro), the box and standard error add one line
# in plain words. Killed while the box is up, the drill leaves no process
# and no window behind; a stop signal while it is up closes the box and
# ends the error stop (status 1).
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb openbox xdotool xwininfo import python3
require_program sumquiz
start_xvfb 1024x768
start_wm

# Starts sumquiz, answers J at the intro and waits for its box.
run_to_box() {
  rm -f "$work_dir/status" "$work_dir/bild.dat"
  start_program 60 SDL_AUDIODRIVER=dummy
  find_program_window sumquiz
  sleep 0.5
  xdotool key --window "$window" J
  for _ in $(seq 100); do
    (($(count_windows sumquiz) == 2)) && break
    sleep 0.1
  done
  (($(count_windows sumquiz) == 2)) || fail "no error box appeared"
  sleep 0.5
}

run_to_box
shot="$work_dir/behind-box.png"
import -window root "$shot"
magenta=$(screen_share 170 0 170)
grey=$(screen_share 170 170 170)
black=$(screen_share 0 0 0)
log "behind the box: magenta $magenta, light grey $grey, black $black"
python3 -c "import sys; m, g, b = map(float, sys.argv[1:]); sys.exit(0 if m == 0 and g > 0.001 and b > 0.7 else 1)" \
  "$magenta" "$grey" "$black" || fail "the screen behind the box is not the text screen (see $shot)"
# The error line is on the text screen's first rows: grey in the top band
# of the 1024x640 picture (y 64-703), left of the box.
import -window root -crop 300x60+0+64 -depth 8 rgb:"$work_dir/line.rgb"
python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); sys.exit(0 if b'\xaa\xaa\xaa' in d else 1)" \
  "$work_dir/line.rgb" || fail "no error line at the top of the text screen (see $shot)"

drill=$(program_process)
mapfile -t box < <(live_children "$drill")
((${#box[@]} == 1)) || fail "expected one box process, found ${#box[@]}"
log "drill $drill, box process ${box[0]}: SIGKILL to the drill"
kill -KILL "$drill"
sleep 1
expect_end 137
# Gone, or a zombie waiting for init to reap it: nothing runs any more.
state=$(awk '{print $3}' "/proc/${box[0]}/stat" 2> /dev/null || true)
[[ -z "$state" || "$state" == Z ]] || fail "the box process ${box[0]} lives on (state $state)"
(($(count_windows sumquiz) == 0)) || fail "a window is left after the kill"

grep -q "^Error 53 at pgm-ctr: [0-9]*$" "$work_dir/stderr.log" || fail "no error line on standard error"
grep -Eq "^The picture file is missing \(looked for: $work_dir/bild\.dat(, [^)]+)?\)\. .+$" "$work_dir/stderr.log" ||
  fail "no explanation on standard error: $(cat "$work_dir/stderr.log")"

for signal in TERM HUP; do
  run_to_box
  log "SIG$signal while the box is up"
  kill -"$signal" "$(program_process)"
  expect_end 1
  (($(count_windows sumquiz) == 0)) || fail "a window is left after SIG$signal"
done
finish
