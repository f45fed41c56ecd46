// Reading an Unfiscal element into its plan: the lines, barcodes, blank
// lines, pauses and drawer pulses in document order, with the attribute byte
// of every line and the codes of every barcode worked out.
#include <span>
#include <vector>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uCommands.h"
#include "device/uPlanRead.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "fpCommon/result/ufpResult_.h"

namespace {

// Font names by font class: the Viki Print models are class 0, the Pirit
// class 1. The highest font number of a class is its last row.
constexpr const char* kFontsClass0[] = {"Шрифт 12х24", "Шрифт 9х17", "Шрифт 8х14"};
constexpr const char* kFontsClass1[] = {
    "Шрифт 13х24 (44 символа в строке)", "Шрифт 10х20", "Шрифт 13х24 жирный", "Шрифт 10х20 жирный",
    "Шрифт 8х14 (56 символов в строке)", "Шрифт 24х45", "Шрифт 24х45 жирный"};

std::span<const char* const> FontNames(int fontClass) {
  if (fontClass == 1) return kFontsClass1;
  return kFontsClass0;
}

// Register code and log name of a host value, indexed by the host enumeration.
struct TCodeName {
  int Code;
  const char* Name;
};
// TBarCodeTextPos order: No, Top, Bottom, Top&Bottom.
constexpr TCodeName kTextPositions[] = {{0, "No"}, {1, "Top"}, {2, "Bottom"}, {3, "TopAndBottom"}};
// TBarCodeType order: EAN-13, Code-128, Code-39, QRCode.
constexpr TCodeName kBarcodeTypes[] = {{2, "EAN13"}, {9, "Code128"}, {4, "Code39"}, {8, "QRCode"}};

// A QR code's module size follows from its height: 21 modules per side.
constexpr int64_t kQrModulesPerSide = 21;

// Splits at CR, LF or CR LF; a text without breaks is one line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// The attribute byte and its note: font within the model's font class,
// double height, double width.
TPlanTextLine LineAttributes(const TunfTextCommon_Tag& attributes, const TPlanRegister& reg) {
  TPlanTextLine line;
  const T_Attr font = attributes.FontNum(kOptional);
  if (!font.IsDefault()) {
    const auto models = PrinterModels();
    const int fontClass = reg.ModelIndex < models.size() ? models[reg.ModelIndex].FontList : 0;
    const std::span<const char* const> names = FontNames(fontClass);
    const int64_t n = ClampRange(font.AsInteger(), 0, static_cast<int64_t>(names.size()) - 1);
    line.Attributes = n;
    line.Note = StrFormat("FontNum: %d", static_cast<int>(n)) + StrFormat("(%s)", names[static_cast<size_t>(n)]);
  }
  if (attributes.BigHeight(kOptional, "0").AsInteger() != 0) {
    line.Attributes += 16;
    line.Note += line.Note.empty() ? "DoubleHeight" : ", DoubleHeight";
  }
  if (attributes.BigWidth(kOptional, "0").AsInteger() != 0) {
    line.Attributes += 32;
    line.Note += line.Note.empty() ? "DoubleWidth" : ", DoubleWidth";
  }
  return line;
}

TPlanTextLine WithText(TPlanTextLine line, const std::string& text) {
  line.Text = text.empty() ? std::string(" ") : text;
  return line;
}

TPlanBarcode ReadBarcode(const TunfBarCode_Tag& barcode) {
  const TCodeName position = kTextPositions[barcode.TextPosition(kOptional, "Bottom").AsBarCodeTextPos()];
  const TBarCodeType type = barcode.Type(kOptional, "EAN-13").AsBarCodeType();
  const TCodeName typeCode = kBarcodeTypes[type];
  const int64_t height = barcode.Height(kOptional, "100").AsInteger();
  const int64_t width = type == bctQRCode ? height / kQrModulesPerSide : barcode.Width(kOptional, "2").AsInteger();
  TPlanBarcode b;
  b.Position = position.Code;
  b.PositionName = position.Name;
  b.Width = ClampRange(width, 2, 8);
  b.Height = ClampRange(height, 1, 255);
  b.Type = typeCode.Code;
  b.TypeName = typeCode.Name;
  b.Value = barcode.Value(kRequired).AsString();
  return b;
}

// One instruction into the plan; `pending` collects text parts and raw
// blocks for the next line or block. False when a check stops the walk.
bool ReadChild(const TUnfChild_Tag& child, const TPlanRegister& reg, std::string& pending, TUnfiscalPlan& plan) {
  switch (child.Kind()) {
    case ukTextBlock: {
      const std::vector<std::string> lines = SplitLines(pending + child.TagText());
      pending.clear();
      const TPlanTextLine attributes = LineAttributes(static_cast<const TunfTextCommon_Tag&>(child), reg);
      for (const std::string& line : lines) plan.Steps.push_back(WithText(attributes, line));
      return true;
    }
    case ukTextLine: {
      const auto& line = static_cast<const TunfTextLine_Tag&>(child);
      const std::string text = pending + line.Text(kRequired).AsString();
      pending.clear();
      plan.Steps.push_back(WithText(LineAttributes(line, reg), text));
      return true;
    }
    case ukTextPart: pending += static_cast<const TunfTextPart_Tag&>(child).Text(kRequired).AsString(); return true;
    case ukRawBlock: pending += Utf8From866(static_cast<const TunfRawBlock_Tag&>(child).RawData()); return true;
    case ukBarCode: plan.Steps.push_back(ReadBarcode(static_cast<const TunfBarCode_Tag&>(child))); return true;
    case ukDrawer: plan.Steps.push_back(TPlanDrawer{}); return true;
    case ukPass: {
      const int64_t lines = static_cast<const TunfPass_Tag&>(child).Lines(kOptional, "1").AsInteger();
      if (lines > 0) plan.Steps.push_back(TPlanBlankLines{lines});
      return true;
    }
    case ukWait: {
      const int64_t ms = static_cast<const TunfWait_Tag&>(child).MSecs(kOptional, "0").AsInteger();
      // The pause holds the instance's lock: an unbounded one would hang
      // the host, so a value outside the bound is refused.
      if (ms < 0 || ms > kMaxWaitMs) {
        plan.Stop = TPlanStop{xrLogicError, RangeError("Wait MSecs", ms, 0, kMaxWaitMs)};
        return false;
      }
      if (ms > 0) plan.Steps.push_back(TPlanWait{ms});
      return true;
    }
    default:  // Beep, Logo, AddInfo: nothing to do on this printer
      return true;
  }
}

}  // namespace

TUnfiscalPlan ReadUnfiscalPlan(const TUnfiscal_Tag* element, const TPlanRegister& reg) {
  TUnfiscalPlan plan;
  if (!element) return plan;
  // What is still pending at the end is dropped.
  std::string pending;
  for (const TUnfChild_Tag& child : element->Children())
    if (!ReadChild(child, reg, pending, plan)) break;
  return plan;
}

TUnfiscalPlan ReadUnfiscalPlanAt(const TUnfiscal_Tag* element, bool before, const TPlanRegister& reg) {
  if (element && (before ? element->PrintsBefore() : element->PrintsAfter())) return ReadUnfiscalPlan(element, reg);
  return TUnfiscalPlan();
}
