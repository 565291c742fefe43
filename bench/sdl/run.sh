#!/bin/bash
# Runs the SDL platform's benchmarks under a private Xvfb at 1280x1024 with
# openbox (dayquiz's full-screen picture is then 2x, 1280x960, the bare
# window's size):
#   bench/sdl/run.sh BUILD_DIR [IDLE_SECONDS] [IGNORED_KEY_SECONDS]
# (a) exec to the first frame and peak RSS: dayquiz beside the bare window,
#     windowed and full screen; idle CPU of each, side by side;
# (b) reward sequence CPU, 20 ignored keys a second, key to changed screen,
#     dayquiz beside the bare window;
# (c) one frame: the ways to scale it, whole-number and sharp bilinear, and
#     the platform's present (also on a 1024x768 screen: sharp bilinear);
# (d) the audio callback's cost, and a tone's latency to the device.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [IDLE_SECONDS] [IGNORED_KEY_SECONDS]}" && pwd)
idle=${2:-20}
ignored=${3:-30}
bin="$build/bench/sdl"
reps=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)

work=$(mktemp -d)
cd "$work"  # present_bench runs dayquiz headless for its question screen, log and all
pids=()
trap 'kill "${pids[@]}" 2> /dev/null; rm -rf "$work"' EXIT
# Starts Xvfb of SIZE; its display lands in $display.
display=
screen() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3> "$work/display-$1" > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display-$1" ]] && break; sleep 0.1; done
  display=":$(head -n1 "$work/display-$1")"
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
  "dayquiz=SDL_AUDIODRIVER=dummy $bin/dayquiz_traced"

echo
echo "== (b) reward CPU, ignored keys, key to changed screen"
"$bin/sdl_drive" "$bin/dayquiz_traced" "$bin/sdl_bare_window" --ignored-seconds "$ignored" --latency-runs 9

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
