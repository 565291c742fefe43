# `cmake --install` into a scratch tree: exactly the files a package holds,
# each where the GNU install dirs put it, and each passing its checker:
# desktop-file-validate, appstreamcli, man --warnings, the icon sizes.
#   bash packaging/tests/install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/lib/check.bash"
work="$build_dir/install_tree_test"
rm -rf "$work"
mkdir -p "$work"

DESTDIR="$work/tree" cmake --install "$build_dir" --prefix /usr > "$work/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.log")"
tree="$work/tree/usr"
id=$(sed -n 's/^DRILLS_APP_ID_PREFIX:STRING=//p' "$build_dir/CMakeCache.txt")

expected=(bin/dayquiz bin/sumquiz lib/drills/drills-send share/drills/bild.dat
  "share/applications/$id.dayquiz.desktop" "share/applications/$id.sumquiz.desktop"
  "share/metainfo/$id.dayquiz.metainfo.xml" "share/metainfo/$id.sumquiz.metainfo.xml"
  share/man/man6/dayquiz.6.gz share/man/man6/sumquiz.6.gz
  share/man/de/man6/dayquiz.6.gz share/man/de/man6/sumquiz.6.gz
  share/doc/drills/changelog.gz share/doc/drills/copyright
  share/locale/de/LC_MESSAGES/drills.mo)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x$size/apps/dayquiz.png" "share/icons/hicolor/${size}x$size/apps/sumquiz.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$tree" && find . -type f -printf '%P\n' | sort) > "$work/files.diff" ||
  note_failure "installed files differ from the expected ones (< expected, > installed):
$(cat "$work/files.diff")"

for file in "$tree"/share/applications/*.desktop; do
  desktop-file-validate "$file" || note_failure "desktop-file-validate $(basename "$file")"
  # The window's class is the entry's id, so a dock shows the drill under it.
  class=$(sed -n 's/^StartupWMClass=//p' "$file")
  [[ "$class" == "$(basename "$file" .desktop)" ]] || note_failure "$(basename "$file"): StartupWMClass is \"$class\""
done
for file in "$tree"/share/metainfo/*.xml; do
  appstreamcli validate --no-net "$file" > "$work/appstream.log" 2>&1 ||
    note_failure "appstreamcli validate $(basename "$file"): $(cat "$work/appstream.log")"
done
# The metainfo files against the menu entries and icons they belong to.
appstreamcli validate-tree --no-net "$work/tree" > "$work/appstream.log" 2>&1 ||
  note_failure "appstreamcli validate-tree: $(cat "$work/appstream.log")"

for page in "$tree"/share/man/man6/*.6.gz "$tree"/share/man/de/man6/*.6.gz; do
  # What man says on standard error is the finding, whatever its status.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null || true)
  [[ -z "$warnings" ]] || note_failure "man --warnings $(basename "$page"): $warnings"
done

# Each icon is a PNG of the size its folder names.
for icon in "$tree"/share/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  actual=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$icon") || actual="unreadable"
  [[ "$actual" == "$size" ]] || note_failure "$icon is $actual, not $size"
done

finish "install tree: ${#expected[@]} files"
