#!/usr/bin/env bash
# The demo: installs what is missing, builds the driver, the register
# simulator and the command-line host (release build), starts the simulator
# on a pseudo-terminal, runs a short session through the host (start-up,
# status, a sale, a non-fiscal slip with a QR code, an X report), then shows
# the simulator's paper tape and the interesting part of the driver's log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/release
DEMO=$ROOT/build/demo

./scripts/setup.sh

echo "== building (release) in build/release"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXELO_SANITIZE=OFF -DXELO_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target XeloViki xelo-sim xelo-host

rm -rf "$DEMO"
mkdir -p "$DEMO/logs"
LINK=$DEMO/ttyREG
TAPE=$DEMO/tape.txt

echo "== starting the register simulator"
"$BUILD/xelo-sim" --link "$LINK" --tape "$TAPE" </dev/null >"$DEMO/sim.out" 2>"$DEMO/sim.err" &
SIM_PID=$!
stop_sim() {
  if kill -0 "$SIM_PID" 2>/dev/null; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
for _ in $(seq 1 100); do
  [ -s "$DEMO/sim.out" ] && [ -L "$LINK" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "the simulator did not start:" >&2
    cat "$DEMO/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
echo "register on $(head -n 1 "$DEMO/sim.out"), link $LINK"

echo "== the session (examples/demo/session.txt) through build/release/xelo-host"
set +e
"$BUILD/xelo-host" --lib "$BUILD/libXeloViki.so" --port "$LINK" --log-dir "$DEMO/logs" --log-level 4 \
  --batch --script examples/demo/session.txt
RC=$?
set -e
stop_sim
trap - EXIT

echo
echo "== the simulator's paper tape ($TAPE)"
cat "$TAPE"

LOG=$(ls -t "$DEMO"/logs/*.log 2>/dev/null | head -n 1 || true)
# Log lines cut to the terminal's width by characters, not bytes.
trim() { python3 -c 'import sys
for l in sys.stdin.buffer: print(l.decode("utf-8", "replace").rstrip("\r\n")[:150])'; }
if [ -n "$LOG" ]; then
  # Skip the copy of the start-up block at the top of the file.
  body() { tr -d '\r' <"$LOG" | sed -n '/copy of init block leave/,$p'; }
  echo
  echo "== the driver's log ($LOG): each call, its result, the warnings"
  body | grep -a -E "call Xelo|exit Xelo|\[WRN\]|ShowCashDialog" | trim || true
  echo
  echo "== the sale's register commands and answers, from the same log (hex dumps left out)"
  # The first FiscalDocument call: its SER lines with their field lines,
  # without the document text logged at the call.
  body | awk '
    /call Xelo.FiscalDocument/ { inside = 1; skip = 1; next }
    !inside { next }
    /exit Xelo.FiscalDocument/ { exit }
    /^[0-9][0-9][0-9][0-9]\./ { skip = 0; ser = ($0 ~ /\[SER\]/) }
    skip || !ser { next }
    /^ => / { next }
    { sub(/ => [0-9A-F ]+$/, ""); print }' | head -n 120 | trim || true
fi

echo
if [ "$RC" = 0 ]; then
  echo "== demo finished: every call returned 0 (Ok)"
else
  echo "== demo finished: the host exited with $RC (see above)"
fi
exit "$RC"
