#!/usr/bin/env bash
# quizrun script: text and numeric variables reached from draw strings, the
# picture they leave, and a bad draw string reported at its script line.
#   draw_script.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
make_scratch_dir

cat > "$work/draw.qs" <<'SCRIPT'
screen_graphics
clear_screen
var box "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30f1 r142 c15 d28 l142 c8 u28"
draw "bm460,101 x" box
num side 20
var square "c4 r=" side
draw "bm10,10 x" square
draw "d20 l20 u20 bm15,15 p2,4"
shot drawn
draw "bm1,1 r5 q"
end_program
SCRIPT

status=0
"$build_dir/tools/quizrun" script "$work/draw.qs" --dir "$work" --shots "$work" > "$work/stdout" 2> "$work/stderr" ||
  status=$?
[ "$status" = 1 ] || note_failure "exit $status, expected 1"
grep -qF "Error 5 at pgm-ctr: 10" "$work/stderr" || note_failure "stderr lacks the error line: $(cat "$work/stderr")"

# Colour of a pixel of the shot, as RRGGBB.
pixel() { convert "$work/drawn.png" -format "%[hex:p{$1,$2}]" info:; }
expect() {
  local got
  got="$(pixel "$1" "$2")" || true
  [ "$got" = "$3" ] || note_failure "pixel ($1, $2) is $got, expected $3"
}
expect 460 101 FFFFFF   # outer rim, white top
expect 606 120 555555   # outer rim, dark grey right
expect 462 120 555555   # sunken inner rim, dark grey left
expect 604 120 FFFFFF   # sunken inner rim, white right
expect 500 120 000000   # inside not filled
expect 10 10 AA0000     # square outline in red, 20 from the numeric variable
expect 30 30 AA0000
expect 20 20 00AA00     # filled green
expect 31 20 000000
finish
