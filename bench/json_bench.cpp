// The JSON form of a document: mapping a 100-item JSON sale into the
// driver's XML ÷ the ideal wire time of that sale at 57600 baud (the bytes
// the register and the driver exchanged to print it, at 10 bits a byte).
// The mapping runs in the service and the host before anything is queued,
// so it must cost next to nothing beside the line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/BenchUtil.h"
#include "bench/ReceiptRig.h"
#include "hostkit/hkJsonDocument.h"

namespace {

constexpr int kBaud = 57600;

std::string Decimal(int64_t units, int decimals) {
  const int64_t scale = decimals == 2 ? 100 : 1000;
  char buf[40];
  std::snprintf(buf, sizeof buf, decimals == 2 ? "%lld.%02lld" : "%lld.%03lld", static_cast<long long>(units / scale),
                static_cast<long long>(units % scale));
  return buf;
}

nlohmann::json JsonSale(int items) {
  nlohmann::json doc = {{"type", "sale"}, {"operator", {{"name", "Кассир Иванова А.С."}}}, {"taxation", "osn"}};
  int64_t total = 0;
  for (int i = 1; i <= items; ++i) {
    const bench::TBenchItem it = bench::BenchItem(i);
    char code[32];
    std::snprintf(code, sizeof code, "46%011d", i);
    doc["items"].push_back({{"name", "Товар номер " + std::to_string(i) + ", упаковка 0,5 л"},
                            {"code", code},
                            {"quantity", Decimal(it.Quantity, 3)},
                            {"price", Decimal(it.Price, 2)},
                            {"vat", i % 2 ? "vat20" : "vat10"},
                            {"department", 1 + i % 4}});
    total += it.Value;
  }
  doc["payments"] = {{{"kind", "cash"}, {"amount", Decimal(total, 2)}, {"name", "Наличные"}}};
  return doc;
}

void BM_FigJ1_JsonMappingVsWire(benchmark::State& state) {
  const nlohmann::json doc = JsonSale(100);
  const auto mapped = hostkit::MapJsonDocument(hostkit::TJsonKind::Fiscal, doc);
  if (!mapped.Problem.empty()) return state.SkipWithError(mapped.Problem.c_str());
  // The sale's own bytes on the line: printed once by the register.
  bench::TScratchDir dir;
  bench::TReceiptRig rig(131, 0, 3, dir.Path());
  if (!rig.Ok()) return state.SkipWithError(rig.Error().c_str());
  const sim::TLineStats before = rig.Sim().Stats();
  if (!rig.Print(mapped.Xml)) return state.SkipWithError(rig.Error().c_str());
  const int64_t bytes = bench::LineBytes(rig.Sim().Stats()) - bench::LineBytes(before);
  const double wire = bench::WireSeconds(bytes, kBaud);
  std::vector<double> times;
  for (auto _ : state) {
    const double t0 = bench::ThreadCpuNow();
    auto out = hostkit::MapJsonDocument(hostkit::TJsonKind::Fiscal, doc);
    times.push_back(bench::ThreadCpuNow() - t0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["line_bytes"] = static_cast<double>(bytes);
  state.counters["wire_ms"] = wire * 1e3;
  state.counters["map_us"] = bench::Median(times) * 1e6;
  state.counters["xml_bytes"] = static_cast<double>(mapped.Xml.size());
  bench::ReportFigure(state, bench::Median(times) / wire, 0.01);
}
BENCHMARK(BM_FigJ1_JsonMappingVsWire)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
