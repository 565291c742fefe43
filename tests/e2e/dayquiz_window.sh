# The real dayquiz in a real window: the nine right answers typed into it,
# then the keys of the success and closing screens; it must end with status
# 0, the log's footer counting 0 wrong and 9 right answers.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
require_tools Xvfb xdotool import python3
require_program dayquiz
start_xvfb

# Nine rewards of about 6.7 s each, the tunes and the closing pauses: about
# 75 s in all.
bound=150
start_program "$bound" SDL_AUDIODRIVER=dummy
find_window dayquiz
sleep 1

# The question-1 screen, for the record; it must show the light grey
# background and the yellow block of the answer cell.
shot="$work_dir/question1.png"
import -window root "$shot" || fail "no screenshot"
grey=$(screen_share 170 170 170)
yellow=$(screen_share 255 255 85)
log "light grey $grey of the screen, yellow $yellow"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.3 and float(sys.argv[2]) > 0 else 1)" \
  "$grey" "$yellow" || fail "the question-1 screen is not shown (see $shot)"
log "screenshot: $shot"

type_keys 753124465
# The success screen: wait until its tunes have played, then one key; the
# closing screen takes the next after its 5-second pause.
wait_for_red_screen "$bound"
sleep 1
xdotool key x
press_until_end x "$bound"
expect_status 0
expect_counts 0 9
finish
