#!/usr/bin/env bash
# libFuzzer runs of the two parsers of outside input (fuzz/, built with
# clang under ASan and UBSan): each target SECONDS seconds from its seeds.
# Fails when a target finds a crash, a leak, undefined behaviour or a hang;
# the input that did it is left in BUILD_DIR/fuzz-runs/TARGET/artifacts.
# A runaway fill spends its whole work budget before error 201, some
# seconds under the sanitizers, so a hang is a run past 30 s.
#   bash .ci/fuzz.sh SECONDS [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: .ci/fuzz.sh SECONDS [BUILD_DIR]}"
build="${2:-$here/build-fuzz}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DDRILLS_FUZZ=ON -DDRILLS_SDL=OFF -DDRILLS_TESTS=OFF -DDRILLS_BENCH=OFF > /dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target draw_fuzz picture_fuzz

# run TARGET SEEDS [OPTION...]: new inputs go to the target's own corpus.
run() {
  local target=$1 seeds=$2
  shift 2
  local work="$build/fuzz-runs/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "$target: ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
}

run draw_fuzz "$here/fuzz/corpus/draw"
# The shipped picture is a seed too.
mkdir -p "$build/fuzz-runs/picture_fuzz/corpus"
cp "$here/sumquiz/bild.dat" "$build/fuzz-runs/picture_fuzz/corpus/bild.dat"
run picture_fuzz "$here/fuzz/corpus/picture" -max_len=70000
