# The real dayquiz with SDL's disk audio driver: one wrong answer, then the
# right ones. The samples written must hold the wrong tune twice, note by
# note at its pitches and lengths, and the four closing beeps.
source "$(dirname "$0")/helpers.bash"
require_tools Xvfb xdotool python3
require_program dayquiz
start_xvfb

audio="$work_dir/audio.raw"
bound=150
start_program "$bound" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio"
find_window dayquiz
sleep 0.5
type_keys 3753124465
# The success screen: wait until its tunes have played, then one key; the
# closing screen takes the next after its 5-second pause.
wait_for_red_screen "$bound"
sleep 1
xdotool key x
press_until_end x "$bound"
expect_status 0
expect_counts 1 9

[[ -s "$audio" ]] || fail "no samples written to $audio"
python3 "$(dirname "$0")/sound_parts.py" "$audio" 2 || fail "the sound is not the wrong tune twice and the four closing beeps"
log PASS
