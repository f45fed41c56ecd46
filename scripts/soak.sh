#!/usr/bin/env bash
# The long fault soak: many receipts against the simulator, each with none,
# one or two faults drawn at random (the test command runs the short
# version). Builds test_reliability with the sanitizers and runs the soak.
#   scripts/soak.sh                 10000 receipts
#   scripts/soak.sh 2000            2000 receipts
#   XELO_SOAK_SECONDS=3600 scripts/soak.sh 100000   whichever ends first
#   XELO_SOAK_RANDOM=1234 scripts/soak.sh           replay a run
# BUILD picks the build folder (default build/asan). The summary table
# (receipts, faults by kind, lost, doubled, misreported) is printed at the end
# and kept with the whole output in $BUILD/soak.log.
set -euo pipefail
cd "$(dirname "$0")/.."
RECEIPTS=${1:-${XELO_SOAK_RECEIPTS:-10000}}
BUILD=${BUILD:-build/asan}
JOBS=${JOBS:-2}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_SANITIZE=ON -DXELO_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target test_reliability

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export XELO_SOAK_RECEIPTS=$RECEIPTS
LOG=$BUILD/soak.log
echo "== soak: $RECEIPTS receipts${XELO_SOAK_SECONDS:+ or ${XELO_SOAK_SECONDS}s}, log $LOG"
status=0
"$BUILD/tests/test_reliability" --gtest_filter='FaultSoak.*' >"$LOG" 2>&1 || status=$?
# Progress lines and the failures, then the table.
grep -E '^soak: [0-9]+ receipts, [0-9]+ s$' "$LOG" | tail -1 || true
grep -E 'Failure|receipt [0-9]+ \(randomStart' "$LOG" | head -40 || true
sed -n '/^soak: .* faults injected$/,/^soak took/p' "$LOG"
if [ "$status" -ne 0 ]; then
  echo "FAILED: soak (see $LOG)"
fi
exit "$status"
