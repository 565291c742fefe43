# SIGTERM and SIGINT end quizrun at once in the middle of a long draw, not
# when the draw is done: the script draws for minutes without a wait or a
# present (each line one f = 0 fill of about a second, past 23 islands).
#   bash tests/scripts/quizrun_long_draw.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
work="$build_dir/quizrun_long_draw"
rm -rf "$work"
mkdir -p "$work"

# 1 while the process runs (a zombie has ended), else 0.
running() {
  local state=
  { read -r _ _ state _ < "/proc/$1/stat"; } 2> /dev/null || true
  [[ -n "$state" && "$state" != Z ]] && echo 1 || echo 0
}

islands=23
fill="bm0,0 p7,15 c15"
for ((k = 0; k < islands; k++)); do fill+=" bm320,$((480 - 2 * islands + 2 * k)) r0"; done
fill+=" bm0,$((480 - 2 * islands - 2)) p0,15"
{
  echo screen_graphics
  for ((i = 0; i < 200; i++)); do echo "draw \"$fill\""; done
} > "$work/long.qs"

for signal in TERM INT; do
  env --default-signal=INT "$quizrun" script "$work/long.qs" --tones "$work/long.tsv" > "$work/out" 2> "$work/err" &
  pid=$!
  sleep 1.5  # inside the second fill
  sent=$(date +%s%N)
  kill "-$signal" "$pid"
  # Bounds a quizrun that would draw on for minutes; no measure of speed.
  for ((i = 0; i < 200 && $(running "$pid"); i++)); do sleep 0.1; done
  kill -KILL "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  took=$((($(date +%s%N) - sent) / 1000000))
  want=$((128 + $(kill -l "$signal")))
  [[ "$status" == "$want" ]] || fail "SIG$signal: exit $status after $took ms, expected $want (137: not ended by it)"
  grep -qF "quizrun: stopped by SIG$signal" "$work/err" || fail "SIG$signal: $(cat "$work/err")"
  [[ "$(head -n1 "$work/long.tsv")" == start_unit* ]] || fail "SIG$signal: the tones file is not whole"
  log "SIG$signal: quizrun ended $took ms after it"
done
finish "both signals end it at once"
