#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz and runs
# each for a bounded time from its committed corpus. FUZZ_SECONDS sets the
# time per target (default 20); FUZZ_TARGETS limits the run to some targets.
# New inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}
OUT=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXELO_SANITIZE=ON -DXELO_FUZZ=ON -DXELO_TESTS=OFF >/dev/null
TARGETS=${FUZZ_TARGETS:-$(cd fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
build=()
for t in $TARGETS; do build+=("${t}_fuzz"); done
cmake --build "$OUT" -j "$JOBS" --target "${build[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$OUT/crashes"
status=0
for t in $TARGETS; do
  work="$OUT/corpus/$t"
  mkdir -p "$work" "fuzz/corpus/$t"
  echo "== fuzz $t (${SECONDS_EACH}s)"
  # The committed corpus is read only; what the run finds goes to $work.
  if ! "$OUT/${t}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$OUT/crashes/${t}-" "$work" "fuzz/corpus/$t" \
       >"$OUT/$t.log" 2>&1; then
    echo "FAILED: fuzz $t (see $OUT/$t.log and $OUT/crashes/)"
    tail -40 "$OUT/$t.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$OUT/$t.log" | sed "s/^/  $t /" || true
done
exit $status
