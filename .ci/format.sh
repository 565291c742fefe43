#!/usr/bin/env bash
# The C++ sources are as clang-format (.clang-format, Debian 12's version 14)
# writes them; a table whose layout carries meaning sits between
# "// clang-format off" and "// clang-format on". Prints what differs and
# fails. `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: all sources as clang-format writes them"
