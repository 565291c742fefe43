# On an X server with only its built-in fonts the error box cannot open:
# the window stays with the text screen and its error line until a key,
# then the drill ends with the error status.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb xdotool xwininfo import python3
require_program sumquiz
start_xvfb 1024x768 -fp built-ins

start_program 60 SDL_AUDIODRIVER=dummy
find_program_window sumquiz
sleep 0.5
xdotool key --window "$window" J
sleep 2
program_running || fail "the drill ended without showing its error: $(cat "$work_dir/stderr.log")"
(($(count_windows sumquiz) == 1)) || fail "expected the drill's window alone"
shot="$work_dir/error.png"
import -window root "$shot"
import -window root -crop 300x60+0+64 -depth 8 rgb:"$work_dir/line.rgb"
python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); sys.exit(0 if b'\xaa\xaa\xaa' in d else 1)" \
  "$work_dir/line.rgb" || fail "no error line on the screen (see $shot)"
grep -q "^Error 53 at pgm-ctr: " "$work_dir/stderr.log" || fail "no error line on standard error"

# The drill ends at the key press and takes its window with it: sending
# the release, xdotool may find no window.
xdotool key --window "$window" Return 2> /dev/null || true
expect_end 1
(($(count_windows sumquiz) == 0)) || fail "the window is left after the end"
finish
