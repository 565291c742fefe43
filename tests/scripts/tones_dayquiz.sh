#!/usr/bin/env bash
# quizrun's tones file of a whole dayquiz run, one wrong answer ("3") and
# the nine right ones: the wrong tune twice, entry by entry, 21 click sweeps
# of 15 tones for each right answer, the success tune three times back to
# back, and the four closing beeps. Usage: tones_dayquiz.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
make_scratch_dir
"$build_dir/tools/quizrun" dayquiz --dir "$work" --keys "3753124465xx" --tones "$work/t.tsv" > "$work/out" ||
  fail "quizrun failed: $(cat "$work/out")"
awk -F'\t' '
function fail(msg) { print "tones_dayquiz: " msg; bad = 1 }
NR == 1 { if ($0 != "start_unit\tdivisor\tsound_units\tsilent_units") fail("header: " $0); next }
$3 == 3 && $4 == 0 { clicks++; if (!first_click) first_click = n; next }
{ n++; start[n] = $1; div[n] = $2; snd[n] = $3; sil[n] = $4 }
END {
  # T150L64MSO4BGEC<AFL16D: 7 and 7 units, the D 29 and 29.
  split("602 753 903 1129 1355 1694 2008", wrong, " ")
  for (t = 0; t < 2; t++) for (i = 1; i <= 7; i++) {
    k = 7 * t + i; u = i < 7 ? 7 : 29
    if (div[k] != wrong[i] || snd[k] != u || sil[k] != u) fail("wrong tune " t + 1 " note " i ": " div[k] " " snd[k] " " sil[k])
    if (start[k] != start[7 * t + 1] + 14 * (i - 1)) fail("wrong tune " t + 1 " note " i " starts at " start[k])
  }
  # The first returns 103 units in; pause(0.1) ends two tick boundaries
  # later (unit 192); the idle player begins the second at the next unit.
  if (start[1] != 33) fail("first wrong tune at " start[1] ", expected 33 (one unit after the first tick boundary)")
  if (start[8] - start[1] != 160) fail("second wrong tune " start[8] - start[1] " units after the first, expected 160")
  if (first_click < 14) fail("clicks before the second wrong tune")
  if (clicks != 9 * 21 * 15) fail(clicks " click tones, expected " 9 * 21 * 15)

  # O4T255L64MLB-BB-BAGAG.>EGG>EGG three times, without a break.
  split("638 602 638 602 677 753 677 753 451 376 376 225 188 188", good, " ")
  for (t = 0; t < 3; t++) for (i = 1; i <= 14; i++) {
    k = 14 + 14 * t + i
    if (div[k] != good[i] || snd[k] != (i == 8 ? 12 : 8) || sil[k] != 0) fail("success tune " t + 1 " note " i ": " div[k] " " snd[k] " " sil[k])
    if (k > 15 && start[k] != start[k - 1] + snd[k - 1]) fail("success tune " t + 1 " note " i ": a gap before it")
  }

  # tone(1000, 3) three times a second apart (18 ticks), then tone(1000, 7).
  if (n != 14 + 42 + 4) fail(n " tunes and beeps, expected 60")
  for (i = 1; i <= 4; i++) {
    k = 56 + i
    if (div[k] != 1193 || snd[k] != (i < 4 ? 96 : 224) || sil[k] != 0) fail("beep " i ": " div[k] " " snd[k] " " sil[k])
    if (i > 2 && start[k] - start[k - 1] != 576) fail("beep " i " " start[k] - start[k - 1] " units after the one before")
  }
  if (bad) exit 1
  print "tones_dayquiz: 14 wrong-tune notes, " clicks " clicks, 42 success-tune notes, 4 beeps: ok"
}' "$work/t.tsv" || fail "the tones file is not the run's (above)"
finish
