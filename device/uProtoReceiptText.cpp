// Text, barcodes and pauses of Unfiscal blocks: inside a receipt (header,
// footer, around items) a line goes out with PrintReq, outside with PrintTEXT.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/ufpUnfiscal.h"

namespace {

// Font names by font class (the Viki Print models are class 0, the Pirit class 1).
constexpr const char* kFontsClass0[] = {"Шрифт 12х24", "Шрифт 9х17", "Шрифт 8х14"};
constexpr const char* kFontsClass1[] = {"Шрифт 13х24 (44 символа в строке)",
                                        "Шрифт 10х20",
                                        "Шрифт 13х24 жирный",
                                        "Шрифт 10х20 жирный",
                                        "Шрифт 8х14 (56 символов в строке)",
                                        "Шрифт 24х45",
                                        "Шрифт 24х45 жирный"};

// Longest pause a Wait may ask for; anything longer would stall the register's
// caller for no reason.
constexpr int64_t kMaxWaitMs = 60000;

// Pairs the number sent to the register with the label that PrintUnfiscalContent passes beside it.
struct TBarcodeCode {
  int Code;
  const char* Name;
};

// Any position without its own case, not just bottom, becomes 2.
TBarcodeCode TextPositionCode(TBarCodeTextPos p) {
  switch (p) {
    case btpNo: return {0, "No"};
    case btpTop: return {1, "Top"};
    case btpTopBottom: return {3, "TopAndBottom"};
    default: return {2, "Bottom"};
  }
}

// Types without a case go out as EAN13. PrintUnfiscalContent compares against the 8 of QRCode to
// choose the width, so the two must change together.
TBarcodeCode BarcodeTypeCode(TBarCodeType t) {
  switch (t) {
    case bctCode128: return {9, "Code128"};
    case bctCode39: return {4, "Code39"};
    case bctQRCode: return {8, "QRCode"};
    default: return {2, "EAN13"};
  }
}

// Splits at CR, LF or CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
  // Starting with one empty line means the result is never empty: "" gives one blank line, and
  // "A\n" gives "A" and a blank line.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second break and add a
      // blank line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

}  // namespace

// An absent element, or one not meant for this side of the item, counts as success and sends
// nothing. Otherwise the content goes out in receipt mode.
bool TProto::PrintUnfiscalAt(const TUnfiscal_Tag* element, bool before, TXeloresult& result) {
  if (!element || !(before ? element->PrintsBefore() : element->PrintsAfter())) {
    result.SetResult(xrOk);
    return true;
  }
  return PrintUnfiscalContent(element, true, result);
}

// Sends one line as one command. The attribute number is the font plus 16 for double height plus
// 32 for double width, so font 3 with both gives 51. Null attributes leave it at 0 with an empty
// note.
bool TProto::PrintTextLine(const std::string& text, bool inside, const TunfTextCommon_Tag* attributes,
                           TXeloresult& result) {
  int64_t attr = 0;
  std::string note;
  if (attributes) {
    const T_Attr font = attributes->FontNum(true, "0");
    if (!font.IsDefault()) {
      const bool pirit = ModelIndex == 0;
      const int64_t maxFont = pirit ? 6 : 2;
      // The limits 6 and 2 are the last indexes of the two font tables, so the clamp also keeps
      // the name lookup below in bounds: font 9 becomes 6 or 2. A change in a table's length needs
      // the same change here.
      const int64_t n = std::clamp<int64_t>(font.AsInteger(), 0, maxFont);
      attr = n;
      note = StrFormat("FontNum: %d", static_cast<int>(n)) +
             StrFormat("(%s)", pirit ? kFontsClass1[n] : kFontsClass0[n]);
    }
    if (attributes->BigHeight(true, "0").AsInteger() != 0) {
      attr += 16;
      note += note.empty() ? "DoubleHeight" : ", DoubleHeight";
    }
    if (attributes->BigWidth(true, "0").AsInteger() != 0) {
      attr += 32;
      note += note.empty() ? "DoubleWidth" : ", DoubleWidth";
    }
  }
  // Blank lines produced by SplitLines reach the register as a single space rather than as empty
  // text.
  const std::string line = text.empty() ? std::string(" ") : text;
  if (inside) {
    Link->BeginCommand(TCommand::PrintReq)
        .AddInt("Код реквизита", 0)
        .AddInt("Атрибуты текста", note, attr)
        .AddStr(line, "Значение реквизита 1-я строка", 72)
        .AddStr("", "Значение реквизита 2-я строка")
        .AddStr("", "Значение реквизита 3-я строка")
        .AddStr("", "Значение реквизита 4-я строка");
  } else {
    Link->BeginCommand(TCommand::PrintTEXT).AddStr(line, "Текст", 72).AddInt("Атрибуты текста", note, attr);
  }
  return Link->Execute(result);
}

