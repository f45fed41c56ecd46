// Non-fiscal printing: text, barcodes, blank lines, pauses and drawer pulses
// of an Unfiscal element, either as a service document of its own or as lines
// inside an open fiscal document (header, footer, around items).
#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpUnfiscal.h"

namespace {

// Font names by font class: the Viki Print models are class 0, the Pirit
// class 1. The highest font number of a class is its last row.
constexpr const char* kFontsClass0[] = {"Шрифт 12х24", "Шрифт 9х17", "Шрифт 8х14"};
constexpr const char* kFontsClass1[] = {"Шрифт 13х24 (44 символа в строке)",
                                        "Шрифт 10х20",
                                        "Шрифт 13х24 жирный",
                                        "Шрифт 10х20 жирный",
                                        "Шрифт 8х14 (56 символов в строке)",
                                        "Шрифт 24х45",
                                        "Шрифт 24х45 жирный"};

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
constexpr int kLineMaxBytes = 72;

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

}  // namespace

bool TProto::PrintUnfiscal(TUnfiscal_Tag& doc, TXeloresult& result) {
  // The whole document is read before the register is touched: an
  // instruction the driver cannot read must not leave half a document
  // printed. A check that stops the walk stops it again below, in place.
  TXeloresult unused;
  PrintUnfiscalContent(&doc, false, unused, false);
  if (!PrepareDevice(nullptr, false, result)) return false;
  if (!Execute(Request(TCommand::OpenDoc)
                   .AddDocumentMode(FindNumberIndex(DocumentTypes(), 1), false, false, false)
                   .AddInt(1, "Номер отдела")
                   .AddOperator(" ", "Имя оператора")
                   .AddInt(1, "Номер документа"),
               result)) {
    // An open whose answer was lost on the line may have happened: void it
    // rather than leave the register blocked until the next document.
    if (result.Code != xrLogicError) VoidDocument();
    return false;
  }
  bool printed = false;
  try {
    printed = PrintUnfiscalContent(&doc, false, result) && CloseDocument(nullptr, nullptr, result, false);
  } catch (...) {
    // A malformed instruction ends the walk; the service document must not
    // stay open on the register.
    VoidDocument();
    throw;
  }
  if (printed) {
    result.SetResult(xrOk);
    return true;
  }
  VoidDocument();
  return false;
}

bool TProto::PrintUnfiscalAt(const TUnfiscal_Tag* element, bool before, TXeloresult& result, bool send) {
  if (element && (before ? element->PrintsBefore() : element->PrintsAfter()))
    return PrintUnfiscalContent(element, true, result, send);
  result.SetResult(xrOk);
  return true;
}

