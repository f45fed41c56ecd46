#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz and runs
# each for a bounded time from its committed corpus. FUZZ_SECONDS sets the
# time per target (default 20); FUZZ_TARGETS limits the run to some targets.
# New inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-20}
. scripts/fuzz-build.sh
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
