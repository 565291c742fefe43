#!/usr/bin/env bash
# Runs every tests/scripts/*.qs through quizrun and checks the expectations
# written in the script itself:
#   # expect-exit: N           quizrun's exit status (default 0)
#   # expect-stderr: TEXT      text standard error must hold
#   # expect-end-unit: N       the virtual unit the run ended at
#   # keys: KEYS               the --keys of the run
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
# The first line of an expectation, if the script has it.
expectation() { sed -n "/^# $1: /{s///p;q}" "$script"; }
scripts=0
for script in "$source_dir"/tests/scripts/*.qs; do
  name="$(basename "$script")"
  run="$work/$name"
  mkdir "$run"
  want_exit="$(expectation expect-exit)"
  want_exit="${want_exit:-0}"
  keys="$(expectation keys)"
  status=0
  "$quizrun" script "$script" --dir "$run" --keys "$keys" --shots "$run" > "$run/stdout" 2> "$run/stderr" || status=$?
  [ "$status" = "$want_exit" ] || note_failure "$name: exit $status, expected $want_exit: $(cat "$run/stderr")"
  while IFS= read -r line; do
    grep -qF -- "$line" "$run/stderr" || note_failure "$name: stderr lacks: $line: $(cat "$run/stderr")"
  done < <(sed -n 's/^# expect-stderr: //p' "$script")
  want_end="$(expectation expect-end-unit)"
  if [ -n "$want_end" ]; then
    got_end="$(tail -1 "$run/stdout")"
    [ "$got_end" = "end_unit $want_end" ] || note_failure "$name: $got_end, expected end_unit $want_end"
  fi
  scripts=$((scripts + 1))
done
finish "$scripts scripts"
