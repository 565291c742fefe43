# The real dayquiz with SDL's disk audio driver, the keys of a whole run (a
# wrong digit before each right one, then the keys of the success and
# closing screens) typed at once, against quizrun for the same keys: the
# sound of the run must be, sample for sample, the sound quizrun's tones
# render; and its wrong tunes and closing beeps must sound as the tune and
# the beeps are written.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
require_tools Xvfb xdotool python3 mkfifo
require_program dayquiz
source "$(dirname "$0")/sound_helpers.bash"
start_xvfb

keys=171513211214141615xx
# A whole run of nine rewards, 18 wrong tunes and the closing pauses: about
# 80 s.
run_with_sound dayquiz "$keys" 200
expect_counts 9 9

compare_with_quizrun dayquiz "$keys"
# Typed at once, the first wrong tune of answers 2 to 9 follows the last click
# of the reward before it without a break, and the first closing beep the
# success tune: 10 of the 18 wrong tunes and 3 of the 4 beeps stand alone.
python3 "$e2e_dir/sound_parts.py" tunes "$segments" 10 3 ||
  fail "the wrong tunes or the closing beeps do not sound as written"
finish
