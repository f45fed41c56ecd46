#!/bin/sh
# Builds the benchmarks (Release) and runs them all, then prints one table:
# each figure's measured ratio beside its goal. Every ratio is taken inside
# one run with both sides interleaved, so the machine's load falls on both.
#   scripts/bench.sh            everything
#   scripts/bench.sh receipt    only the programs whose name contains "receipt"
set -eu
cd "$(dirname "$0")/.."
BUILD=build/bench
FILTER="${1:-}"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXELO_BENCH=ON -DXELO_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

OUT=$(mktemp -d "${TMPDIR:-/tmp}/xelo-bench-XXXXXX")
trap 'rm -rf "$OUT"' EXIT

# The per-operation benchmarks: plain timings, shown as they are.
for prog in log_bench link_bench; do
  case "$prog" in *"$FILTER"*) ;; *) continue ;; esac
  echo "== $prog"
  "$BUILD/bench/$prog" --benchmark_min_time=0.2
done

# The figures: one JSON report per program, each in a process of its own.
for prog in log_spdlog_bench document_bench archive_bench receipt_bench memory_bench server_bench json_bench; do
  case "$prog" in *"$FILTER"*) ;; *) continue ;; esac
  echo "== $prog"
  "$BUILD/bench/$prog" --benchmark_filter='BM_Fig' --benchmark_out="$OUT/$prog.json" \
    --benchmark_out_format=json || echo "$prog failed" >&2
done

python3 - "$OUT" <<'PY'
import glob, json, sys
names = {
    "BM_Fig1_WireEfficiency/57600": "1 (wall + request line time) / ideal line time, 57600 baud (best round)",
    "BM_Fig1_WireEfficiency/115200": "1 (wall + request line time) / ideal line time, 115200 baud (best round)",
    "BM_Fig2_DriverCpu/3": "2 driver CPU / ideal line time, log level 3",
    "BM_Fig2_DriverCpu/5": "2 driver CPU / ideal line time, log level 5",
    "BM_Fig3_LogLatency": "3 log line latency / spdlog async (median)",
    "BM_Fig3_WriterThroughput": "3 log writer throughput / spdlog async",
    "BM_Fig4_DocumentVsFloor": "4 1000-item document load+read / parse+walk+convert floor",
    "BM_Fig5_ArchiveVsGzip": "5 zip of 100 MiB log / gzip -6 (CPU)",
    "BM_Fig6_ParallelRegisters": "6 64 registers in parallel / one alone (median of paired rounds)",
    "BM_Fig7_MemoryPerInstance": "7 resident KiB per started instance, 64 instances",
    "BM_Fig8_InitLineTime": "8 XeloInit (wall + request line time) / ideal line time, 57600 baud (best round)",
    "BM_FigS1_ClientWaitPerSale": "S1 (10-item sale via POST ?wait= - via the exports) / via the exports, 57600 baud",
    "BM_FigS1a_ServerOverheadPerReceipt": "S1a server overhead per receipt / ideal wire time, 57600 baud",
    "BM_FigS2_SixteenRegistersThroughOneServer": "S2 16 registers through one server / one alone",
    "BM_FigS2b_SixtyFourRegistersThroughOneServer": "S2b 64 registers through one server / one alone",
    "BM_FigS4_ApiAtAMillionTasks": "S4 API latency at 1,000,000 stored tasks / empty store (worst median or p99)",
    "BM_FigS3_ApiRate": "S3 API tasks per second, register answering at once",
    "BM_FigJ1_JsonMappingVsWire": "J1 mapping a 100-item JSON sale (CPU, median) / its ideal wire time, 57600 baud",
}
# Counters shown for reference beside a figure, with no goal of their own.
references = {
    "BM_Fig4_DocumentVsFloor": [("pugixml_ratio", "4 1000-item document load+read / pugixml bare parse")],
    "BM_FigS1_ClientWaitPerSale": [("exports_ms", "S1 the sale via the exports alone, ms (median)"),
                                   ("server_ms", "S1 the sale via POST ?wait=, ms (median)")],
    "BM_FigS4_ApiAtAMillionTasks": [
        (c + "_" + m, "S4 " + c.replace("_", " ") + " " + m.replace("_", " "))
        for c in ("post", "newest", "newest_done", "newest_before", "newest_queued", "newest_register")
        for m in ("median_ratio", "p99_ratio")],
}
rows = []
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    try:
        data = json.load(open(path))
    except ValueError:
        continue
    for b in data.get("benchmarks", []):
        key = b["name"].split("/iterations")[0].replace("/real_time", "")
        if key not in names:
            continue
        if b.get("error_occurred"):
            rows.append((names[key], "error: " + b.get("error_message", ""), "", "no"))
            continue
        sign = ">=" if b.get("higher_is_better") else "<="
        rows.append((names[key], "%.4g" % b["ratio"], "%s %g" % (sign, b["goal"]), "yes" if b["met"] else "no"))
        for counter, label in references.get(key, []):
            if counter in b:
                rows.append((label, "%.4g" % b[counter], "reference", "-"))
rows.sort()
w = max([len(r[0]) for r in rows] + [6])
print()
print("%-*s  %-12s  %-9s  %s" % (w, "figure", "measured", "goal", "met"))
for r in rows:
    print("%-*s  %-12s  %-9s  %s" % (w, r[0], r[1], r[2], r[3]))
PY
