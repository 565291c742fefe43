#!/usr/bin/env bash
# The committed glyph table is what the font maker writes from the font.
#   font_table_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake --build "$1" --target font_table_check
