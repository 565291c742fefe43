#!/usr/bin/env bash
# Each of quizrun's subcommands runs its program: dayquiz and sumquiz show
# their first screen and wait for a key (none given: status 3), and a
# script's load_picture draws sumquiz's picture.
#   quizrun_programs.sh BUILD_DIR SOURCE_DIR
set -u
quizrun="$1/tools/quizrun"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
colours() { identify -format %k "$1" 2> /dev/null; }

for program in dayquiz sumquiz; do
  mkdir "$work/$program"
  cp "$source_dir/sumquiz/bild.dat" "$work/$program/"
  "$quizrun" "$program" --dir "$work/$program" --shots "$work/$program" > /dev/null 2> "$work/err"
  status=$?
  [ "$status" = 3 ] || fail "$program: exit $status, expected 3 (keys ran out): $(cat "$work/err")"
  n="$(colours "$work/$program/shot-001.png")"
  [ "${n:-0}" -gt 1 ] || fail "$program: the first screen is blank or missing"
done

printf 'screen_graphics\nload_picture "bild.dat"\nshot picture\nend_program\n' > "$work/picture.qs"
cp "$source_dir/sumquiz/bild.dat" "$work/"
"$quizrun" script "$work/picture.qs" --dir "$work" --shots "$work" > /dev/null 2> "$work/err" ||
  fail "load_picture script: exit $?: $(cat "$work/err")"
# The school's left wall, white on black.
[ "$(convert "$work/picture.png" -format '%[hex:p{392,120}]' info: 2> /dev/null)" = FFFFFF ] ||
  fail "load_picture drew no picture"

[ "$failed" = 0 ] && echo "quizrun programs: ok"
exit "$failed"
