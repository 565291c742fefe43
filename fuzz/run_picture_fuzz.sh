#!/usr/bin/env bash
# Builds the picture-loader fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS seconds from a few seed
# files and the committed picture. Exits non-zero when the fuzzer finds a
# crash, a wrong screen, a leak or a hang.
#   fuzz/run_picture_fuzz.sh SECONDS [WORKDIR]
set -eu
seconds="${1:?usage: run_picture_fuzz.sh SECONDS [WORKDIR]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${2:-$(mktemp -d /tmp/picture_fuzz.XXXXXX)}"
mkdir -p "$work/obj" "$work/corpus" "$work/seeds" "$work/artifacts"
cxx="${CXX_FUZZ:-clang++}"
# fuzz/compat first: std::source_location for a clang without it.
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/fuzz/compat" -I"$root")

sources=("$root"/services/*.cpp "$root"/platform/virtual/*.cpp "$root"/platform/square_wave.cpp
         "$root"/sumquiz/picture.cpp "$root"/fuzz/picture_fuzz.cpp)
rm -f "$work"/obj/*.o
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c \
  'exec "$0" "${@:3}" -c "$2" -o "$1/obj/$(basename "$(dirname "$2")")_$(basename "$2").o"' \
  "$cxx" "$work" {} "${flags[@]}"
"$cxx" "${flags[@]}" "$work"/obj/*.o -o "$work/picture_fuzz"

# Seeds: the real picture, an empty file, the magic byte alone, a header cut
# short, one pixel row at an offset, and data running past the window.
cp "$root/sumquiz/bild.dat" "$work/seeds/picture"
: > "$work/seeds/empty"
printf '\375' > "$work/seeds/magic"
printf '\375\000\240\120' > "$work/seeds/cut_header"
{ printf '\375\000\240\002\037\120\000'; head -c 80 /dev/urandom; } > "$work/seeds/one_row"
{ printf '\375\000\240\360\377\000\001'; head -c 300 /dev/urandom; } > "$work/seeds/past_window"

echo "picture_fuzz: running ${seconds}s in $work"
"$work/picture_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
