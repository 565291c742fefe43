# How a shell test checks and reports; every one sources this first, after
# `set -euo pipefail`. A test runs as `bash SCRIPT BUILD_DIR SOURCE_DIR`
# and ends in one of three ways:
#   fail MESSAGE          it fails here, at once (status 1);
#   note_failure MESSAGE  it will fail, but first goes on to check the rest,
#     finish [SUMMARY]    and at the end fails if anything was noted (status
#                         1), else passes (status 0);
#   skip REASON           this machine cannot run it (status 77, which ctest
#                         counts as skipped); in CI (CI=true) it must run, so
#                         there it fails instead.
# A command that fails unguarded also fails the test: the report names it.
# Sourced, not run (ctest runs only *.sh).

build_dir=$(cd "${1:?usage: bash SCRIPT BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: bash SCRIPT BUILD_DIR SOURCE_DIR}" && pwd)
test_name=$(basename "$0" .sh)

log() { echo "[$test_name] $*"; }

# Set once the test has said how it ends, so that the exit does not report
# a stray failing command on top.
detail_ended=0
detail_failures=0

fail() {
  detail_ended=1
  echo "[$test_name] FAIL: $*" >&2
  exit 1
}

note_failure() {
  detail_failures=$((detail_failures + 1))
  echo "[$test_name] FAIL: $*" >&2
}

finish() {
  ((detail_failures == 0)) || fail "failed checks: $detail_failures"
  detail_ended=1
  log "PASS${1:+: $1}"
  exit 0
}

skip() {
  [[ "${CI:-}" == true ]] && fail "cannot run here, and CI must run it: $*"
  detail_ended=1
  log "SKIP: $*"
  exit 77
}

# Functions to call at the end however the test ends, the last added first:
# the processes a test starts, the folders it makes. Tests add theirs here
# instead of setting a trap on EXIT of their own.
detail_at_exit=()
at_exit() { detail_at_exit=("$1" "${detail_at_exit[@]}"); }

# Ends the background process PID, if any, and waits for it: quiet where it
# has ended already.
#   stop_process [PID]
stop_process() {
  [[ -n "${1:-}" ]] || return 0
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
}

# A fresh temporary folder in `work`, removed at the end.
make_scratch_dir() {
  work=$(mktemp -d)
  at_exit detail_remove_scratch_dir
}
detail_remove_scratch_dir() { rm -rf "$work"; }

# Where a command that nobody guarded failed; errtrace carries the record
# into functions. Only the top-level shell acts on it, at its exit.
detail_failed_at=
if [[ $- == *e* ]]; then
  set -E
  trap 'detail_failed_at="a failing command: ${BASH_SOURCE[0]}:$LINENO: $BASH_COMMAND (status $?)"' ERR
fi

detail_exit() {
  local status=$? handler
  # The clean-up runs to its end whatever fails in it.
  set +e
  trap - ERR
  if ((status != 0 && status != 77 && !detail_ended)); then
    echo "[$test_name] FAIL: stopped by ${detail_failed_at:-the error above (status $status)}" >&2
  fi
  for handler in "${detail_at_exit[@]}"; do
    "$handler"
  done
  exit "$status"
}
trap detail_exit EXIT
