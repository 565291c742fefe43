#!/usr/bin/env bash
# quizrun's tones and WAV files as a run writes them: memory stays flat
# however many tones a run starts or however long it sounds, the WAV holds
# the sound to the unit the run ends at, a file that cannot be written is
# an error, and SIGINT or SIGTERM still leave both files whole.
#   quizrun_run_files.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
size() { stat -c %s "$1" 2> /dev/null || echo 0; }
# Samples in units 0 .. N-1 at 48000 Hz: unit u starts at ceil(u * 2048 * 48000 / 1193182).
samples_to() { echo $((($1 * 2048 * 48000 + 1193182 - 1) / 1193182)); }
# The WAV's header agrees with its size, and it holds the sound to unit $2.
check_wav() {
  local bytes
  bytes="$(size "$1")"
  [ "$(le32 "$1" 4)" = $((bytes - 8)) ] || note_failure "$1: RIFF size $(le32 "$1" 4), file $bytes bytes"
  [ "$(le32 "$1" 40)" = $((bytes - 44)) ] || note_failure "$1: data size $(le32 "$1" 40), file $bytes bytes"
  [ $((bytes - 44)) = $((2 * $(samples_to "$2"))) ] || note_failure "$1: $(((bytes - 44) / 2)) samples, the run to unit $2 has $(samples_to "$2")"
}
end_unit() { sed -n 's/^end_unit //p' "$1"; }

# A tune whose calls fan out 22 levels, each calling the one below twice:
# four million tones. Level N's variable is the Nth referenced, so its
# reference is "\x03" and N-1 as 4 bytes.
{
  echo 'var a0 "T255L64MLc"'
  for ((i = 1; i <= 22; i++)); do printf 'var a%d "X\\x03\\x%02x\\x00\\x00\\x00X" a%d\n' $i $((i - 1)) $((i - 1)); done
  echo 'play "MBX" a22'
  echo end_program
} > "$work/fan_out.qs"
# Twenty minutes of a tone and its silence.
printf 'tone 440 600\npause 1200\nend_program\n' > "$work/long.qs"

# Memory: under a 60 MB address-space limit (recording four million tones,
# or rendering twenty minutes of sound at once, takes 100 MB and more).
# Sanitizers reserve terabytes of address space: there the limit cannot
# apply, and the runs go without it.
limit=60000
grep -q -E -- '-fsanitize|^DRILLS_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt" 2> /dev/null && limit=unlimited
(ulimit -v "$limit" && "$quizrun" script "$work/fan_out.qs" > "$work/fan.out" 2> "$work/fan.err") ||
  note_failure "fan-out without --tones: exit $? $(cat "$work/fan.err")"
[ "$(end_unit "$work/fan.out")" = $((33 + 8 * 2 ** 22)) ] || note_failure "fan-out: $(cat "$work/fan.out")"
(ulimit -v "$limit" && "$quizrun" script "$work/fan_out.qs" --tones "$work/fan.tsv" > /dev/null 2> "$work/fan.err") ||
  note_failure "fan-out with --tones: exit $? $(cat "$work/fan.err")"
[ "$(wc -l < "$work/fan.tsv")" = $((2 ** 22 + 1)) ] || note_failure "fan-out: $(wc -l < "$work/fan.tsv") lines in the tones file"
[ "$(sed -n '4194305p' "$work/fan.tsv")" = "$(printf '%d\t1129\t8\t0' $((33 + 8 * (2 ** 22 - 1))))" ] ||
  note_failure "fan-out: the last tone is $(tail -1 "$work/fan.tsv")"
rm -f "$work/fan.tsv"
(ulimit -v "$limit" && "$quizrun" script "$work/long.qs" --wav "$work/long.wav" > "$work/long.out" 2> "$work/long.err") ||
  note_failure "twenty minutes of --wav: exit $? $(cat "$work/long.err")"
check_wav "$work/long.wav" "$(end_unit "$work/long.out")"
rm -f "$work/long.wav"

# Files that cannot be made stop quizrun before the run; files that cannot
# be written are reported after it, with status 2.
for option in --tones --wav; do
  status=0
  "$quizrun" script "$work/long.qs" "$option" "$work/none/file" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" = 2 ] || note_failure "$option into a missing folder: exit $status"
  grep -qF "$work/none/file: No such file or directory" "$work/err" || note_failure "$option into a missing folder: $(cat "$work/err")"
  [ ! -s "$work/out" ] || note_failure "$option into a missing folder: the run went ahead"
  if [ -w /dev/full ]; then
    status=0
    "$quizrun" script "$work/long.qs" "$option" /dev/full > "$work/out" 2> "$work/err" || status=$?
    [ "$status" = 2 ] || note_failure "$option /dev/full: exit $status"
    grep -qF "/dev/full: No space left on device" "$work/err" || note_failure "$option /dev/full: $(cat "$work/err")"
    grep -q '^end_unit ' "$work/out" || note_failure "$option /dev/full: no end_unit"
  fi
done

# A signal ends the run where it stands; both files are whole. The run is
# a thousand days of pauses. A background job starts with SIGINT ignored
# unless it is given back its default.
{ printf 'tone 1000 3\nplay "MBT255L64cde"\n'; for ((i = 0; i < 1000; i++)); do echo 'pause 86400'; done; } > "$work/days.qs"
for signal in INT TERM; do
  rm -f "$work/days.wav" "$work/days.tsv"
  env --default-signal=INT "$quizrun" script "$work/days.qs" --tones "$work/days.tsv" --wav "$work/days.wav" > "$work/out" 2> "$work/err" &
  pid=$!
  for ((i = 0; i < 200 && $(size "$work/days.wav") < 200000; i++)); do sleep 0.05; done
  kill "-$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  want=$((128 + $(kill -l "$signal")))
  [ "$status" = "$want" ] || note_failure "SIG$signal: exit $status, expected $want"
  grep -qF "quizrun: stopped by SIG$signal" "$work/err" || note_failure "SIG$signal: $(cat "$work/err")"
  [ "$(cut -f2 "$work/days.tsv" | tr '\n' ' ')" = "divisor 1193 1129 1004 903 " ] ||
    note_failure "SIG$signal: tones file $(cat "$work/days.tsv")"
  check_wav "$work/days.wav" "$(end_unit "$work/out")"
done

finish
