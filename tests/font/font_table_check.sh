#!/usr/bin/env bash
# The committed glyph table is what the font maker writes from the font.
#   font_table_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../lib/check.bash"
cmake --build "$build_dir" --target font_table_check || fail "the glyph table is not what the font maker writes, or the maker did not build (above)"
finish
