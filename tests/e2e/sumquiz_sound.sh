# The real sumquiz with SDL's disk audio driver, the keys of a whole run (J,
# a wrong digit before each right one, the keys of the result and closing
# screens) typed at once, against quizrun for the same keys: the sound of
# the run must be, sample for sample, the sound quizrun's tones render.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
require_tools Xvfb xdotool python3 mkfifo
require_program sumquiz
source "$(dirname "$0")/sound_helpers.bash"
start_xvfb

# sumquiz reads its picture from the directory it starts in.
cp "$source_dir/sumquiz/bild.dat" "$work_dir/bild.dat"
keys=J211213132112122113xx
run_with_sound sumquiz "$keys" 90
lines=$(grep -ac "" "$work_dir/BOLMAR.TXT" || true)

compare_with_quizrun sumquiz "$keys"
cmp -s "$work_dir/BOLMAR.TXT" "$work_dir/quizrun/BOLMAR.TXT" || fail "BOLMAR.TXT differs from quizrun's ($lines lines)"
# Typed at once, all but the first wrong tune follow the success tune
# before them without a break, and so does the first closing beep.
python3 "$e2e_dir/sound_parts.py" tunes "$segments" 1 3 ||
  fail "the wrong tune or the closing beeps do not sound as written"
finish
