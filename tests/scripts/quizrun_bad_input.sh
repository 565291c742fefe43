#!/usr/bin/env bash
# quizrun refuses bad input with status 2 and a clear message before the
# run starts: a command line that does not parse, key names that are not
# exact, shot names that are paths.
#   quizrun_bad_input.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
printf 'read_keys 1\nend_program\n' > "$work/one_key.qs"

# The command line: --help is status 0, anything it does not take status 2.
while IFS='|' read -r want_status want_err args; do
  read -ra argv <<< "$args"
  status=0
  "$quizrun" "${argv[@]}" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = "$want_status" ] || note_failure "quizrun $args: exit $status, expected $want_status"
  [ -z "$want_err" ] || grep -qF -- "$want_err" "$work/err" || note_failure "quizrun $args: stderr: $(cat "$work/err")"
done <<TABLE
0||--help
0||script --help
2|A subcommand is required|
2|subcommand|bogus
2|FILE is required|script
2|Directory does not exist|dayquiz --dir $work/none
2|--type-ahead|script $work/one_key.qs --type-ahead
2|No such file|script $work/none.qs
TABLE

# Key names: exact tokens only. keys, expected status, text on stderr.
while IFS='|' read -r keys want_status want_err; do
  status=0
  "$quizrun" script "$work/one_key.qs" --dir "$work" --keys "$keys" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = "$want_status" ] || note_failure "--keys '$keys': exit $status, expected $want_status"
  [ -z "$want_err" ] || grep -qF -- "$want_err" "$work/err" || note_failure "--keys '$keys': stderr: $(cat "$work/err")"
done <<'TABLE'
{F1}|0|
{F10}|0|
{F12}|0|
{F01}|2|unknown key {F01}
{F0}|2|unknown key {F0}
{F13}|2|unknown key {F13}
{F1 }|2|unknown key {F1 }
{f1}|2|unknown key {f1}
{ESC|2|unclosed {
{esc}|2|unknown key {esc}
TABLE

# Shot names: plain names in the shots folder, never a path out of it.
mkdir "$work/shots"
while IFS='|' read -r name want_status; do
  printf 'screen_graphics\nshot %s\nend_program\n' "$name" > "$work/shot.qs"
  status=0
  "$quizrun" script "$work/shot.qs" --dir "$work" --shots "$work/shots" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = "$want_status" ] || note_failure "shot '$name': exit $status, expected $want_status ($(cat "$work/err"))"
  if [ "$want_status" = 0 ]; then
    [ -f "$work/shots/$name.png" ] || note_failure "shot '$name': no $name.png in the shots folder"
  else
    grep -qF "line 2: shot $name: a name is letters, digits" "$work/err" || note_failure "shot '$name': stderr: $(cat "$work/err")"
  fi
done <<'TABLE'
step-1_a.b|0
../x|2
sub/x|2
/tmp/x|2
..|2
.hidden|2
a\b|2
TABLE
[ -z "$(find "$work" -name '*.png' -not -path "$work/shots/*")" ] || note_failure "a PNG was written outside the shots folder"
[ "$(ls "$work/shots")" = step-1_a.b.png ] || note_failure "shots folder holds: $(ls "$work/shots")"

finish