// Runs the children in document order and stops at the first failing command, leaving that
// command's result for the caller. What was sent before it is not undone.
bool TProto::PrintUnfiscalContent(const TUnfiscal_Tag* element, bool inside, TXeloresult& result) {
  if (!element) {
    result.SetResult(xrOk);
    return true;
  }
  // Collects text parts and raw blocks until the next text block or text line, which prints them
  // in front of its own text and with its own attributes.
  std::string pending;
  for (const TUnfChild_Tag& child : element->Children()) {
    switch (child.Kind()) {
      case ukTextBlock: {
        const auto& block = static_cast<const TunfTextCommon_Tag&>(child);
        // Joining comes before splitting, so pending "A" and block text "B\nC" print as "AB" and
        // "C", and breaks inside the collected text count too.
        for (const std::string& line : SplitLines(pending + child.TagText()))
          if (!PrintTextLine(line, inside, &block, result)) return false;
        pending.clear();
        break;
      }
      case ukTextLine: {
        const auto& line = static_cast<const TunfTextLine_Tag&>(child);
        const std::string text = pending + line.Text(false).AsString();
        pending.clear();
        if (!PrintTextLine(text, inside, &line, result)) return false;
        break;
      }
      case ukTextPart:
        pending += static_cast<const TunfTextPart_Tag&>(child).Text(false).AsString();
        break;
      case ukRawBlock:
        pending += Utf8From866(static_cast<const TunfRawBlock_Tag&>(child).RawData());
        break;
      case ukBarCode: {
        const auto& bc = static_cast<const TunfBarCode_Tag&>(child);
        const TBarcodeCode pos = TextPositionCode(bc.TextPosition(true, "Bottom").AsBarCodeTextPos());
        const TBarcodeCode type = BarcodeTypeCode(bc.Type(true, "EAN-13").AsBarCodeType());
        const int64_t height = bc.Height(true, "100").AsInteger();
        // A QR code ignores the Width attribute and derives it from the unclamped height: 100 / 21
        // gives 4. The clamp below then bounds it, so height 30 gives 1 and goes out as 2, while
        // 255 gives 12 and goes out as 8.
        const int64_t width = type.Code == 8 ? height / 21 : bc.Width(true, "2").AsInteger();
        if (!Link->BeginCommand(TCommand::PrintBarcode)
                 .AddInt("Опции вывода", pos.Name, pos.Code)
                 .AddInt("Ширина штрих-кода", std::clamp<int64_t>(width, 2, 8))
                 .AddInt("Высота штрих-кода", std::clamp<int64_t>(height, 1, 255))
                 .AddInt("Тип штрих кода", type.Name, type.Code)
                 .AddStr(bc.Value(false).AsString(), "Штрих-код")
                 .Execute(result))
          return false;
        break;
      }
      case ukDrawer:
        // OpenDrawer does not use its number argument, so the 0 selects nothing.
        if (!OpenDrawer(0, result)) return false;
        break;
      case ukPass: {
        // Each blank line is a separate command without attributes; zero or a negative count
        // prints none.
        const int64_t lines = static_cast<const TunfPass_Tag&>(child).Lines(true, "1").AsInteger();
        for (int64_t i = 0; i < lines; ++i)
          if (!PrintTextLine(" ", inside, nullptr, result)) return false;
        break;
      }
      case ukWait: {
        const int64_t ms = static_cast<const TunfWait_Tag&>(child).MSecs(true, "0").AsInteger();
        // Blocks the calling thread. A request for 90000 ms sleeps 60000, and zero or less does
        // not sleep.
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kMaxWaitMs)));
        break;
      }
      // Other kinds of children are skipped without failing the block.
      default:
        break;
    }
  }
  // Needed for blocks that sent no command, such as an empty one or a lone pause, where nothing
  // else has set the result.
  result.SetResult(xrOk);
  return true;
}
