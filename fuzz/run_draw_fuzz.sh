#!/usr/bin/env bash
# Builds the draw-string fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS seconds from the seed
# corpus. Exits non-zero when the fuzzer finds a crash, a leak or a hang.
#   fuzz/run_draw_fuzz.sh SECONDS [WORKDIR]
set -eu
seconds="${1:?usage: run_draw_fuzz.sh SECONDS [WORKDIR]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${2:-$(mktemp -d /tmp/draw_fuzz.XXXXXX)}"
mkdir -p "$work/obj" "$work/corpus" "$work/artifacts"
cxx="${CXX_FUZZ:-clang++}"
# fuzz/compat first: std::source_location for a clang without it.
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/fuzz/compat" -I"$root")

sources=("$root"/services/*.cpp "$root"/platform/virtual/*.cpp "$root"/platform/square_wave.cpp
         "$root"/fuzz/draw_fuzz.cpp)
# Compile in parallel: the sanitized build of the font table alone takes a while.
rm -f "$work"/obj/*.o
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c \
  'exec "$0" "${@:3}" -c "$2" -o "$1/obj/$(basename "$(dirname "$2")")_$(basename "$2").o"' \
  "$cxx" "$work" {} "${flags[@]}"
"$cxx" "${flags[@]}" "$work"/obj/*.o -o "$work/draw_fuzz"

echo "draw_fuzz: running ${seconds}s in $work"
"$work/draw_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/fuzz/corpus/draw"
