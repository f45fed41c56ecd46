#!/usr/bin/env bash
# ThreadSanitizer over the concurrency tests: builds build/tsan and runs the
# tests whose suite name begins with "Concurrency".
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_TSAN=ON -DXELO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target test_reliability
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/reliability/tsan.supp"
(cd build/tsan && ctest --output-on-failure --timeout 900 --no-tests=error -R '^Concurrency')
