#!/bin/bash
# Runs the SDL platform's benchmarks under a private Xvfb at 1280x1024 with
# openbox (dayquiz's full-screen picture is then 2x, 1280x960, the bare
# window's size):
#   bench/sdl/run.sh BUILD_DIR [IDLE_SECONDS] [IGNORED_KEY_SECONDS] [EARLIER_DAYQUIZ]
# (a) exec to the first frame and peak RSS: dayquiz (silent, and with SDL's
#     own choice of audio driver) beside the bare window, windowed and full
#     screen; idle CPU of each, side by side;
# (b) reward sequence CPU, 20 ignored keys a second, key to changed screen,
#     dayquiz beside the bare window; then the ignored keys again at full
#     screen on 1024x768 and 1920x1080, each without and with openbox, the
#     programs taking turns three times;
# (c) one frame: the ways to scale it, whole-number and sharp bilinear, and
#     the platform's present (also on a 1024x768 screen: sharp bilinear);
# (d) the audio callback's cost, and a tone's latency to the device.
# EARLIER_DAYQUIZ, the dayquiz_traced of another build, is measured beside
# this build's in (a) and in the ignored keys.
set -euo pipefail
usage="usage: run.sh BUILD_DIR [IDLE_SECONDS] [IGNORED_KEY_SECONDS] [EARLIER_DAYQUIZ]"
build=$(cd "${1:?$usage}" && pwd)
idle=${2:-20}
ignored=${3:-30}
earlier=()
if [[ -n "${4:-}" ]]; then earlier=("$(realpath "$4")"); fi
bin="$build/bench/sdl"
reps=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)

work=$(mktemp -d)
cd "$work"  # present_bench runs dayquiz headless for its question screen, log and all
pids=()
trap 'kill "${pids[@]}" 2> /dev/null; rm -rf "$work"' EXIT
# Starts Xvfb of SIZE; its display lands in $display, its pid in
# $screen_pid.
display=
screen_pid=
screens=0
screen() {
  local file="$work/display-$((++screens))"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3> "$file" > /dev/null 2>&1 &
  screen_pid=$!
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$file" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$file")"
}
screen 1024x768
small=$display
screen 1280x1024
export DISPLAY=$display
# The runs keep their copies of the log in the scratch folder, not in the
# history of the one measuring.
export XDG_DATA_HOME="$work/data"
openbox --sm-disable 2> /dev/null &
pids+=($!)
sleep 1

echo "== (a) exec to first frame, peak RSS, idle CPU (Xvfb 1280x1024 $DISPLAY, openbox)"
"$bin/sdl_startup" --runs 9 --idle "$idle" \
  "bare window, windowed=$bin/sdl_bare_window --windowed" \
  "bare window, full screen=$bin/sdl_bare_window" \
  "dayquiz, silent=SDL_AUDIODRIVER=dummy $bin/dayquiz_traced" \
  "dayquiz, SDL's audio driver=$bin/dayquiz_traced" \
  ${earlier:+"earlier, silent=SDL_AUDIODRIVER=dummy ${earlier[0]}"} \
  ${earlier:+"earlier, SDL's audio driver=${earlier[0]}"}

echo
echo "== (b) reward CPU, ignored keys, key to changed screen"
"$bin/sdl_drive" "$bin/dayquiz_traced" "$bin/sdl_bare_window" "${earlier[@]}" --ignored-seconds "$ignored" \
  --latency-runs 9
for size in 1024x768 1920x1080; do
  for wm in none openbox; do
    echo
    echo "-- ignored keys, full screen on $size, window manager: $wm"
    screen "$size"
    xvfb=$screen_pid wm_pid=
    if [[ "$wm" == openbox ]]; then
      DISPLAY=$display openbox --sm-disable 2> /dev/null &
      wm_pid=$!
      pids+=($!)
      sleep 1
    fi
    DISPLAY=$display "$bin/sdl_drive" "$bin/dayquiz_traced" "$bin/sdl_bare_window" "${earlier[@]}" --reward 0 \
      --latency-runs 0 --rounds 3 --ignored-seconds "$ignored" | tail -n +2
    kill $wm_pid "$xvfb" 2> /dev/null || true
    wait $wm_pid "$xvfb" 2> /dev/null || true
  done
done

echo
echo "== (c) one frame: scaling (1280x1024 screen), the platform's present"
SDL_AUDIODRIVER=dummy "$bin/sdl_present_bench" "${reps[@]}" 2>&1 | grep -E "^BM_.*_(min|median) "
echo "-- the platform's present on a 1024x768 screen (sharp bilinear)"
DISPLAY=$small SDL_AUDIODRIVER=dummy "$bin/sdl_present_bench" --benchmark_filter=BM_present "${reps[@]}" 2>&1 |
  grep -E "^BM_.*_(min|median) "

echo
echo "== (d) audio callback per second of sound; tone latency"
"$bin/sdl_audio_bench" "${reps[@]}" 2>&1 | grep -E "^BM_.*_(min|median) "
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$bin/sdl_tone_latency" 2> /dev/null
