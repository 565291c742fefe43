#!/usr/bin/env bash
# Each of quizrun's subcommands runs its program: dayquiz and sumquiz show
# their first screen and wait for a key (none given: status 3), and a
# script's load_picture draws sumquiz's picture.
#   quizrun_programs.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
colours() { identify -format %k "$1" 2> /dev/null || true; }

for program in dayquiz sumquiz; do
  mkdir "$work/$program"
  cp "$source_dir/sumquiz/bild.dat" "$work/$program/"
  status=0
  "$quizrun" "$program" --dir "$work/$program" --shots "$work/$program" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 3 ] || note_failure "$program: exit $status, expected 3 (keys ran out): $(cat "$work/err")"
  n="$(colours "$work/$program/shot-001.png")"
  [ "${n:-0}" -gt 1 ] || note_failure "$program: the first screen is blank or missing"
done

printf 'screen_graphics\nload_picture "bild.dat"\nshot picture\nend_program\n' > "$work/picture.qs"
cp "$source_dir/sumquiz/bild.dat" "$work/"
"$quizrun" script "$work/picture.qs" --dir "$work" --shots "$work" > /dev/null 2> "$work/err" ||
  note_failure "load_picture script: exit $?: $(cat "$work/err")"
# The school's left wall, white on black.
[ "$(convert "$work/picture.png" -format '%[hex:p{392,120}]' info: 2> /dev/null)" = FFFFFF ] ||
  note_failure "load_picture drew no picture"

finish
