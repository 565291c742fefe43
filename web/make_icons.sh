#!/usr/bin/env bash
# Redraws the web app's icons (web/icons/icon-192.png, icon-512.png) from
# dayquiz's own first screen: three of its weekday boxes on the grey panel.
# Usage: web/make_icons.sh BUILD_DIR   (needs quizrun and ImageMagick)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The keys run out at the first question: status 3.
"$1/tools/quizrun" dayquiz --keys "" --dir "$work" --shots "$work" > /dev/null || [ $? = 3 ]
for size in 192 512; do
  convert "$work/shot-001.png" -crop 152x152+457+90 +repage -filter point -resize "${size}x${size}" \
    -strip -define png:color-type=2 "$here/icons/icon-$size.png"
done
