#!/usr/bin/env bash
# The wrong-answer log through the quizrun binary: one wrong answer then
# all right, byte for byte; ESC after two wrong answers; a read-only log;
# and the log commands of a script.
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
quizrun="$build_dir/tools/quizrun"
make_scratch_dir
chmod 755 "$work"

line() { printf '%s\r\n' "$1"; }
rule() { local i; for ((i = 0; i < 80; i++)); do printf "$1"; done; printf '\r\n'; }
header() {
  rule '\xcd'; line ""; line "$1"
  local i; for ((i = 0; i < $2; i++)); do line ""; done
  rule '\xc4'; line ""
  printf 'NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GEL\x99ST:\r\n'
  rule '\xc4'; line ""
}
friday() { printf 'Der Tag nach dem Freitag hei\xe1t...\r\n'; }

# One wrong answer, then all nine right: 18 lines, 654 bytes.
mkdir "$work/example"
"$quizrun" dayquiz --dir "$work/example" --keys "3753124465xx" > /dev/null 2>&1 || note_failure "example run: exit $?"
{
  header Pirolan 1; friday
  line ""; rule '\xc4'; line "   FALSCHE ANTWORTEN:  1"; line "  RICHTIGE ANTWORTEN:  9"
  rule '\xc4'; line ""; rule '\xcd'; line ""
} > "$work/example.want"
[ "$(stat -c %s "$work/example/TAGE.TXT")" = 654 ] || note_failure "TAGE.TXT is not 654 bytes"
cmp "$work/example/TAGE.TXT" "$work/example.want" || note_failure "TAGE.TXT differs from the expected log"

# ESC after two wrong answers: the header and two lines, no footer.
mkdir "$work/escape"
"$quizrun" dayquiz --dir "$work/escape" --keys "33{ESC}x" > /dev/null 2>&1 || note_failure "escape run: exit $?"
{ header Pirolan 1; friday; friday; } > "$work/escape.want"
cmp "$work/escape/TAGE.TXT" "$work/escape.want" || note_failure "TAGE.TXT after ESC"

# A read-only log: error 75, exit status 1, the log as it was. Root writes
# to read-only files, so as root the run is made as nobody.
mkdir "$work/readonly"
chmod 755 "$work/readonly"
printf 'alt\r\n' > "$work/readonly/TAGE.TXT"
chmod 444 "$work/readonly/TAGE.TXT"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
"${as_user[@]}" "$quizrun" dayquiz --dir "$work/readonly" --keys "3753124465xx" > /dev/null 2> "$work/readonly.err" ||
  status=$?
[ "$status" = 1 ] || note_failure "read-only log: exit $status, expected 1"
grep -q '^Error 75 at pgm-ctr: ' "$work/readonly.err" || note_failure "read-only log: no error 75 ($(cat "$work/readonly.err"))"
[ "$(cat "$work/readonly/TAGE.TXT")" = $'alt\r' ] || note_failure "read-only log was changed"

# The log commands of a script, on sumquiz's log.
mkdir "$work/script"
cat > "$work/script.qs" <<'EOF'
log "bolmar.txt"
write_header "RECHEN-ÜBUNG - 'BOLMAR'" 2
append_line "Wie groß ist Lena?"
log "BOLMAR.txt"
write_footer 1 9
end_program
EOF
"$quizrun" script "$work/script.qs" --dir "$work/script" > /dev/null 2>&1 || note_failure "script run: exit $?"
{
  header "$(printf "RECHEN-\x9aBUNG - 'BOLMAR'")" 2; printf 'Wie gro\xe1 ist Lena?\r\n'
  line ""; rule '\xc4'; line "   FALSCHE ANTWORTEN:  1"; line "  RICHTIGE ANTWORTEN:  9"
  rule '\xc4'; line ""; rule '\xcd'; line ""
} > "$work/script.want"
[ "$(ls "$work/script")" = BOLMAR.TXT ] || note_failure "script: files $(ls "$work/script")"
cmp "$work/script/BOLMAR.TXT" "$work/script.want" || note_failure "BOLMAR.TXT from the script"
# The header is 333 bytes: the appended line starts right after them.
[ "$(tail -c +334 "$work/script/BOLMAR.TXT" | head -c 18)" = "$(printf 'Wie gro\xe1 ist Lena?')" ] ||
  note_failure "BOLMAR.TXT: the header is not 333 bytes"

finish
