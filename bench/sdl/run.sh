#!/bin/bash
# Runs the SDL platform's benchmarks under a private Xvfb:
#   bench/sdl/run.sh BUILD_DIR [IDLE_SECONDS]
# (a) start-up to the first present and peak RSS, the bare window beside
#     dayquiz, with the same (software) renderer and with SDL's default one;
# (b) idle CPU of each, all waiting side by side;
# (c) palette conversion and upload of one frame, and a whole present;
# (d) the audio callback's cost, and a tone's latency to the device.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [IDLE_SECONDS]}" && pwd)
idle=${2:-20}
bin="$build/bench/sdl"
reps=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
trap 'kill $xvfb 2> /dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

echo "== (a, b) start-up, peak RSS, idle CPU (Xvfb $DISPLAY; dayquiz waits at question 1)"
"$bin/sdl_startup" --runs 7 --idle "$idle" \
  "bare window, software=$bin/sdl_bare_window" \
  "dayquiz, software=SDL_AUDIODRIVER=dummy $bin/dayquiz_traced" \
  "dayquiz, software, disk audio=SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null $bin/dayquiz_traced" \
  "bare window, default=$bin/sdl_bare_window --default-renderer" \
  "dayquiz, default (opengl)=SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=opengl $bin/dayquiz_traced"

echo
echo "== (c) one frame: conversion (floor), conversion and upload, whole present"
SDL_AUDIODRIVER=dummy "$bin/sdl_present_bench" "${reps[@]}" 2>&1 | grep -E "^BM_.*_(min|median) "

echo
echo "== (d) audio callback per second of sound; tone latency"
"$bin/sdl_audio_bench" "${reps[@]}" 2>&1 | grep -E "^BM_.*_(min|median) "
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$bin/sdl_tone_latency" 2> /dev/null