bool TProto::PrintUnfiscalContent(const TUnfiscal_Tag* element, bool inside, TXeloresult& result, bool send) {
  if (!element) {
    result.SetResult(xrOk);
    return true;
  }
  // Text parts and raw blocks are collected and go out with the next line
  // or block; what is still pending at the end is dropped.
  std::string pending;
  for (const TUnfChild_Tag& child : element->Children()) {
    switch (child.Kind()) {
      case ukTextBlock: {
        const auto& block = static_cast<const TunfTextCommon_Tag&>(child);
        const std::vector<std::string> lines = SplitLines(pending + child.TagText());
        pending.clear();
        for (const std::string& line : lines)
          if (!PrintTextLine(line, inside, &block, result, send)) return false;
        break;
      }
      case ukTextLine: {
        const auto& line = static_cast<const TunfTextLine_Tag&>(child);
        const std::string text = pending + line.Text(kRequired).AsString();
        pending.clear();
        if (!PrintTextLine(text, inside, &line, result, send)) return false;
        break;
      }
      case ukTextPart:
        pending += static_cast<const TunfTextPart_Tag&>(child).Text(kRequired).AsString();
        break;
      case ukRawBlock:
        pending += Utf8From866(static_cast<const TunfRawBlock_Tag&>(child).RawData());
        break;
      case ukBarCode:
        if (!PrintBarcode(static_cast<const TunfBarCode_Tag&>(child), result, send)) return false;
        break;
      case ukDrawer:
        if (send && !OpenDrawer(0, result)) return false;
        break;
      case ukPass: {
        const int64_t lines = static_cast<const TunfPass_Tag&>(child).Lines(kOptional, "1").AsInteger();
        for (int64_t i = 0; send && i < lines; ++i)
          if (!PrintTextLine(" ", inside, nullptr, result)) return false;
        break;
      }
      case ukWait: {
        const int64_t ms = static_cast<const TunfWait_Tag&>(child).MSecs(kOptional, "0").AsInteger();
        // The pause holds the instance's lock: an unbounded one would hang
        // the host, so a value outside the bound is refused.
        if (ms < 0 || ms > kMaxWaitMs) {
          return result.Fail(xrLogicError, RangeError("Wait MSecs", ms, 0, kMaxWaitMs));
        }
        if (send && ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        break;
      }
      default:  // Beep, Logo, AddInfo: nothing to do on this printer
        break;
    }
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::PrintTextLine(const std::string& text, bool inside, const TunfTextCommon_Tag* attributes,
                           TXeloresult& result, bool send) {
  int64_t attributeByte = 0;
  std::string note;
  if (attributes) {
    const T_Attr font = attributes->FontNum(kOptional);
    if (!font.IsDefault()) {
      const auto models = PrinterModels();
      const int fontClass = ModelIndex < models.size() ? models[ModelIndex].FontList : 0;
      const std::span<const char* const> names = FontNames(fontClass);
      const int64_t n = ClampRange(font.AsInteger(), 0, static_cast<int64_t>(names.size()) - 1);
      attributeByte = n;
      note = StrFormat("FontNum: %d", static_cast<int>(n)) + StrFormat("(%s)", names[n]);
    }
    if (attributes->BigHeight(kOptional, "0").AsInteger() != 0) {
      attributeByte += 16;
      note += note.empty() ? "DoubleHeight" : ", DoubleHeight";
    }
    if (attributes->BigWidth(kOptional, "0").AsInteger() != 0) {
      attributeByte += 32;
      note += note.empty() ? "DoubleWidth" : ", DoubleWidth";
    }
  }
  if (!send) return true;
  const std::string line = text.empty() ? std::string(" ") : text;
  if (inside) {
    return Execute(Request(TCommand::PrintReq)
                       .AddInt(0, "Код реквизита")
                       .AddInt(attributeByte, note, "Атрибуты текста")
                       .AddStr(line, "Значение реквизита 1-я строка", kLineMaxBytes)
                       .AddStr("", "Значение реквизита 2-я строка")
                       .AddStr("", "Значение реквизита 3-я строка")
                       .AddStr("", "Значение реквизита 4-я строка"),
                   result)
        .Ok();
  }
  return Execute(Request(TCommand::PrintTEXT)
                     .AddStr(line, "Текст", kLineMaxBytes)
                     .AddInt(attributeByte, note, "Атрибуты текста"),
                 result)
      .Ok();
}

bool TProto::PrintBarcode(const TunfBarCode_Tag& barcode, TXeloresult& result, bool send) {
  const TCodeName position = kTextPositions[barcode.TextPosition(kOptional, "Bottom").AsBarCodeTextPos()];
  const TBarCodeType type = barcode.Type(kOptional, "EAN-13").AsBarCodeType();
  const TCodeName typeCode = kBarcodeTypes[type];
  const int64_t height = barcode.Height(kOptional, "100").AsInteger();
  const int64_t width = type == bctQRCode ? height / kQrModulesPerSide : barcode.Width(kOptional, "2").AsInteger();
  const std::string value = barcode.Value(kRequired).AsString();
  if (!send) return true;
  return Execute(Request(TCommand::PrintBarcode)
                     .AddInt(position.Code, position.Name, "Опции вывода")
                     .AddInt(ClampRange(width, 2, 8), "Ширина штрих-кода")
                     .AddInt(ClampRange(height, 1, 255), "Высота штрих-кода")
                     .AddInt(typeCode.Code, typeCode.Name, "Тип штрих кода")
                     .AddStr(value, "Штрих-код"),
                 result)
      .Ok();
}
