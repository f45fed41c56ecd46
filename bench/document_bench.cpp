// Host document cost: a 1000-item receipt loaded through the document model
// and read the way the receipt flow reads it (every item's values, taxes and
// discounts, the payments), against the floor under any reader of it through
// the XML layer: the parse, a plain walk to the same values and the same
// conversions. The ratio to pugixml's bare parse is shown beside it.
#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "common/uXml.h"
#include "fpCommon/document/ufpFiscalDocument.h"

namespace {

std::string ReceiptText(int items) {
  std::string s;
  s.reserve(static_cast<size_t>(items) * 600 + 2048);
  s += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FiscalDocument DocType=\"Receipt\">\n<Header>\n"
       "  <Operator Id=\"12\" Code=\"12\" Name=\"Кассир Иванова А.С.\" TaxPayerIdNum=\"500100732259\"/>\n"
       "  <Restaurant Code=\"1\" Name=\"Магазин на Садовой\"/>\n  <Station Id=\"3\" Code=\"3\" Name=\"Касса 3\"/>\n"
       "</Header>\n<Receipt TaxType=\"0\" DocNumber=\"10452\" Guid=\"{0B1E9C47-3A55-4D52-9D0F-6C3C2B8D1E01}\">\n"
       "<Items>\n";
  int64_t total = 0;
  char buf[1024];
  for (int i = 1; i <= items; ++i) {
    const bench::TBenchItem it = bench::BenchItem(i);
    total += it.Value;
    std::snprintf(
        buf, sizeof buf,
        "\n  <Taxes><Tax TaxRateIndex=\"%d\" RateValue=\"2000\" RateName=\"НДС 20%%\" TaxValue=\"%lld\"/></Taxes>\n"
        "  <Barcodes><Barcode Value=\"46%011d\" Multiplier=\"1\"/></Barcodes>\n"
        "  <DiscInfos><DiscInfo Name=\"Скидка по карте\" Value=\"-%d\"/></DiscInfos>\n"
        "</Item>\n",
        i % 2, static_cast<long long>(it.Value / 6), i, i % 50);
    s += bench::BenchItemTag(i, it, 1 + i % 4) + buf;
  }
  std::snprintf(
      buf, sizeof buf,
      "</Items>\n<Payments>\n"
      "  <Payment Id=\"1\" TypeIndex=\"0\" Name=\"Наличные\" Value=\"10000\"/>\n"
      "  <Payment Id=\"2\" TypeIndex=\"1\" Name=\"Банковская карта\" Value=\"%lld\" CardNum=\"4276********1234\"/>\n"
      "</Payments>\n</Receipt>\n</FiscalDocument>\n",
      static_cast<long long>(total - 10000));
  s += buf;
  return s;
}

// Loads the document and reads what printing the receipt reads; returns a
// checksum so nothing is optimised away.
int64_t LoadAndRead(const std::string& text) {
  std::string error;
  TFiscalDocument doc(text.c_str(), error);
  if (!error.empty() || !doc.Root()) return -1;
  const TFiscalDocument_Tag& root = *doc.Root();
  int64_t sum = root.DocType(kRequired).AsDocType();
  sum += static_cast<int64_t>(root.Header(kOptional).Operator(kOptional).Name(kOptional).AsString().size());
  const TReceipt_Tag& receipt = root.Receipt(kRequired);
  sum += receipt.TaxType(kOptional, "0").AsTaxType();
  for (const TItem_Tag& item : receipt.Items()) {
    sum += static_cast<int64_t>(item.Name(kRequired).AsString().size() + item.Code(kOptional).AsString().size());
    sum += item.Quantity(kRequired).AsInteger() + item.PriceToPay(kRequired).AsInteger() +
           item.Value(kRequired).AsInteger();
    sum += item.Department(kOptional, "1").AsInteger();
    sum += item.ItemKind(kOptional, "1").AsInteger() + item.PaymentKind(kOptional, "4").AsInteger();
    for (const TTax_Tag& tax : item.Taxes()) sum += tax.TaxRateIndex(kRequired).AsInteger();
    for (const TDiscInfo_Tag& d : item.DiscInfos())
      sum += d.Value(kRequired).AsInteger() + static_cast<int64_t>(d.Name(kOptional).AsString().size());
    for (const TDiscount_Tag& d : item.Discounts()) sum += d.Value(kRequired).AsInteger();
  }
  for (const TPayment_Tag& p : receipt.Payments())
    sum += p.TypeIndex(kRequired).AsInteger() + p.Value(kRequired).AsInteger();
  return sum;
}

// The floors under any reader of this document through the XML layer: the
// parse, then the same values found with plain child and attribute
// look-ups, left as found (`Convert` false) or turned into what a reader
// needs (`Convert` true: the two texts copied into strings, the rest read
// as integers), with no element or attribute objects. Shown beside the
// figure, to tell what the document model adds from what walking the
// parsed tree and converting its values cost by themselves.
template <bool Convert>
int64_t ParseAndWalk(const std::string& text) {
  xml::TXmlDoc d;
  if (!d.Parse(text).empty()) return -1;
  int64_t sum = 0;
  auto number = [](const char* v) -> int64_t {
    if (!v) return 0;
    if constexpr (Convert) {
      int64_t n = 0;
      std::from_chars(v, v + std::strlen(v), n);
      return n;
    } else {
      return v[0];
    }
  };
  auto textSize = [](const char* v) -> int64_t {
    if (!v) return 0;
    if constexpr (Convert) return static_cast<int64_t>(std::string(v).size());
    return v[0];
  };
  const xml::TXmlNode receipt = d.Root().Child("Receipt");
  for (xml::TXmlNode it = receipt.Child("Items").Child("Item"); it; it = it.NextSibling("Item")) {
    sum += textSize(it.AttrValue("Name")) + textSize(it.AttrValue("Code"));
    for (const char* a : {"Quantity", "PriceToPay", "Value", "Department", "ItemKind", "PaymentKind"})
      sum += number(it.AttrValue(a));
    for (xml::TXmlNode t = it.Child("Taxes").Child("Tax"); t; t = t.NextSibling("Tax"))
      sum += number(t.AttrValue("TaxRateIndex"));
    for (xml::TXmlNode t = it.Child("DiscInfos").Child("DiscInfo"); t; t = t.NextSibling("DiscInfo"))
      sum += number(t.AttrValue("Value")) + textSize(t.AttrValue("Name"));
    for (xml::TXmlNode t = it.Child("Discounts").Child("Discount"); t; t = t.NextSibling("Discount"))
      sum += number(t.AttrValue("Value"));
  }
  for (xml::TXmlNode p = receipt.Child("Payments").Child("Payment"); p; p = p.NextSibling("Payment"))
    sum += number(p.AttrValue("TypeIndex")) + number(p.AttrValue("Value"));
  return sum;
}

int64_t BareParse(const std::string& text) {
  pugi::xml_document d;
  const pugi::xml_parse_result r = d.load_buffer(text.data(), text.size());
  return r ? static_cast<int64_t>(r.offset) + 1 : -1;
}

void BM_Fig4_DocumentVsFloor(benchmark::State& state) {
  const std::string text = ReceiptText(1000);
  constexpr int kRounds = 41;
  // Ours, pugixml's parse, and the two floors (plain walk; walk and convert).
  std::vector<double> times[4];
  std::vector<double> overFloor;
  int64_t check = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // Rotating order, so a cache warmed by one side helps every side.
      double t[4] = {};
      for (int k = 0; k < 4; ++k) {
        const int side = (k + r) % 4;
        const double t0 = bench::ThreadCpuNow();
        check += side == 0   ? LoadAndRead(text)
                 : side == 1 ? BareParse(text)
                 : side == 2 ? ParseAndWalk<false>(text)
                             : ParseAndWalk<true>(text);
        t[side] = bench::ThreadCpuNow() - t0;
        times[side].push_back(t[side]);
      }
      overFloor.push_back(t[0] / t[3]);
    }
  }
  benchmark::DoNotOptimize(check);
  if (LoadAndRead(text) < 0) state.SkipWithError("the document did not load");
  const double a = bench::Median(times[0]), b = bench::Median(times[1]);
  state.counters["xelo_ms"] = a * 1e3;
  state.counters["pugixml_ms"] = b * 1e3;
  state.counters["floor_ms"] = bench::Median(times[3]) * 1e3;
  state.counters["pugixml_ratio"] = a / b;
  state.counters["walk_ratio"] = bench::Median(times[2]) / b;
  state.counters["walk_convert_ratio"] = bench::Median(times[3]) / b;
  state.counters["bytes"] = static_cast<double>(text.size());
  // Each round's own ratio: both sides ran back to back in it.
  bench::ReportFigure(state, bench::Median(overFloor), 1.15);
}
BENCHMARK(BM_Fig4_DocumentVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain timings of each side, for profiling.
void BM_DocumentLoadAndRead(benchmark::State& state) {
  const std::string text = ReceiptText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LoadAndRead(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DocumentLoadAndRead)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PugixmlBareParse(benchmark::State& state) {
  const std::string text = ReceiptText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BareParse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PugixmlBareParse)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
