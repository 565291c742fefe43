# The German catalog against the sources: every message the programs can
# say is in po/de.po with a translation, and po/de.po holds nothing the
# sources no longer say. Messages are marked in the sources by
# message_id(...) (the explanations' table), translated(...) and
# dgettext(DOMAIN, ...).
#   bash tests/locale/catalogs_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work="$build_dir/catalogs_check"
rm -rf "$work"
mkdir -p "$work"
for tool in xgettext msgmerge msgattrib msgfmt; do
  command -v "$tool" > /dev/null || { echo "catalogs_check: no $tool (Debian package gettext)" >&2; exit 77; }
done
cd "$source_dir"
sources=(services/*.cpp services/*.h desktop/*.cpp desktop/*.h platform/sdl/*.cpp)
xgettext --from-code=UTF-8 --language=C++ --keyword=message_id --keyword=translated --keyword=dgettext:2 \
  --omit-header -o "$work/drills.pot" "${sources[@]}"
msgmerge --quiet --no-fuzzy-matching -o "$work/merged.po" po/de.po "$work/drills.pot"
status=0
untranslated=$(msgattrib --no-wrap --untranslated --no-obsolete "$work/merged.po" | grep -c '^msgid "' || true)
# The header's own empty msgid counts once.
if ((untranslated > 1)); then
  echo "catalogs_check: messages without a German translation in po/de.po:" >&2
  msgattrib --no-wrap --untranslated --no-obsolete "$work/merged.po" | grep '^msgid' | grep -v '^msgid ""$' >&2 || true
  status=1
fi
if msgattrib --only-obsolete "$work/merged.po" | grep -q '^#~ msgid'; then
  echo "catalogs_check: po/de.po holds messages the sources no longer say:" >&2
  msgattrib --no-wrap --only-obsolete "$work/merged.po" | grep '^#~ msgid' >&2
  status=1
fi
msgfmt --check -o /dev/null po/de.po
((status == 0)) && echo "catalogs_check: po/de.po is complete"
exit "$status"
