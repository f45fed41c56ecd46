/*
 * Loads one input as a fiscal document, an unfiscal one and a programming one, then walks each
 * resulting tree through its typed readers. Attributes are converted only when read and lists are
 * built when first looked at, so the walk, not the loading, is what reaches that code. The values
 * are discarded. Reads are split into small guarded groups, so a bad value ends its own group and
 * the walk goes on.
 */
#pragma once
// Host document loaders and readers: any input loads as the three documents
// without a crash, and reading every value either yields it or raises
// EXmlTagError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpProgramFR.h"
#include "fpCommon/document/ufpUnfiscal.h"

namespace xfuzz {
namespace docs {

// Swallows only EXmlTagError; an exception of another type passes through to the caller and so
// still shows as a failure.
template <class F>
inline void Guarded(F&& f) {
  try {
    f();
  } catch (const EXmlTagError&) {
  }
}

inline void ReadUnfiscal(const TUnfiscal_Tag* u) {
  // Embedded blocks are optional and arrive as null when absent, so callers pass the pointer on
  // unchecked.
  if (!u) return;
  Guarded([&] { u->PrintsBefore(); });
  for (const TUnfChild_Tag& c : u->Children()) {
    Guarded([&] {
      // The static_casts check nothing at run time: each case must name the class that goes with
      // its Kind().
      switch (c.Kind()) {
        case ukTextLine: static_cast<const TunfTextLine_Tag&>(c).Text(kRequired).AsString(); break;
        case ukTextPart: static_cast<const TunfTextPart_Tag&>(c).Text(kRequired).AsString(); break;
        case ukRawBlock: static_cast<const TunfRawBlock_Tag&>(c).RawData(); break;
        case ukBarCode: {
          const auto& b = static_cast<const TunfBarCode_Tag&>(c);
          // These four reads share one guard, so a Type that raises skips the other three for this
          // child.
          b.Type(kOptional, "EAN-13").AsBarCodeType();
          b.TextPosition(kOptional, "Bottom").AsBarCodeTextPos();
          b.Width(kOptional, "2").AsInteger();
          b.Height(kOptional, "100").AsInteger();
          break;
        }
        case ukPass: static_cast<const TunfPass_Tag&>(c).Lines(kOptional, "1").AsInteger(); break;
        case ukWait: static_cast<const TunfWait_Tag&>(c).MSecs(kOptional, "0").AsInteger(); break;
        default: c.TagText(); break;
      }
    });
  }
}

inline void ReadFiscal(const TFiscalDocument_Tag& root) {
  Guarded([&] { root.DocType(kRequired).AsDocType(); });
  Guarded([&] { root.Header(kOptional).Operator(kOptional).Name(kRequired).AsString(); });
  Guarded([&] { root.Header(kOptional).CustomProperties(kOptional).FindCustomProp(kCustomPropElectronic); });
  ReadUnfiscal(root.Header(kOptional).Unfiscal());
  Guarded([&] { root.Report(kOptional).ReportType(kRequired).AsReportType(); });
  Guarded([&] { root.Payment(kOptional).Value(kRequired).AsInteger(); });
  for (const uint16_t tag : {uint16_t{1054}, uint16_t{1178}, uint16_t{1031}})
    Guarded([&] { root.FFD(kOptional).GetTLV(tag, kOptional, "0").AsDateTime(); });
  // Stays outside a guard because an optional child yields a default element instead of raising.
  const TReceipt_Tag& r = root.Receipt(kOptional);
  Guarded([&] { r.TaxType(kOptional, "0").AsTaxType(); });
  for (const TItem_Tag& item : r.Items()) {
    Guarded([&] { item.Quantity(kRequired).AsInteger(); });
    Guarded([&] { item.PriceToPay(kOptional, "").AsInteger(); });
    if (item.MarkingData()) Guarded([&] { item.MarkingData()->Value(kRequired).AsBase64(); });
    ReadUnfiscal(item.Unfiscal());
    for (const TDiscInfo_Tag& d : item.DiscInfos()) Guarded([&] { d.Name(kRequired).AsWideString(); });
    for (const TTax_Tag& t : item.Taxes()) Guarded([&] { t.TaxRateIndex(kRequired).AsInteger(); });
  }
  for (const TPayment_Tag& p : r.Payments()) Guarded([&] { p.TypeIndex(kRequired).AsInteger(); });
}

}  // namespace docs

inline int FuzzDocumentLoading(const uint8_t* data, size_t size) {
  using namespace docs;
  // The copy supplies the terminating zero that data may lack. Passed on as c_str(), the input
  // ends at its first zero byte: of "ab", zero, "c" only "ab" is parsed.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  TFiscalDocument fiscal(text.c_str(), err);
  if (fiscal.Root()) ReadFiscal(*fiscal.Root());
  TUnfiscal unfiscal(text.c_str(), err);
  ReadUnfiscal(unfiscal.Root());
  TProgramFR program(text.c_str(), err);
  if (program.Root()) {
    for (const TTax_Tag& t : program.Root()->Taxes()) Guarded([&] { t.RateValue(kRequired).AsInteger(); });
    for (const TDepartment_Tag& d : program.Root()->ProgramDepartments(kOptional).Departments())
      Guarded([&] { d.Number(kRequired).AsInteger(); });
  }
  return 0;
}

}  // namespace xfuzz
