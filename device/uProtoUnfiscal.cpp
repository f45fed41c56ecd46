// Non-fiscal printing: text, barcodes, blank lines, pauses and drawer pulses
// of an Unfiscal element's plan, either as a service document of its own or
// as lines inside an open fiscal document (header, footer, around items).
#include <chrono>
#include <thread>
#include <variant>

#include "device/uPlanRead.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpUnfiscal.h"

namespace {

constexpr int kLineMaxBytes = 72;

}  // namespace

bool TProto::PrintUnfiscal(TUnfiscal_Tag& doc, TXeloresult& result) {
  // The whole document is read before the register is touched: an
  // instruction the driver cannot read must not leave half a document
  // printed.
  const TUnfiscalPlan plan = ReadUnfiscalPlan(&doc, PlanRegister());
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
    printed = PrintUnfiscalContent(plan, false, result) && CloseDocument(nullptr, nullptr, result, TClosing::Service);
  } catch (...) {
    // The service document must not stay open on the register.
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

bool TProto::PrintUnfiscalContent(const TUnfiscalPlan& plan, bool inside, TXeloresult& result) {
  for (const TPlanUnfiscalStep& step : plan.Steps) {
    bool done = true;
    if (const auto* line = std::get_if<TPlanTextLine>(&step)) {
      done = PrintTextLine(*line, inside, result);
    } else if (const auto* blank = std::get_if<TPlanBlankLines>(&step)) {
      const TPlanTextLine blankLine{" ", 0, ""};
      for (int64_t i = 0; done && i < blank->Count; ++i) done = PrintTextLine(blankLine, inside, result);
    } else if (const auto* barcode = std::get_if<TPlanBarcode>(&step)) {
      done = PrintBarcode(*barcode, result);
    } else if (std::holds_alternative<TPlanDrawer>(step)) {
      done = OpenDrawer(0, result);
    } else if (const auto* wait = std::get_if<TPlanWait>(&step)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait->Ms));
    }
    if (!done) return false;
  }
  if (plan.Stop) return StopAt(*plan.Stop, result);
  result.SetResult(xrOk);
  return true;
}

bool TProto::PrintTextLine(const TPlanTextLine& line, bool inside, TXeloresult& result) {
  if (inside) {
    return Execute(Request(TCommand::PrintReq)
                       .AddInt(0, "Код реквизита")
                       .AddInt(line.Attributes, line.Note, "Атрибуты текста")
                       .AddStr(line.Text, "Значение реквизита 1-я строка", kLineMaxBytes)
                       .AddStr("", "Значение реквизита 2-я строка")
                       .AddStr("", "Значение реквизита 3-я строка")
                       .AddStr("", "Значение реквизита 4-я строка"),
                   result)
        .Ok();
  }
  return Execute(Request(TCommand::PrintTEXT)
                     .AddStr(line.Text, "Текст", kLineMaxBytes)
                     .AddInt(line.Attributes, line.Note, "Атрибуты текста"),
                 result)
      .Ok();
}

bool TProto::PrintBarcode(const TPlanBarcode& barcode, TXeloresult& result) {
  return Execute(Request(TCommand::PrintBarcode)
                     .AddInt(barcode.Position, barcode.PositionName, "Опции вывода")
                     .AddInt(barcode.Width, "Ширина штрих-кода")
                     .AddInt(barcode.Height, "Высота штрих-кода")
                     .AddInt(barcode.Type, barcode.TypeName, "Тип штрих кода")
                     .AddStr(barcode.Value, "Штрих-код"),
                 result)
      .Ok();
}
