#!/usr/bin/env bash
# quizrun script's play and tone: a tune called through a variable in
# background mode, a tone, a foreground wait and the wait at the end, all
# to the unit; and a faulty tune, which stops with error 5 after the notes
# before the fault have played. Usage: tones_script.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
check() { # name, got, expected
  [ "$2" = "$3" ] || note_failure "$1:
  got:      ${2//$'\t'/ }
  expected: ${3//$'\t'/ }"
}

cat > "$work/good.qs" <<'QS'
var motif "cde"
play "MBL64X" motif   # 18 units a note, the last 2 silent; returns at once
tone 1000 3           # 96 units
play "MF"             # waits until the tone has 10 units left
end_program           # waits until it has ended
QS
status=0
"$quizrun" script "$work/good.qs" --dir "$work" --tones "$work/good.tsv" > "$work/good.out" 2> "$work/good.err" || status=$?
check "exit status" "$status" 0
check "tones" "$(cat "$work/good.tsv")" "$(printf 'start_unit\tdivisor\tsound_units\tsilent_units\n33\t1129\t16\t2\n51\t1004\t16\t2\n69\t903\t16\t2\n87\t1193\t96\t0')"
check "end" "$(tail -1 "$work/good.out")" "end_unit 183"

cat > "$work/bad.qs" <<'QS'
play "MBCD E#"
end_program
QS
status=0
"$quizrun" script "$work/bad.qs" --dir "$work" --tones "$work/bad.tsv" > "$work/bad.out" 2> "$work/bad.err" || status=$?
check "exit status of a faulty tune" "$status" 1
check "error line" "$(grep -o 'Error 5 at pgm-ctr: 1' "$work/bad.err")" "Error 5 at pgm-ctr: 1"
check "notes before the fault" "$(cut -f2 "$work/bad.tsv" | tail -n +2 | tr '\n' ' ')" "1129 1004 "
# C and D of 291 units each from unit 33: the error stop waited for both.
check "end of a faulty run" "$(tail -1 "$work/bad.out")" "end_unit $((33 + 2 * 291))"

finish
