# SIGTERM, SIGHUP and another client destroying the window all end dayquiz
# through its normal stop: status 0, every wrong answer given in the log.
set -euo pipefail
source "$(dirname "$0")/helpers.bash"
source "$(dirname "$0")/window_helpers.bash"
require_tools Xvfb xdotool import python3
require_program dayquiz
start_xvfb 1024x768

for how in TERM HUP destroy; do
  rm -f "$work_dir/status" "$work_dir/TAGE.TXT"
  start_program 60 SDL_AUDIODRIVER=dummy
  find_program_window dayquiz
  sleep 0.5
  # Two wrong answers to question 1, then the stop during the second's tune.
  xdotool key --window "$window" 1
  sleep 1.5
  xdotool key --window "$window" 2
  sleep 1.5
  log "stop by $how"
  if [[ "$how" == destroy ]]; then
    xdotool windowclose "$window"
  else
    kill -"$how" "$(program_process)"
  fi
  expect_end 0
  lines=$(grep -ac "^Der Tag nach dem Freitag hei" "$work_dir/TAGE.TXT" || true)
  [[ "$lines" == 2 ]] || fail "after the stop by $how the log holds $lines wrong answers, not 2"
done
finish
