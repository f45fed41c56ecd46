#!/usr/bin/env bash
# The long fuzz run: each target (fuzz/*_fuzz.cpp) for FUZZ_RUNS executions
# (default 10,000,000) or FUZZ_SECONDS seconds (default 3600), whichever ends
# first, one target after the other; then what each run found is merged into
# the committed corpus fuzz/corpus/<target>/ (-merge=1 keeps only inputs
# that reach code the corpus does not, smallest first; hit counts are not
# told apart, which keeps the corpus a few hundred inputs), so the short runs
# of scripts/test-fuzz.sh start from it. Commit the corpus afterwards.
#   scripts/fuzz-long.sh
#   FUZZ_SECONDS=420 FUZZ_TARGETS="link doc" scripts/fuzz-long.sh
# FUZZ_MAX_LEN caps the inputs tried and kept (default 16384 bytes): the
# corpus stays small and the documents the driver meets are shorter.
# Crashes go to build/fuzz/crashes/; the executions and findings of every
# target are printed as a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${FUZZ_RUNS:-10000000}
SECONDS_EACH=${FUZZ_SECONDS:-3600}
MAX_LEN=${FUZZ_MAX_LEN:-16384}
. scripts/fuzz-build.sh
status=0
table=()
for t in $TARGETS; do
  work="$OUT/corpus/$t"
  kept="fuzz/corpus/$t"
  log="$OUT/$t.long.log"
  mkdir -p "$work" "$kept"
  before=$(ls "$kept" | wc -l)
  echo "== fuzz $t: $RUNS executions or ${SECONDS_EACH}s"
  result=ok
  # The committed corpus is read only here; new inputs go to $work.
  if ! "$OUT/${t}_fuzz" -runs="$RUNS" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 \
       -max_len="$MAX_LEN" -print_final_stats=1 -artifact_prefix="$OUT/crashes/${t}-" "$work" "$kept" \
       >"$log" 2>&1; then
    result="FAILED (see $log and $OUT/crashes/)"
    tail -40 "$log"
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  # Inputs of the run that reach new features go into the committed corpus.
  "$OUT/${t}_fuzz" -merge=1 -use_counters=0 -max_len="$MAX_LEN" -timeout=30 -rss_limit_mb=2048 "$kept" "$work" \
    >"$OUT/$t.merge.log" 2>&1 || { result="$result; merge failed (see $OUT/$t.merge.log)"; status=1; }
  after=$(ls "$kept" | wc -l)
  table+=("$(printf '%-8s %12s %8s %8s %8s  %s' "$t" "${execs:-?}" "${secs:-?}" "$before" "$after" "$result")")
done
echo
printf '%-8s %12s %8s %8s %8s  %s\n' target executions seconds corpus "+merged" result
printf '%s\n' "${table[@]}"
du -sh fuzz/corpus
exit $status
