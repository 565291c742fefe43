#!/bin/bash
# Runs the audio path's benchmarks under a private Xvfb, with SDL's disk
# audio driver (its callback keeps a sound card's 512-sample rhythm):
#   bench/sdl/audio.sh BUILD_DIR [IDLE_SECONDS]
# (a) the audio callback's cost per second of sound, sounding and silent;
# (b) a tone's latency to the device: the player idle, right after a
#     pause, from the stopped player, from the closed device;
# (c) the idle cost at question 1: CPU and wakeups of each thread of
#     dayquiz with the disk driver, with no audio device, and of a bare SDL
#     window that opens none, side by side.
set -euo pipefail
build=$(cd "${1:?usage: audio.sh BUILD_DIR [IDLE_SECONDS]}" && pwd)
idle=${2:-20}
bin="$build/bench/sdl"

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
trap 'kill $xvfb 2> /dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
# The runs keep their copies of the log in the scratch folder, not in the
# history of the one measuring.
export XDG_DATA_HOME="$work/data"

echo "== (a) the audio callback per second of sound"
"$bin/sdl_audio_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>&1 | grep -E "^BM_.*_(min|median) "

echo
echo "== (b) a tone's latency to the device (disk driver)"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$bin/sdl_tone_latency" 2> /dev/null

echo
echo "== (c) idle at question 1"
"$bin/sdl_idle_audio" --settle 4 --seconds "$idle" \
  "bare SDL window, no audio=$bin/sdl_bare_window" \
  "dayquiz, disk audio=SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null $build/dayquiz" \
  "dayquiz, no audio device=SDL_AUDIODRIVER=dummy $build/dayquiz"
