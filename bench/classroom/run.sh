#!/usr/bin/env bash
# The class server's benchmarks (classroom_bench.cpp): the real classroom
# program on an SQLite file in a temporary folder and on a PostgreSQL of its
# own (started as the class server's tests start it, fsync on), driven over
# 127.0.0.1 by 200 devices, each with its own token from a real join and a
# keep-alive connection. Prints, per back-end and side by side in turns:
# uploads per second with median and 99th-percentile latency (all devices
# sending one run at once, and sending runs back to back), the class page's
# server time (30 children with 200 runs each), a fresh upload behind 100
# slow and behind 300 silent connections, the peak RSS under a header flood,
# the web app's files from 16 and 200 connections beside Debian's nginx
# serving the same folder, and RSS and CPU at rest (/proc, over 10 s) after
# each.
#   bench/classroom/run.sh BUILD_DIR [OPTION...]
# BUILD_DIR is configured with DRILLS_CLASSROOM, DRILLS_TESTS and
# DRILLS_BENCH (as ./test.sh does); the options go to classroom_bench, whose
# --help lists them (--db-connections 8,32 compares pool sizes, --compare
# LABEL=PROGRAM another build, e.g. one of an older commit).
set -euo pipefail
usage="usage: bench/classroom/run.sh BUILD_DIR [OPTION...]"
build=$(cd "${1:?$usage}" && pwd)
shift
if ! cmake --build "$build" --target classroom classroom_bench > "$build/classroom-bench-build.log" 2>&1; then
  tail -n 20 "$build/classroom-bench-build.log" >&2
  echo "run.sh: cannot build classroom_bench in $build (configured with -DDRILLS_CLASSROOM=ON -DDRILLS_TESTS=ON" \
    "-DDRILLS_BENCH=ON?)" >&2
  exit 2
fi
exec "$build/bench/classroom/classroom_bench" --benchmark_counters_tabular=true "$@"
