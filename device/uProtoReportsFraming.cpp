// Document framing for reports, cash and service documents until the
// receipt flow provides it: prepare the register, close or void the open
// document. Only the no-document close is needed here.
#include "common/uCallbacks.h"
#include "common/uClock.h"
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/ufpFiscalDocument.h"
#include "fpCommon/ufpStatus.h"

namespace {
// Document state (status flags field 3) of a document the FN already holds
// and that only waits for its close.
constexpr int64_t kStoredInFn = 0x80;
// BeginWork refused for a clock difference over 8 minutes.
constexpr uint8_t kErrClockDifference = 0x0B;
}  // namespace

bool TProto::PrepareDevice(const TOperator_Tag* cashier, bool forceWarning, TXeloresult& result) {
  int64_t flags = 0;
  const auto readFlags = [&] {
    return Link->BeginCommand(TCommand::GetStatusFlags).Execute(result) && Link->GetInt(2, flags, result);
  };
  if (!readFlags()) return false;
  if (flags & 1) {  // work not begun since power-on
    const TLocalTime now = ClockLocalNow();
    if (!Link->BeginCommand(TCommand::BeginWork)
             .AddDate("Текущая дата", now)
             .AddTime("Текущее время", now)
             .Execute(result)) {
      if (result.Code != xrLogicError || Link->ErrorCode() != kErrClockDifference) return false;
      CallBacks.ShowCashDialog("", "Проверьте время на кассе!", dkWarning, dbOK, false);
      result.SetResult(xrOk);
    }
    if (!readFlags()) return false;
  }
  int64_t docState = 0;
  if (!Link->GetInt(3, docState, result)) return false;
  if (docState != 0) {
    const bool closed = (docState & 0xF0) == kStoredInFn ? CloseDocument(nullptr, nullptr, result)
                                                         : Link->BeginCommand(TCommand::VoidDoc).Execute(result);
    if (!closed || !readFlags()) return false;
  }
  if (cashier) {
    if (!CheckOFDQueue(forceWarning, false, result)) return false;
    if (!(flags & 4) && !Link->BeginCommand(TCommand::OpenShift)
                             .AddOperator(cashier->Name(false).AsString(), "Имя оператора")
                             .Execute(result))
      return false;
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::CloseDocument(const TFiscalDocument_Tag*, TfpStatus* status, TXeloresult& result) {
  if (!Link->BeginCommand(TCommand::CloseDoc)
           .AddInt("Флаг отрезки", 0)
           .AddStr("", "Адрес покупателя (Тег 1008)")
           .AddInt("Разные флаги", 0)
           .AddStr("", "Место расчетов (Тег 1187)")
           .AddStr("", "Адрес отправителя чеков (Тег 1117)")
           .AddStr("", "Номер автомата (Тег 1036)")
           .AddStr("", "Название дополнительного реквизита пользователя (Тег 1085)")
           .AddStr("", "Значение дополнительного реквизита пользователя (Тег 1086)")
           .AddStr("", "Покупатель (Тег 1227)", 128)
           .AddStr("", "ИНН покупателя (Тег 1228)", 12)
           .Execute(result))
    return false;
  if (status) {
    int64_t v = 0;
    if (Link->GetInt(4, v, *InnerResult)) status->LastDocNum().SetValue(v);
    if (Link->GetInt(6, v, *InnerResult)) status->LastShiftNum().SetValue(v - 1);
  }
  result.SetResult(xrOk);
  return true;
}

bool TProto::CancelDocument() {
  // The first four only put the register's state into the log.
  Link->BeginCommand(TCommand::GetStatusFlags).Execute(*InnerResult);
  ReceiptData(1).Execute(*InnerResult);
  ReceiptData(2).Execute(*InnerResult);
  Link->BeginCommand(TCommand::GetPrinterState).Execute(*InnerResult);
  return Link->BeginCommand(TCommand::VoidDoc).Execute(*InnerResult);
}
