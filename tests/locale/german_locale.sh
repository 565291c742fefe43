#!/usr/bin/env bash
# Makes the German locale de_DE.UTF-8 for the tests of the German messages,
# in a folder of the build tree (nothing of the system changes), and prints
# that folder: run what is to speak German with LOCPATH set to it and
# LANG=de_DE.UTF-8. Made once; later calls only print it. Exits 77 where it
# cannot be made (no localedef or no locale sources: Debian's locales).
#   bash tests/locale/german_locale.sh BUILD_DIR
set -euo pipefail
folder="$(cd "$1" && pwd)/test-locale"
mkdir -p "$folder"
exec 9> "$folder/.lock"
flock 9
if [[ ! -f "$folder/de_DE.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ]]; then
  if ! command -v localedef > /dev/null || [[ ! -f /usr/share/i18n/locales/de_DE ]]; then
    echo "german_locale: cannot make de_DE.UTF-8: no localedef or no locale sources (Debian package locales)" >&2
    exit 77
  fi
  rm -rf "$folder/de_DE.UTF-8.new"
  localedef -i de_DE -f UTF-8 "$folder/de_DE.UTF-8.new" > "$folder/localedef.log" 2>&1 || {
    # localedef warns about some sources and still writes the locale.
    [[ -f "$folder/de_DE.UTF-8.new/LC_MESSAGES/SYS_LC_MESSAGES" ]] || {
      echo "german_locale: localedef failed: $(tail -n3 "$folder/localedef.log")" >&2
      exit 77
    }
  }
  rm -rf "$folder/de_DE.UTF-8"
  mv "$folder/de_DE.UTF-8.new" "$folder/de_DE.UTF-8"
fi
echo "$folder"
