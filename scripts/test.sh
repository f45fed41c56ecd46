#!/usr/bin/env bash
# The full test run: installs what is missing, builds the Linux library with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test through
# CTest, then cross-builds and checks the two Windows DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

./scripts/setup.sh

echo "== Linux build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_SANITIZE=ON -DXELO_TESTS=ON >/dev/null
cmake --build build/asan -j "$JOBS"

echo "== Style (clang-format, clang-tidy's function size)"
./scripts/format.sh --check
BUILD=build/asan JOBS="$JOBS" ./scripts/tidy.sh

echo "== Linux tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest -j "$JOBS" --output-on-failure --timeout 900)

# The release build of the package check: warnings are errors in the targets
# that have been cleaned of them (cmake/Warnings.cmake).
export XELO_STRICT_WARNINGS=ON
for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  echo "== $extra"
  "$extra"
done
echo "== all tests passed"
