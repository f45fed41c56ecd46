#!/usr/bin/env bash
# Runs the commands of the docs as a newcomer types them: every block marked
# `<!-- docs-run ... -->` in docs/server.md, docs/host.md and the README, from
# the repository's folder (the folder those docs name), against simulators.
# A marker may say `with-sim` (the block needs the simulator the README
# starts at /tmp/ttyREG) and `expect: TEXT` (the block's output holds TEXT).
# The programs come from the README's release build in build/release, made
# here when missing; build/release is also first on PATH, for the commands
# written as the installed programs (`xelo-host ...`).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/release
BLOCK_SECONDS=${XELO_DOCS_BLOCK_SECONDS:-120}
OUT=$ROOT/build/docs-run
rm -rf "$OUT"
mkdir -p "$OUT"

if ss -ltn 2>/dev/null | grep -q ':8470 '; then
  echo "test-docs: port 8470 is taken; the docs' server listens there" >&2
  exit 1
fi

echo "== release build in build/release (the README's)"
# Configured as the demo does when missing; a build/release of the user's keeps its options.
[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXELO_SANITIZE=OFF -DXELO_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target XeloViki xelo-sim xelo-host xelo-server

# The marked blocks, one file each, with the marker's words beside it.
python3 - "$OUT" docs/server.md docs/host.md README.md <<'PY'
import re, sys
out, docs = sys.argv[1], sys.argv[2:]
n = 0
for doc in docs:
    lines = open(doc, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"\s*<!-- docs-run(.*?)-->\s*$", lines[i])
        i += 1
        if not m:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        block = []
        if i < len(lines) and lines[i].startswith("```"):
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i]); i += 1
            i += 1
        else:
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:]); i += 1
        if not any(l.strip() for l in block):
            sys.exit("%s:%d: a docs-run marker with no block after it" % (doc, i))
        n += 1
        name = "%02d" % n
        open("%s/%s.sh" % (out, name), "w").write("\n".join(block).strip() + "\n")
        open("%s/%s.what" % (out, name), "w").write("%s:%d\n%s\n" % (doc, i, m.group(1).strip()))
if n == 0:
    sys.exit("no docs-run blocks found")
PY

SIM_PID=
stop_sim() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=
}
trap stop_sim EXIT
# The simulator of the README's "After the demo", for the blocks that use it.
start_sim() {
  [ -n "$SIM_PID" ] && return 0
  rm -f /tmp/ttyREG
  "$BUILD/xelo-sim" --link /tmp/ttyREG --tape "$OUT/ttyREG.tape" </dev/null >"$OUT/sim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 100); do [ -L /tmp/ttyREG ] && return 0; sleep 0.1; done
  echo "test-docs: the simulator did not start" >&2
  cat "$OUT/sim.out" >&2
  return 1
}

failed=0
count=0
for block in "$OUT"/*.sh; do
  what=${block%.sh}.what
  where=$(head -n 1 "$what")
  words=$(tail -n 1 "$what")
  count=$((count + 1))
  if [[ $words == *with-sim* ]]; then start_sim; else stop_sim; fi
  # What an earlier run of a doc left (its task store, tapes) is not this run's.
  rm -f /tmp/xelo-server-example.db* /tmp/xelo-till-1.tape /tmp/xelo-till-2.tape
  log=${block%.sh}.log
  set +e
  # Each block in a shell of its own whose background jobs (simulators, a
  # server) are ended with it.
  PATH="$BUILD:$PATH" timeout -k 5 "$BLOCK_SECONDS" bash -c '
    set -euo pipefail
    trap '\''pids=$(jobs -p); [ -z "$pids" ] || kill $pids 2>/dev/null; wait 2>/dev/null || true'\'' EXIT
    source "$1"' docs-block "$block" >"$log" 2>&1 </dev/null
  rc=$?
  set -e
  expect=""
  [[ $words == *expect:* ]] && expect=${words#*expect: }
  if [ $rc -ne 0 ]; then
    echo "FAIL $where (exit $rc):"; sed 's/^/    /' "$block"; echo "  output:"; tail -n 30 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  elif [ -n "$expect" ] && ! grep -qF -- "$expect" "$log"; then
    echo "FAIL $where: the output lacks \"$expect\":"; tail -n 30 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  else
    echo "ok   $where"
  fi
done
stop_sim
echo "docs: $((count - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
