// The document flow of a receipt: prepare the register, open, fill, pay,
// close; void whatever fails after the open.
#include <exception>

#include "common/uCallbacks.h"
#include "common/uClock.h"
#include "common/uLog.h"
#include "device/uAnswerFields.h"
#include "device/uPlanRead.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"

namespace {

// Register document types of OpenDoc.
constexpr int kRegisterSale = 2;
constexpr int kRegisterReturn = 3;

// Document state byte of GetStatusFlags (answer field 3): high nibble 8 means
// the FN already holds the document and only its printing is unfinished.
constexpr int64_t kStoredInFn = 0x80;

// Registered taxation systems as "n(name)" joined by ", ".
std::string RegisteredSnoText(uint64_t sno) {
  std::string list;
  for (int n = 0; n <= 5; ++n) {
    if (!(sno & (1ull << n))) continue;
    if (!list.empty()) list += ", ";
    list += StrFormat("%d(%s)", n, TaxSystemName(n).c_str());
  }
  return list;
}

}  // namespace

bool TProto::CheckDocumentTaxes(const TFiscalDocument_Tag& doc, TXeloresult& result) {
  bool isReturn = false;
  if (!ReceiptKind(doc, isReturn)) {
    return result.Fail(xrAssertInvalidXMLParams,
                       "Неподдерживаемый тип документа: " + doc.DocType(kRequired).AsString());
  }
  for (const TItem_Tag& item : doc.Receipt(kRequired).Items()) {
    if (item.Taxes().empty()) {
      return result.Fail(xrLogicError, "Отсутствуют налоги в товарной позиции " + item.Code(kRequired).AsString());
    }
    const int64_t index = item.Taxes()[0].TaxRateIndex(kRequired).AsInteger();
    if (index < 0 || index > 11) {
      return result.Fail(xrLogicError, StrFormat("Неподдерживаемый фискальный налоговый индекс %d в позиции чека %s",
                                                 static_cast<int>(index), item.Name(kRequired).AsString().c_str()));
    }
    if (index >= 6 && index <= 9 && !Vat5and7) {
      return result.Fail(xrLogicError,
                         "Прошивка ККТ не поддерживает работу с НДС 5% и 7%, обратитесь в техподдержку вашего ККТ");
    }
    if (index >= 10 && !Vat22) {
      return result.Fail(xrLogicError,
                         "Прошивка ККТ не поддерживает работу с НДС 22%, обратитесь в техподдержку вашего ККТ");
    }
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::PrepareDevice(const TPlanCashier* cashier, bool forceWarning, TXeloresult& result, bool shiftIsDocument) {
  int64_t flags = 0;
  // The latest status flags: the document state is read from them.
  TAnswer status = Execute(Request(TCommand::GetStatusFlags), result);
  if (!status || !status.GetInt(StatusFlagsAnswer::kFlags, flags, result)) return false;

  if (flags & 1) {  // work not begun since power-on
    const TLocalTime now = ClockLocalNow();
    const TAnswer begun =
        Execute(Request(TCommand::BeginWork).AddDate(now, "Текущая дата").AddTime(now, "Текущее время"), result);
    if (!begun) {
      // A clock difference over 8 minutes only needs the cashier's attention.
      if (result.Code != xrLogicError || begun.ErrorCode() != 0x0B) return false;
      CallBacks.ShowCashDialog("", "Проверьте время на кассе!", dkWarning, dbOK, false);
      result.SetResult(xrOk);
    }
    status = Execute(Request(TCommand::GetStatusFlags), result);
    if (!status || !status.GetInt(StatusFlagsAnswer::kFlags, flags, result)) return false;
  }

  int64_t docState = 0;
  if (!status.GetInt(StatusFlagsAnswer::kDocumentState, docState, result)) return false;
  if (docState != 0) {
    // A document left open: finish one the FN already holds, void any other.
    const bool closed = (docState & 0xF0) == kStoredInFn ? CloseDocument(nullptr, nullptr, result, TClosing::Receipt)
                                                         : Execute(Request(TCommand::VoidDoc), result).Ok();
    if (!closed) return false;
    status = Execute(Request(TCommand::GetStatusFlags), result);
    if (!status || !status.GetInt(StatusFlagsAnswer::kFlags, flags, result)) return false;
  }

  if (cashier) {
    if (!CheckOFDQueue(forceWarning, false, result)) return false;
    if (!(flags & 4)) {
      // A document that needs the name only now raises here what reading it raised.
      if (cashier->Unreadable) std::rethrow_exception(cashier->Unreadable);
      if (!OpenShift(cashier->Name, shiftIsDocument, result)) return false;
    }
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::OpenShift(const std::string& cashier, bool shiftIsDocument, TXeloresult& result) {
  if (Execute(Request(TCommand::OpenShift).AddOperator(cashier, "Имя оператора"), result)) return true;
  if (result.Code == xrAssertInvalidXMLParams) return false;  // nothing was sent
  // The register may have opened the shift although the exchange failed:
  // its answer lost, the port back while it had the request (which is then
  // not sent again), or a restart right after it, whose refusal of the
  // request sent again tells nothing of the first. The shift was closed
  // before; the register's shift state tells.
  const TXeloresult failure = result;
  int64_t flags = 0, docState = 0;
  if (!RegisterStatus(flags, docState)) {
    if (shiftIsDocument && OutcomeUnknown(failure)) return CloseOutcomeUnknown(failure, result);
    result = failure;
    return false;
  }
  result = failure;
  if (!(flags & 4)) return false;
  Log.Logf(llWarning, "OpenShift failed (%s), but the register holds the shift as open", failure.FullText().c_str());
  result.SetResult(xrOk);
  return true;
}

bool TProto::OutcomeUnknown(const TXeloresult& failure) {
  switch (failure.Code) {
    case xrLowSendError:
    case xrLowAnswerTimeout:
    case xrLowInactiveOnExec:
    case xrLowBadAnswer: return true;
    default: return false;
  }
}

bool TProto::OpenDocument(const TReceiptPlan& plan, TXeloresult& result) {
  const int sno = plan.Sno;
  if (!(RegisteredSNO & (1ull << sno)))
    Log.Logf(llWarning, "СНО в данном чеке \"%s\" отсутствует в списке СНО, установленых при регистрации ККТ: %s",
             TaxSystemName(sno).c_str(), RegisteredSnoText(RegisteredSNO).c_str());
  const std::string& cashier = plan.Cashier.Name;

  if (plan.IsCorrection) {
    const TPlanCorrection& c = plan.Correction;
    TRequest request = Request(TCommand::PrintCorrRec);
    request.AddOperator(cashier, "Имя оператора");
    for (int i = 0; i < 5; ++i) request.AddStr("", "Зарезервировано");
    request.AddCorrectionType(c.Type, sno)
        .AddDate(c.BasisDate, "Дата документа основания коррекции")
        .AddStr(c.BasisNumber, "Номер документа основания коррекции", 32);
    return Execute(request, result).Ok();
  }
  return Execute(Request(TCommand::OpenDoc)
                     .AddDocumentMode(plan.IsReturn ? kRegisterReturn : kRegisterSale, false, false, false)
                     .AddInt(1, "Номер отдела")
                     .AddOperator(cashier, "Имя оператора")
                     .AddInt(1, "Номер документа")
                     .AddTaxSystem(sno),
                 result)
      .Ok();
}

bool TProto::PrintFiscalDocument(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) {
  if (!CheckDocumentTaxes(doc, result)) return false;
  // Everything the receipt takes from the document is read before the
  // register is touched: a document the driver cannot read must not leave a
  // receipt opened, half printed and voided.
  const TReceiptPlan plan = ReadReceiptPlan(doc, PlanRegister());
  if (!PrepareDevice(&plan.Cashier, false, result)) return false;
  // Codes left in the FN by an earlier receipt would join this one.
  if (plan.ClearMarking) ClearMarkingCodes(*InnerResult);

  if (!OpenDocument(plan, result)) {
    // An open whose answer was lost on the line may have happened: void it
    // rather than leave the register blocked until the next document.
    if (result.Code != xrLogicError) Execute(Request(TCommand::VoidDoc), *InnerResult);
    return false;
  }

  // From here on the register holds our document: whatever stops the
  // receipt voids it.
  bool done = false;
  try {
    done = SendReceiptBody(plan, status, result);
  } catch (...) {
    CancelDocument();
    throw;
  }
  if (!done) {
    CancelDocument();
    return false;
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::SendReceiptBody(const TReceiptPlan& plan, TfpStatus& status, TXeloresult& result) {
  if (!PrintUnfiscalContent(plan.Header, true, result)) return false;
  int index = 0;
  for (const TItemPlan& item : plan.Items) {
    const int64_t tax = TaxIndexForDevice(item.TaxRateIndex, plan.IsReturn, plan.IsCorrection);
    if (!AddReceiptItem(item, index++, tax, result)) return false;
  }
  if (!Execute(Request(TCommand::Subtotal), result)) return false;
  if (!SendReceiptDiscount(plan.Discount, result)) return false;
  for (const TPlanPayment& payment : plan.Payments)
    if (!SendPayment(payment, result)) return false;
  if (plan.Stop) return StopAt(*plan.Stop, result);
  if (!PrintUnfiscalContent(plan.Footer, true, result)) return false;
  return CloseDocument(&plan.Customer, &status, result, TClosing::Receipt);
}

TRequest TProto::CloseRequest(const TPlanCustomer* buyer) {
  const TCustomerContact contact = GetCustomerContact(buyer);
  const TCustomerData customer = GetCustomerData(buyer);
  TRequest close = Request(TCommand::CloseDoc);
  close.AddInt(0, "Флаг отрезки")
      .AddStr(contact.Contact, "Адрес покупателя (Тег 1008)")
      .AddInt(contact.Electronic ? 1 : 0, contact.Electronic ? "ElectronicReceipt" : "", "Разные флаги")
      .AddStr("", "Место расчетов (Тег 1187)")
      .AddStr("", "Адрес отправителя чеков (Тег 1117)")
      .AddStr("", "Номер автомата (Тег 1036)")
      .AddStr("", "Название дополнительного реквизита пользователя (Тег 1085)")
      .AddStr("", "Значение дополнительного реквизита пользователя (Тег 1086)")
      .AddStr(customer.Name, "Покупатель (Тег 1227)", 128)
      .AddStr(customer.Inn, "ИНН покупателя (Тег 1228)", 12);
  if (Ffd12 && !customer.Address.empty()) {
    close.AddStr("", "Дата рождения покупателя (тег 1243)")
        .AddStr("", "Гражданство (тег 1244)")
        .AddStr("", "Код вида документа, удостоверяющего личность (тег 1245)")
        .AddStr("", "Данные документа, удостоверяющего личность (Тег 1246)")
        .AddStr(customer.Address, "Адрес покупателя (клиента), географический адрес, не email (Тег 1254)", 256);
  }
  return close;
}

void TProto::NoteClosedNumbers(const TAnswer& answer, TfpStatus* status, TClosing closing) {
  if (closing == TClosing::Receipt) {
    // A cash or service document's answer carries a number of its own,
    // which no later question about the last closed receipt would match.
    // An unreadable number is asked for again before the next close.
    int64_t closedNum = 0;
    LastClosedDocNum = answer.GetInt(CloseDocAnswer::kDocumentNumber, closedNum, *InnerResult) ? closedNum : -1;
  }
  if (status) {
    int64_t v = 0;
    if (answer.GetInt(CloseDocAnswer::kDocumentNumber, v, *InnerResult))
      status->LastDocNum().SetValue(static_cast<int32_t>(v));
    if (answer.GetInt(CloseDocAnswer::kShiftNumber, v, *InnerResult))
      status->LastShiftNum().SetValue(static_cast<int32_t>(v - 1));
  }
}

bool TProto::CloseDocument(const TPlanCustomer* buyer, TfpStatus* status, TXeloresult& result, TClosing closing) {
  // Should the close answer be lost, a register without an open document may
  // have stored ours or (after losing power) voided it; only the number of
  // the last closed receipt, as known before this close, tells the two apart.
  // Start-up reads it; a receipt stored without a close answer of ours (the
  // one-command correction) leaves it unknown, and it is read again here.
  if (buyer && LastClosedDocNum < 0) ReadLastClosedReceipt();
  const int64_t lastBefore = LastClosedDocNum;

  const TAnswer answer = Execute(CloseRequest(buyer), result);
  if (answer) {
    NoteClosedNumbers(answer, status, closing);
    result.SetResult(xrOk);
    return true;
  }
  if (closing == TClosing::Service && OutcomeUnknown(result)) {
    const TXeloresult failure = result;
    switch (ServiceCloseOutcome(failure)) {
      case TCloseOutcome::Closed: result.SetResult(xrOk); return true;
      case TCloseOutcome::NotClosed: result = failure; return false;
      case TCloseOutcome::Unknown: return CloseOutcomeUnknown(failure, result);
    }
  }
  if (!buyer) return false;
  return JudgeFailedReceiptClose(answer, lastBefore, status, result);
}

bool TProto::JudgeFailedReceiptClose(const TAnswer& answer, int64_t lastBefore, TfpStatus* status,
                                     TXeloresult& result) {
  // The close may have happened although its answer says otherwise: a
  // printer that is not ready after the FN stored the receipt (0x09), an
  // answer lost on the line, or a repeat refused because the first request
  // already closed the document. A printed receipt must never be reported
  // as failed, so ask the register what it holds now.
  const TXeloresult failure = result;
  const bool notReady = failure.Code == xrLogicError && answer.ErrorCode() == 0x09;
  int64_t docState = 0;
  if (!DocumentState(docState)) return CloseOutcomeUnknown(failure, result);
  const bool storedInFn = docState / 16 == 8;
  // Only a document we held open can have vanished by our close; a register
  // error on the close itself (other than 0x09) leaves the document open.
  bool closed = notReady ? storedInFn : (storedInFn || docState == 0);
  if (closed && !storedInFn) {
    // No document open: ours was stored only if the last closed receipt is a
    // new one. Without the number from before, nothing tells.
    const TCloseOutcome outcome = ReceiptOutcomeByNumber(lastBefore);
    if (outcome == TCloseOutcome::Unknown) return CloseOutcomeUnknown(failure, result);
    closed = outcome == TCloseOutcome::Closed;
  }
  if (!closed) {
    result = failure;
    return false;
  }
  LogClosedDespiteFailure(failure, docState);
  RefreshClosedNumbers(status);
  result.SetResult(xrOk);
  return true;
}

// Short enough for the host's error record (255 bytes of UTF-8), which
// cuts the failure's own text that follows.
const char* const TProto::kCloseOutcomeUnknown =
    "Нет связи с ККТ после закрытия: документ мог быть сохранён в ККТ, запросите её состояние (XeloGetStatus) до "
    "повторной печати";

bool TProto::CloseOutcomeUnknown(const TXeloresult& failure, TXeloresult& result) {
  result = failure;
  // Another register behind the port: that is what the host must learn
  // (and nothing could be asked of the register the work began with).
  if (!Link->OtherRegister().empty()) return result.Fail(xrLogicError, Link->OtherRegister());
  result.SetResult(failure.Code, std::string(kCloseOutcomeUnknown) + " (" + failure.Message + ")");
  Log.Log(llWarning, result.FullText());
  return false;
}

void TProto::ReadLastClosedReceipt() {
  int64_t v = 0;
  LastClosedDocNum = LastClosedReceipt(v) ? v : -1;
}

bool TProto::LastClosedReceipt(int64_t& number) {
  const TAnswer answer = Execute(ReceiptData(2), *InnerResult);
  return answer && answer.GetInt(RecDataAnswer::kDocumentNumber, number, *InnerResult);
}

TProto::TCloseOutcome TProto::ReceiptOutcomeByNumber(int64_t lastBefore) {
  int64_t lastNow = -1;
  if (lastBefore < 0 || !AskUntilAnswered([&] { return LastClosedReceipt(lastNow); })) return TCloseOutcome::Unknown;
  LastClosedDocNum = lastNow;
  // Only a number that moved forward is a receipt stored since; a smaller
  // one is a register reset or replaced, which tells nothing about ours.
  if (lastNow < lastBefore) {
    Log.Logf(llWarning, "The last closed receipt is %lld, before it was %lld: the register was reset or replaced",
             static_cast<long long>(lastNow), static_cast<long long>(lastBefore));
    return TCloseOutcome::Unknown;
  }
  return lastNow == lastBefore ? TCloseOutcome::NotClosed : TCloseOutcome::Closed;
}

bool TProto::RegisterStatus(int64_t& flags, int64_t& docState) {
  return AskUntilAnswered([&] {
    const TAnswer answer = Execute(Request(TCommand::GetStatusFlags), *InnerResult);
    return answer && answer.GetInt(StatusFlagsAnswer::kFlags, flags, *InnerResult) &&
           answer.GetInt(StatusFlagsAnswer::kDocumentState, docState, *InnerResult);
  });
}

bool TProto::DocumentState(int64_t& state) {
  int64_t flags = 0;
  return RegisterStatus(flags, state);
}

TProto::TCloseOutcome TProto::ServiceCloseOutcome(const TXeloresult& failure) {
  int64_t flags = 0, docState = 0;
  if (!RegisterStatus(flags, docState)) return TCloseOutcome::Unknown;
  if (docState != 0) return TCloseOutcome::NotClosed;
  if (flags & 1) {  // work not begun: the register restarted since the slip was opened
    Log.Logf(llWarning,
             "CloseDoc failed (%s) and the register restarted: a slip it printed just before cannot be told from one "
             "the restart voided",
             failure.FullText().c_str());
    return TCloseOutcome::NotClosed;
  }
  LogClosedDespiteFailure(failure, docState);
  return TCloseOutcome::Closed;
}

bool TProto::CashInDrawer(int64_t& hundredths) {
  const TAnswer answer = Execute(DeviceInfo(7), *InnerResult);
  return answer && answer.GetAmount(KktInfoAnswer::kValue, hundredths, *InnerResult);
}

TProto::TCloseOutcome TProto::CashCloseOutcome(bool cashKnown, int64_t cashBefore, int64_t change,
                                               const TXeloresult& failure) {
  int64_t docState = 0, cashNow = 0;
  if (!DocumentState(docState)) return TCloseOutcome::Unknown;
  // A document still open was not closed.
  if (docState != 0) return TCloseOutcome::NotClosed;
  if (!cashKnown || !AskUntilAnswered([&] { return CashInDrawer(cashNow); })) return TCloseOutcome::Unknown;
  if (cashNow != cashBefore + change) return TCloseOutcome::NotClosed;
  LogClosedDespiteFailure(failure, docState);
  return TCloseOutcome::Closed;
}

void TProto::LogClosedDespiteFailure(const TXeloresult& failure, int64_t docState) {
  Log.Logf(llWarning, "CloseDoc failed (%s), but the register holds the document as closed (state 0x%.2x)",
           failure.FullText().c_str(), static_cast<unsigned>(docState));
}

void TProto::RefreshClosedNumbers(TfpStatus* status) {
  // The close answer is gone: the last closed receipt and the shift counter
  // give the same numbers.
  int64_t v = 0;
  const bool known = LastClosedReceipt(v);
  LastClosedDocNum = known ? v : -1;
  if (!status) return;
  if (known) status->LastDocNum().SetValue(static_cast<int32_t>(v));
  const TAnswer shift = Execute(ShiftData(1), *InnerResult);
  if (shift && shift.GetInt(ShiftDataAnswer::kValue, v, *InnerResult))
    status->LastShiftNum().SetValue(static_cast<int32_t>(v > 0 ? v - 1 : 0));
}

bool TProto::CancelDocument() {
  // The first four only put the register's state into the log.
  Execute(Request(TCommand::GetStatusFlags), *InnerResult);
  Execute(ReceiptData(1), *InnerResult);
  Execute(ReceiptData(2), *InnerResult);
  Execute(Request(TCommand::GetPrinterState), *InnerResult);
  return VoidDocument();
}

bool TProto::VoidDocument() { return Execute(Request(TCommand::VoidDoc), *InnerResult).Ok(); }

bool TProto::PrintCorrectionReceipt(TFiscalDocument_Tag& doc, TfpStatus&, TXeloresult& result) {
  const TCorrectionPlan plan = ReadCorrectionPlan(doc);
  if (!PrepareDevice(&plan.Cashier, false, result)) return false;
  if (plan.Stop) return StopAt(*plan.Stop, result);

  const TPlanCorrection& c = plan.Correction;
  TRequest correction = Request(TCommand::PrintCorrRec);
  correction.AddOperator(plan.Cashier.Name, "Имя оператора")
      .AddAmount(plan.Payments[0], "Сумма наличного платежа")
      .AddAmount(plan.Payments[1], "Сумма электронного платежа")
      .AddAmount(plan.Payments[2], "Сумма предоплатой")
      .AddAmount(plan.Payments[3], "Сумма постоплатой")
      .AddAmount(plan.Payments[4], "Сумма встречным представлением")
      .AddCorrectionType(c.Type, plan.Sno)
      .AddDate(c.BasisDate, "Дата документа основания коррекции")
      .AddStr(c.BasisNumber, "Номер документа основания коррекции", 32)
      .AddStr(plan.BasisName, "Наименование основания коррекции", 64)
      .AddAmount(plan.Vat[0], "Сумма НДС чека по ставке 18%")
      .AddAmount(plan.Vat[1], "Сумма НДС чека по ставке 10%")
      .AddAmount(plan.Vat[2], "Сумма расчёта по чеку с НДС по ставке 0%")
      .AddAmount(plan.Vat[3], "Сумма расчёта по чеку без НДС")
      .AddAmount(plan.Vat[4], "Сумма НДС чека по расч. ставке 18/118")
      .AddAmount(plan.Vat[5], "Сумма НДС чека по расч. ставке 10/110")
      .AddStr("", "Дополнительный реквизит чека (БСО)");
  // The one command stores the receipt: should its answer be lost, only the
  // number of the last closed receipt, as known before, tells whether it
  // did (the host would send a correction it was told had failed again).
  if (LastClosedDocNum < 0) ReadLastClosedReceipt();
  const int64_t lastBefore = LastClosedDocNum;
  // Stored without a close of ours: read again before the next close.
  LastClosedDocNum = -1;
  if (Execute(correction, result)) {
    result.SetResult(xrOk);
    return true;
  }
  const TXeloresult failure = result;
  switch (ReceiptOutcomeByNumber(lastBefore)) {
    case TCloseOutcome::Unknown: return CloseOutcomeUnknown(failure, result);
    case TCloseOutcome::NotClosed: result = failure; return false;
    case TCloseOutcome::Closed: break;
  }
  Log.Logf(llWarning, "PrintCorrRec failed (%s), but the register holds a new receipt %lld", failure.FullText().c_str(),
           static_cast<long long>(LastClosedDocNum));
  result.SetResult(xrOk);
  return true;
}
