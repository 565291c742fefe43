# Shared by the sound tests, sourced after helpers.bash: SDL's disk audio
# driver writes into a FIFO, each opening of the device kept as a segment,
# and the segments are compared with quizrun's sound for the same keys.
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fifo="$work_dir/audio.fifo"
segments="$work_dir/segments"
collector_pid=
kill_sound_collector() { [[ -z "$collector_pid" ]] || kill "$collector_pid" 2> /dev/null || true; }
at_exit kill_sound_collector

[[ -x "$build_dir/tools/quizrun" && -x "$build_dir/tests/render_tones" ]] ||
  fail "quizrun and render_tones must be built"

start_sound_collector() {
  mkfifo "$fifo"
  python3 "$e2e_dir/sound_parts.py" collect "$fifo" "$segments" &
  collector_pid=$!
}

# Waits until the device has been opened and closed n times.
wait_for_segment() {
  local n=$1 bound=$2
  local file
  file=$(printf "%s/segment-%03d.raw" "$segments" "$n")
  local deadline=$(($(date +%s) + bound))
  while [[ ! -e "$file" ]]; do
    program_running || fail "the program ended before its audio device closed $n times"
    (($(date +%s) < deadline)) || fail "the audio device did not close $n times within $bound s"
    sleep 0.2
  done
}

# Once the program has ended: every segment is written; the collector ends.
stop_sound_collector() {
  timeout 10 bash -c 'echo END > "$1"' _ "$fifo" || fail "the sound collector does not read"
  wait "$collector_pid" || fail "the sound collector failed"
  collector_pid=
}

# A whole run of the program whose window is NAME, its sound collected:
# KEYS typed at once after the device has closed for the first time (the
# first screen has waited two seconds in silence), so that the run's sound
# comes in the openings that follow. It must end with status 0 within
# BOUND seconds.
run_with_sound() {
  local name=$1 keys=$2 bound=$3
  start_sound_collector
  start_program "$bound" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$fifo"
  find_window "$name"
  wait_for_segment 1 30
  xdotool type --delay 0 "$keys"
  reap_program
  expect_status 0
  stop_sound_collector
}

compare_with_quizrun() {
  local program=$1 keys=$2
  local ref="$work_dir/quizrun"
  mkdir -p "$ref"
  [[ "$program" == sumquiz ]] && cp "$source_dir/sumquiz/bild.dat" "$ref/"
  "$build_dir/tools/quizrun" "$program" --dir "$ref" --keys "$keys" --type-ahead --tones "$ref/tones.tsv" \
    --wav "$ref/run.wav" > "$ref/out.txt" 2>&1 || fail "quizrun failed: $(cat "$ref/out.txt")"
  python3 "$e2e_dir/sound_parts.py" compare "$segments" "$ref/tones.tsv" "$ref/run.wav" \
    "$build_dir/tests/render_tones" || fail "the sound differs from quizrun's for the same keys"
}
