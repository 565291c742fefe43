# The real programs' own messages in the user's language: German under
# LANG=de_DE.UTF-8, English under LANG=C.UTF-8, from the catalog the build
# made. Without a display dayquiz says so; with SDL's dummy screen and
# sound (which plays nothing: no audio device, it says) and a folder where
# TAGE.TXT is a folder, it stops with error 75 and the line below the error
# line names the log. No X server is needed.
#   bash tests/desktop/desktop_messages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/lib/check.bash"
program="$build_dir/dayquiz"
work="$build_dir/desktop_messages"
rm -rf "$work"
mkdir -p "$work"
[[ -x "$program" ]] || skip "no $program (an SDL-free build)"
command -v script > /dev/null || skip "no script (Debian package bsdutils)"
locales=$(bash "$source_dir/tests/locale/german_locale.sh" "$build_dir" 2> "$work/locale.log") ||
  skip "no German locale: $(cat "$work/locale.log")"

# as_user LANG COMMAND...: the command as a user whose language is LANG.
as_user() {
  local user_lang=$1
  shift
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$user_lang" LOCPATH="$locales" XDG_DATA_HOME="$work/data" "$@"
}

declare -A no_display=(
  [de_DE.UTF-8]="dayquiz: Es lässt sich kein Fenster öffnen: Kein Bildschirm (DISPLAY ist nicht gesetzt)"
  [C.UTF-8]="dayquiz: cannot open a window: no display (DISPLAY is not set)"
)
declare -A refused=(
  [de_DE.UTF-8]="Der Zugriff auf $work/TAGE.TXT wird verweigert. Ist der Ordner schreibgeschützt"
  [C.UTF-8]="Access to $work/TAGE.TXT is refused. Is the folder write-protected"
)
declare -A no_audio=(
  [de_DE.UTF-8]="dayquiz: Kein Audiogerät; es geht ohne Ton weiter. Die Tonbibliothek meldet (auf Englisch): "
  [C.UTF-8]="dayquiz: no audio device; running without sound (the sound library says: "
)
mkdir "$work/TAGE.TXT"
for lang in de_DE.UTF-8 C.UTF-8; do
  status=0
  (cd "$work" && as_user "$lang" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20 "$program") \
    > "$work/stdout.log" 2> "$work/stderr.log" || status=$?
  [[ "$status" == 1 ]] || note_failure "[$lang] no display: status $status"
  [[ "$(cat "$work/stderr.log")" == "${no_display[$lang]}" ]] ||
    note_failure "[$lang] no display: $(cat "$work/stderr.log")"

  # Standard error on a terminal, so no error box waits for a key.
  status=0
  (cd "$work" && as_user "$lang" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 20 \
    script -qefc "$program" /dev/null) > "$work/tty.log" 2>&1 || status=$?
  tr -d '\r' < "$work/tty.log" > "$work/tty.txt"
  [[ "$status" == 1 ]] || note_failure "[$lang] error 75: status $status: $(cat "$work/tty.txt")"
  grep -A1 "^Error 75 at pgm-ctr: [0-9]*$" "$work/tty.txt" | tail -n1 | grep -qF "${refused[$lang]}" ||
    note_failure "[$lang] error 75: the line below the error line: $(cat "$work/tty.txt")"
  grep -qF "${no_audio[$lang]}" "$work/tty.txt" || note_failure "[$lang] no audio: $(cat "$work/tty.txt")"
  log "[$lang] $(grep -A1 '^Error 75' "$work/tty.txt" | tr '\n' ' ')"
done
finish "German and English as the locale says"
