# The German catalogs against the sources: every message the programs and
# the set-up scripts can say is in po/de.po or po/setup/de.po with a
# translation, and neither holds anything the sources no longer say.
#   bash tests/locale/catalogs_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
for tool in xgettext msgmerge msgattrib msgfmt msguniq; do
  command -v "$tool" > /dev/null || skip "no $tool (Debian package gettext)"
done
work="$build_dir/catalogs_check"
rm -rf "$work"
mkdir -p "$work"
cd "$source_dir"

# check_catalog NAME PO POT: every message of POT has a translation in PO,
# and PO has nothing POT lacks.
check_catalog() {
  local name=$1 po=$2 pot=$3 untranslated
  msgmerge --quiet --no-fuzzy-matching -o "$work/$name.merged.po" "$po" "$pot"
  untranslated=$(msgattrib --no-wrap --untranslated --no-obsolete "$work/$name.merged.po" | grep -c '^msgid "' || true)
  # The header's own empty msgid counts once.
  if ((untranslated > 1)); then
    note_failure "messages without a German translation in $po:"
    msgattrib --no-wrap --untranslated --no-obsolete "$work/$name.merged.po" | grep '^msgid' | grep -v '^msgid ""$' >&2 || true
  fi
  if msgattrib --only-obsolete "$work/$name.merged.po" | grep -q '^#~ msgid'; then
    note_failure "$po holds messages the sources no longer say:"
    msgattrib --no-wrap --only-obsolete "$work/$name.merged.po" | grep '^#~ msgid' >&2 || true
  fi
  msgfmt --check -o "$work/$name.mo" "$po" || note_failure "msgfmt --check finds faults in $po (above)"
}

# The programs: message_id(...) in the explanations' table, translated(...)
# and dgettext(DOMAIN, ...).
sources=(services/*.cpp services/*.h desktop/*.cpp desktop/*.h platform/sdl/*.cpp)
xgettext --from-code=UTF-8 --language=C++ --keyword=message_id --keyword=translated --keyword=dgettext:2 --keyword=say \
  --omit-header -o "$work/drills.pot" "${sources[@]}"
check_catalog drills po/de.po "$work/drills.pot"

# The set-up scripts: their $"..." strings, and the committed catalog they
# read is what po/setup/de.po makes.
scripts=(tools/setup.sh tools/install.sh run.sh test.sh)
for script in "${scripts[@]}"; do bash --dump-po-strings "$script"; done > "$work/setup.raw.pot"
msguniq -o "$work/setup.pot" "$work/setup.raw.pot"
check_catalog setup po/setup/de.po "$work/setup.pot"
cmp -s "$work/setup.mo" po/setup/locale/de/LC_MESSAGES/drills-setup.mo ||
  note_failure "po/setup/locale/de/LC_MESSAGES/drills-setup.mo is not what po/setup/de.po makes;" \
    "run: cmake --build BUILD --target setup-catalog"

finish "po/de.po and po/setup/de.po are complete"
