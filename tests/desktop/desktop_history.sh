# The history of logs as the real dayquiz keeps it (on SDL's dummy screen,
# no X server): after each run a copy of the same bytes as TAGE.TXT in
# $XDG_DATA_HOME/drills, a second run of the minute beside the first; a
# copy that cannot be kept is one line on standard error and changes
# neither the exit status nor anything else. Each run is ended by SIGTERM
# at its first question, as a shutdown ends it.
#   bash tests/desktop/desktop_history.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/lib/check.bash"
program="$build_dir/dayquiz"
[[ -x "$program" ]] || skip "no $program (an SDL-free build)"
work="$build_dir/desktop_history"
rm -rf "$work"
mkdir -p "$work/run"
history="$work/data/drills"

# run_to_question DATA_HOME: dayquiz in $work/run until its log has the
# header, then SIGTERM; leaves its status in $status, its standard error in
# err.log.
run_to_question() {
  (cd "$work/run" && exec env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 XDG_DATA_HOME="$1" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$program") > "$work/out.log" 2> "$work/err.log" &
  local pid=$! i
  for ((i = 0; i < 200; i++)); do
    [[ -f "$work/run/TAGE.TXT" && $(stat -c %s "$work/run/TAGE.TXT") == 315 ]] && break
    [[ -s "$work/err.log" ]] && grep -q '^Error ' "$work/err.log" && break
    sleep 0.05
  done
  sleep 0.2
  kill -TERM "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
}
copies() { find "$history" -name 'TAGE-*.TXT' 2> /dev/null | sort; }
# What the run said besides that SDL's dummy audio driver plays nothing.
said() { grep -v 'no audio device' "$work/err.log" || true; }

run_to_question "$work/data"
[[ "$status" == 0 ]] || fail "first run: status $status: $(cat "$work/err.log")"
[[ -z "$(said)" ]] || note_failure "first run said: $(said)"
mapfile -t kept < <(copies)
((${#kept[@]} == 1)) || fail "after one run: ${#kept[@]} copies"
[[ "$(basename "${kept[0]}")" =~ ^TAGE-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.TXT$ ]] ||
  note_failure "the copy's name: $(basename "${kept[0]}")"
cmp -s "${kept[0]}" "$work/run/TAGE.TXT" || note_failure "the copy is not the log's bytes"
[[ "$(stat -c %a "$history")" == 700 ]] || note_failure "the history folder is $(stat -c %a "$history")"

run_to_question "$work/data"
mapfile -t kept < <(copies)
((${#kept[@]} == 2)) || fail "after two runs: ${#kept[@]} copies"
for copy in "${kept[@]}"; do cmp -s "$copy" "$work/run/TAGE.TXT" || note_failure "$(basename "$copy") differs"; done

# A history folder that cannot be made: the run ends as ever, one line says so.
echo "eine Datei" > "$work/file"
run_to_question "$work/file"
[[ "$status" == 0 ]] || note_failure "with no history: status $status"
[[ "$(said)" == "dayquiz: no copy of the log TAGE.TXT was kept in $work/file/drills: "* &&
  $(said | wc -l) == 1 ]] || note_failure "with no history it said: $(said)"

# The log is a link to /dev/full: error 61, and no copy of a device.
rm "$work/run/TAGE.TXT"
ln -s /dev/full "$work/run/TAGE.TXT"
run_to_question "$work/data"
[[ "$status" == 1 ]] || note_failure "a full disk: status $status"
grep -q '^Error 61 at pgm-ctr: ' "$work/err.log" || note_failure "no error 61: $(cat "$work/err.log")"
grep -qx "dayquiz: no copy of the log TAGE.TXT was kept in $history: it is not an ordinary file" "$work/err.log" ||
  note_failure "no line about the copy: $(cat "$work/err.log")"
mapfile -t kept < <(copies)
((${#kept[@]} == 2)) || note_failure "a copy of /dev/full was made"
finish "history: one copy a run, the same bytes"
