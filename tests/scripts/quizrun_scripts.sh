#!/usr/bin/env bash
# Runs every tests/scripts/*.qs through quizrun and checks the expectations
# written in the script itself:
#   # expect-exit: N           quizrun's exit status (default 0)
#   # expect-stderr: TEXT      text standard error must hold
#   # expect-end-unit: N       the virtual unit the run ended at
#   # keys: KEYS               the --keys of the run
set -u
build="$1"; source_dir="$2"
quizrun="$build/tools/quizrun"
failed=0; passed=0
for script in "$source_dir"/tests/scripts/*.qs; do
  name="$(basename "$script")"
  work="$(mktemp -d)"
  want_exit="$(sed -n 's/^# expect-exit: //p' "$script" | head -1)"; want_exit="${want_exit:-0}"
  keys="$(sed -n 's/^# keys: //p' "$script" | head -1)"
  "$quizrun" script "$script" --dir "$work" --keys "$keys" --shots "$work" > "$work/stdout" 2> "$work/stderr"
  status=$?
  ok=1
  if [ "$status" != "$want_exit" ]; then echo "$name: exit $status, expected $want_exit"; ok=0; fi
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/stderr" || { echo "$name: stderr lacks: $line"; ok=0; }
  done < <(sed -n 's/^# expect-stderr: //p' "$script")
  want_end="$(sed -n 's/^# expect-end-unit: //p' "$script" | head -1)"
  if [ -n "$want_end" ]; then
    got_end="$(tail -1 "$work/stdout")"
    [ "$got_end" = "end_unit $want_end" ] || { echo "$name: $got_end, expected end_unit $want_end"; ok=0; }
  fi
  if [ "$ok" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); cat "$work/stderr"; fi
  rm -rf "$work"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
