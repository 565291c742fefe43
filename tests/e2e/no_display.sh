# Without a display dayquiz says why on one line and exits with status 1.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
require_program dayquiz

cd "$work_dir" || fail "no work directory"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20 "$program" \
  > stdout.log 2> stderr.log || status=$?
[[ "$status" == 1 ]] || fail "exit status $status, expected 1"
lines=$(wc -l < stderr.log)
[[ "$lines" == 1 ]] || fail "$lines lines on standard error, expected 1: $(cat stderr.log)"
grep -q "^dayquiz: cannot open a window: no display" stderr.log ||
  fail "unexpected message: $(cat stderr.log)"
[[ ! -s stdout.log ]] || fail "output on standard output: $(cat stdout.log)"
[[ ! -e TAGE.TXT ]] || fail "TAGE.TXT written without a window"
log "message: $(cat stderr.log)"
finish
