#!/usr/bin/env bash
# ThreadSanitizer over the concurrency tests and the print service's tests:
# builds build/tsan (cpp-httplib compiled from its header there, so the
# sanitizer sees inside it) and runs the tests whose suite name begins with
# "Concurrency" or "Server" (the page's browser test aside: it needs
# Chromium and exercises nothing the others do not).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_TSAN=ON -DXELO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target test_reliability test_server
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/reliability/tsan.supp"
(cd build/tsan && ctest --output-on-failure --timeout 900 --no-tests=error -R '^Concurrency')
# The service's tests each start their own server and simulators: side by side.
(cd build/tsan && ctest --output-on-failure --timeout 900 --no-tests=error -j "$JOBS" \
   -R '^([A-Za-z]+/)?Server' -E '^ServerPage\.Browser$')
