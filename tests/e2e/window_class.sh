# Each drill's window has its menu entry's id as its class (WM_CLASS, name
# and class alike): the id the build gave the desktop file, which its
# StartupWMClass names, so a dock shows the running drill under its entry.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb xdotool xprop
start_xvfb 1024x768
cp "$source_dir/sumquiz/bild.dat" "$work_dir/bild.dat"

for name in dayquiz sumquiz; do
  require_program "$name"
  id=$(desktop_id "$name")
  entry="$build_dir/packaging/$id.desktop"
  grep -qx "StartupWMClass=$id" "$entry" || note_failure "$entry does not say StartupWMClass=$id"
  rm -f "$work_dir/status"
  start_program 30 SDL_AUDIODRIVER=dummy
  find_window "$name"
  class=$(xprop -id "$window" WM_CLASS)
  log "$name: $class"
  [[ "$class" == "WM_CLASS(STRING) = \"$id\", \"$id\"" ]] || note_failure "the window of $name has $class, not $id"
  kill -TERM "$(program_process)"
  expect_end 0
done
finish
