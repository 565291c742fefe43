# With a window manager on a 1024x768 screen: the full-screen picture fills
# the screen; after Alt+Enter the window, frame and all, lies inside the
# screen and is centred on it; Alt+Enter again fills the screen once more.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb openbox xdotool xwininfo xprop import python3
require_program dayquiz
start_xvfb 1024x768
start_wm

start_program 60 SDL_AUDIODRIVER=dummy
find_program_window dayquiz
sleep 1

# The outer rectangle "x y w h" of the window with its frame.
outer() {
  local x y w h
  x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
  w=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
  h=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
  read -r l r t b < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}

read -r x y w h < <(outer)
log "full screen: $x $y $w $h"
[[ "$x $y $w $h" == "0 0 1024 768" ]] || fail "the full-screen window is $w x $h at $x,$y"
read -r lx ly lw lh < <(lit_box 1024 768)
[[ "$lx $ly $lw $lh" == "0 0 1024 768" ]] || fail "the picture covers $lw x $lh at $lx,$ly, not the screen"

xdotool key --window "$window" alt+Return
sleep 1.5
read -r x y w h < <(outer)
log "window with its frame: $x $y $w $h"
import -window root "$work_dir/window.png"
((x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 768)) ||
  fail "the window ($w x $h at $x,$y) reaches off the 1024x768 screen (see $work_dir/window.png)"
((w > 640 && h > 480)) || fail "the window ($w x $h) is smaller than the picture"
(((1024 - w) / 2 - x <= 1 && x - (1024 - w) / 2 <= 1 && (768 - h) / 2 - y <= 1 && y - (768 - h) / 2 <= 1)) ||
  fail "the window ($w x $h at $x,$y) is not centred"

xdotool key --window "$window" alt+Return
sleep 1.5
read -r x y w h < <(outer)
[[ "$x $y $w $h" == "0 0 1024 768" ]] || fail "back in full screen the window is $w x $h at $x,$y"

kill -TERM "$(program_process)"
expect_end 0
finish
