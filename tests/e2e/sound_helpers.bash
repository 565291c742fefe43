# Shared by the sound tests, sourced after helpers.bash: SDL's disk audio
# driver writes into a FIFO, each opening of the device kept as a segment,
# and the segments are compared with quizrun's sound for the same keys.
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fifo="$work_dir/audio.fifo"
segments="$work_dir/segments"
collector_pid=
trap '[[ -n "$collector_pid" ]] && kill "$collector_pid" 2> /dev/null; cleanup' EXIT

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

wait_for_end() {
  wait "$program_pid" 2> /dev/null
  program_pid=
}

# Once the program has ended: every segment is written; the collector ends.
stop_sound_collector() {
  timeout 10 bash -c "echo END > '$fifo'" || fail "the sound collector does not read"
  wait "$collector_pid"
  collector_pid=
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
