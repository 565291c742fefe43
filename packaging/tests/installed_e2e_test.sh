# An install moved elsewhere as a whole, run from a folder without the
# picture: sumquiz finds bild.dat in the installed data folder beside its
# own folder and runs through its answers, writing its log where it was
# started. With the picture gone from there too, it stops with error 53 and
# a line naming the places searched.
#   bash packaging/tests/installed_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/e2e/helpers.bash"
require_tools Xvfb xdotool import python3 script
require_program sumquiz

DESTDIR= cmake --install "$build_dir" --prefix "$work_dir/installed" > "$work_dir/install.log" 2>&1 ||
  fail "cmake --install: $(tail -n5 "$work_dir/install.log")"
moved="$work_dir/moved"
mv "$work_dir/installed" "$moved"
program="$moved/bin/sumquiz"
start_xvfb

# ---- the picture from the data folder ----
home="$work_dir/home"
mkdir -p "$home"
top_dir=$work_dir
work_dir=$home  # start_program runs the program here
bound=90
start_program "$bound" SDL_AUDIODRIVER=dummy
find_window sumquiz
sleep 1
type_keys J
sleep 1
expect_picture_screen "$top_dir/question1.png"
answer_sumquiz "$bound"
expect_status 0
[[ -f "$home/BOLMAR.TXT" ]] || fail "no BOLMAR.TXT where sumquiz was started"
[[ ! -e "$home/bild.dat" ]] || fail "bild.dat appeared in the start folder"
[[ ! -e "$moved/share/drills/BOLMAR.TXT" ]] || fail "the log went to the data folder"

# ---- no picture anywhere ----
rm "$moved/share/drills/bild.dat"
bare="$top_dir/bare"
mkdir -p "$bare"
# Standard error on a terminal, so the error line goes there alone.
(
  cd "$bare" || exit 1
  status=0
  SDL_AUDIODRIVER=dummy timeout 60 script -qefc "$program" /dev/null > "$top_dir/tty.log" 2>&1 || status=$?
  echo "$status" > "$top_dir/bare.status"
) &
program_pid=$!
find_window sumquiz
sleep 1
type_keys J
reap_program
status=$(cat "$top_dir/bare.status")
[[ "$status" == 1 ]] || fail "status $status without a picture, expected 1: $(cat "$top_dir/tty.log")"
tr -d '\r' < "$top_dir/tty.log" > "$top_dir/tty.txt"
grep -q "^Error 53 at pgm-ctr: [0-9]*$" "$top_dir/tty.txt" || fail "no error line: $(cat "$top_dir/tty.txt")"
expected="The picture file is missing (looked for: $bare/bild.dat, $moved/share/drills/bild.dat). Copy bild.dat into this folder, or run tools/install.sh again (where the drills came as a package, install that package again)."
grep -A1 "^Error 53 at" "$top_dir/tty.txt" | tail -n1 | grep -qxF "$expected" ||
  fail "the line below the error line is not \"$expected\": $(cat "$top_dir/tty.txt")"
log "without a picture: $(tr '\n' ' ' < "$top_dir/tty.txt")"
finish
