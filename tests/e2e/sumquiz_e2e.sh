# The real sumquiz in a real window: J at the intro, the nine right answers,
# then the keys of the result and closing screens; it must end with status 0
# within its bound, the log holding only its header.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
require_tools Xvfb xdotool import python3
require_program sumquiz
start_xvfb

# sumquiz reads its picture from the directory it starts in.
cp "$source_dir/sumquiz/bild.dat" "$work_dir/bild.dat"

# Nine right answers of two short tunes each, then the closing screen's
# three 1-second and one 5-second pauses: well under 30 s.
bound=90
start_program "$bound" SDL_AUDIODRIVER=dummy
find_window sumquiz
sleep 1

# The intro is magenta; the picture screen of question 1 cyan, with the
# picture's white lines on it.
magenta=$(screen_share 170 0 170)
log "intro: magenta $magenta of the screen"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.3 else 1)" "$magenta" ||
  fail "the intro screen is not shown"
type_keys J
sleep 1
shot="$work_dir/question1.png"
expect_picture_screen "$shot"
log "screenshot: $shot"

answer_sumquiz "$bound"
expect_status 0

log_file="$work_dir/BOLMAR.TXT"
[[ -f "$log_file" ]] || fail "no BOLMAR.TXT written"
size=$(stat -c %s "$log_file")
[[ "$size" == 333 ]] || fail "BOLMAR.TXT has $size bytes, expected the 333 of its header alone"
finish
