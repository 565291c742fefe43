#!/usr/bin/env bash
# Redraws the drills' previews (web/previews/dayquiz.png, sumquiz.png), the
# first screen each drill waits on, shown behind the start button before a
# run: dayquiz's first question, sumquiz's intro. The browser test checks
# them against quizrun's first shot.
# Usage: web/make_previews.sh BUILD_DIR   (needs quizrun)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/previews"
for drill in dayquiz sumquiz; do
  rm -f "$work"/shot-*.png
  # The keys run out at the first wait: status 3.
  "$1/tools/quizrun" "$drill" --keys "" --dir "$work" --shots "$work" > /dev/null || [ $? = 3 ]
  cp "$work/shot-001.png" "$here/previews/$drill.png"
done
