# On a bare X server (no window manager, as in a kiosk) the full-screen
# picture fills the screen and is centred: sharp bilinear to the whole of a
# 1024x768 screen, 2x in the 1280x960 middle of a 1920x1080 one.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb xdotool import python3
require_program dayquiz

for case in "1024x768 0 0 1024 768" "1920x1080 320 60 1280 960"; do
  read -r size want <<< "$case"
  want=${case#* }
  start_xvfb "$size"
  rm -f "$work_dir/status"
  start_program 60 SDL_AUDIODRIVER=dummy
  find_program_window dayquiz
  sleep 1
  import -window root "$work_dir/screen-$size.png"
  # The question screen's light grey background reaches every edge of the
  # picture, so the lit pixels are the picture's rectangle.
  got=$(lit_box "${size%x*}" "${size#*x}")
  log "$size: picture at $got"
  [[ "$got" == "$want" ]] || fail "on $size the picture is at $got, not $want (see $work_dir/screen-$size.png)"
  kill -TERM "$(program_process)"
  expect_end 0
  stop_screen
done
finish
