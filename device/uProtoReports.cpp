// Operations that are not receipts: shift reports, cash paid in or taken
// out, the drawer pulse and programming the clock, taxes and departments.
#include <cstdint>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uAnswerFields.h"
#include "device/uPlanRead.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpProgramFR.h"

namespace {

// OpenDoc document types.
constexpr int kDocCashIn = 4;
constexpr int kDocCashOut = 5;

// Settings of the programming document.
constexpr int kSettingTaxName = 40;
constexpr int kSettingTaxPercent = 41;
constexpr int kSettingDepartmentName = 50;
constexpr int kTaxNameMaxBytes = 18;
constexpr int kDepartmentNameMaxBytes = 40;
constexpr int64_t kTaxIndexMax = 11;
constexpr int64_t kDepartmentMin = 1;
constexpr int64_t kDepartmentMax = 16;

constexpr int kDrawerPulseMs = 150;

// GetKKTinfo: the number of the next X report; GetFNinfo: the shift's
// state (open flag, then its number).
constexpr int kInfoNextXReport = 10;
constexpr int kFnShiftState = 6;

// SetDateTime refused because the new time is more than 24 hours away (or
// the shift is older than that): the register takes it when asked again.
constexpr uint8_t kErrDateConfirm = 0x0A;

// Attributes of the programming document are read as 32-bit numbers.
int64_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

bool TProto::PrintReport(TFiscalDocument_Tag& doc, TfpStatus&, TXeloresult& result) {
  const T_Attr typeAttr = doc.Report(kRequired).ReportType(kRequired);
  const TReportType type = typeAttr.AsReportType();
  const TOperator_Tag& cashierTag = doc.Header(kRequired).Operator(kRequired);
  // The X and Z reports carry the cashier: read before the register is
  // touched. The shift's own report needs the name only to open the shift.
  const TPlanCashier cashier = type == rtX || type == rtZ ? ReadCashier(cashierTag) : ReadCashierWhenNeeded(cashierTag);
  // A Z report shows the OFD warning again even when it was shown before.
  if (!PrepareDevice(&cashier, type == rtZ, result, type == rtOpenShiftReport)) return false;
  switch (type) {
    case rtX:
    case rtZ: {
      // A report whose answer is lost may have printed: what the register
      // counts before it lets the driver tell afterwards.
      int64_t nextX = -1;
      if (type == rtX && !NextXReport(nextX)) nextX = -1;
      const TAnswer answer = Execute(Request(type == rtX ? TCommand::PrintXreport : TCommand::PrintZreport)
                                         .AddOperator(cashier.Name, "Имя оператора"),
                                     result);
      if (!answer) {
        const TXeloresult failure = result;
        switch (ReportOutcome(type == rtZ, nextX, failure, answer.ErrorCode())) {
          case TCloseOutcome::Closed: break;
          case TCloseOutcome::NotClosed: return false;
          case TCloseOutcome::Unknown: return CloseOutcomeUnknown(failure, result);
        }
      }
      result.SetResult(xrOk);
      return true;
    }
    case rtOpenShiftReport:  // the preparation has opened the shift
      result.SetResult(xrOk);
      return true;
    default:
      // The host's own text, even an empty one: "x" is not the X report's
      // name, and the host should see what it sent.
      return result.Fail(xrFunctionNotSupported, "PrintReport " + typeAttr.AsString(), "TProto.PrintReport");
  }
}

bool TProto::CashInOut(TFiscalDocument_Tag& doc, TfpStatus&, TXeloresult& result) {
  // Read before the register is touched, in the order the document goes.
  const TCashPlan plan = ReadCashPlan(doc);
  if (plan.Stop) return StopAt(*plan.Stop, result);
  const int64_t value = plan.Value;
  bool done = PrepareDevice(&plan.Cashier, false, result);
  if (done) {
    // Should the close's answer be lost, the drawer tells whether the
    // register took the document (the host would repeat a cash operation it
    // was told had failed). Asked once: without an answer here there is
    // nothing to compare with later, and the document goes on as before.
    int64_t cashBefore = 0;
    const bool cashKnown = CashInDrawer(cashBefore);
    done = Execute(Request(TCommand::OpenDoc)
                       .AddDocumentMode(FindNumberIndex(DocumentTypes(), value < 0 ? kDocCashOut : kDocCashIn), false,
                                        false, false)
                       .AddInt(1, "Номер отдела")
                       .AddOperator(plan.Cashier.Name, "Имя оператора")
                       .AddInt(1, "Номер документа"),
                   result) &&
           Execute(Request(TCommand::CashInOut)
                       .AddStr("", "Название или тип купюры")
                       .AddAmount(value < 0 ? -value : value, "Сумма"),
                   result);
    if (done && !CloseDocument(nullptr, nullptr, result, TClosing::Cash)) {
      const TXeloresult failure = result;
      switch (CashCloseOutcome(cashKnown, cashBefore, value, failure)) {
        case TCloseOutcome::Closed: break;
        case TCloseOutcome::NotClosed: done = false; break;
        case TCloseOutcome::Unknown: done = CloseOutcomeUnknown(failure, result); break;
      }
    }
  }
  if (done) {
    result.SetResult(xrOk);
    return true;
  }
  VoidDocument();
  return false;
}

bool TProto::NextXReport(int64_t& number) {
  const TAnswer answer = Execute(DeviceInfo(kInfoNextXReport), *InnerResult);
  return answer && answer.GetInt(KktInfoAnswer::kValue, number, *InnerResult);
}

bool TProto::ShiftIsOpen(bool& open) {
  int64_t v = 0;
  const TAnswer answer = Execute(FNInfo(kFnShiftState), *InnerResult);
  if (!answer || !answer.GetInt(FnInfoAnswer::kValue, v, *InnerResult)) return false;
  open = v != 0;
  return true;
}

TProto::TCloseOutcome TProto::ReportOutcome(bool zReport, int64_t nextXBefore, const TXeloresult& failure,
                                            uint8_t deviceError) {
  // The register answered with its own error: it did not print. Errors 0x01
  // and 0x03 are asked about: they may answer the repeat of a report that
  // printed before the register restarted (work not begun yet), not the
  // report itself.
  if (failure.Code == xrLogicError && deviceError != 0 && deviceError != 0x01 && deviceError != 0x03)
    return TCloseOutcome::NotClosed;
  bool printed = false;
  if (zReport) {
    // The preparation left the shift open; only the Z report closes it.
    bool open = true;
    if (!AskUntilAnswered([&] { return ShiftIsOpen(open); })) return TCloseOutcome::Unknown;
    printed = !open;
  } else {
    int64_t nextX = 0;
    if (nextXBefore < 0 || !AskUntilAnswered([&] { return NextXReport(nextX); })) return TCloseOutcome::Unknown;
    printed = nextX != nextXBefore;
  }
  if (!printed) return TCloseOutcome::NotClosed;
  Log.Logf(llWarning, "%s report failed (%s), but the register has printed it", zReport ? "Z" : "X",
           failure.FullText().c_str());
  return TCloseOutcome::Closed;
}

bool TProto::OpenDrawer(int32_t, TXeloresult& result) {
  return Execute(Request(TCommand::OpenDrawer).AddInt(kDrawerPulseMs, "Длительность импульса в мсек"), result).Ok();
}

bool TProto::Programming(TProgramFR_Tag& doc, TXeloresult& result) {
  if (!doc.ProgramDateTime(kOptional).IsAbsent()) {
    const TLocalTime now = ClockLocalNow();
    TAnswer answer;
    const auto setDateTime = [&] {
      answer = Execute(Request(TCommand::SetDateTime).AddDate(now, "Текущая дата").AddTime(now, "Текущее время"),
                       result);
      return answer.Ok();
    };
    if (!setDateTime()) {
      if (result.Code != xrLogicError || answer.ErrorCode() != kErrDateConfirm) return false;
      // The register asks for the same time once more to confirm the jump.
      if (!setDateTime()) return false;
    }
  }

  // A tax or department the document cannot describe ends its list; the
  // rest of the programming goes on.
  try {
    for (const TTax_Tag& tax : doc.Taxes()) {
      const int64_t index = Low32(tax.TaxRateIndex(kRequired).AsInteger());
      if (index < 0 || index > kTaxIndexMax) {
        return result.Fail(xrLogicError, RangeError("Tax rate index", index, 0, kTaxIndexMax));
      }
      if (!Execute(Request(TCommand::SetSettingsTable)
                       .AddSettingNumber(FindNumberIndex(SettingNumbers(), kSettingTaxName))
                       .AddInt(index, "Индекс (для массивов)")
                       .AddStr(tax.RateName(kRequired).AsString(), "Новое значение элемента таблицы", kTaxNameMaxBytes),
                   result))
        return false;
      const int64_t rate = Low32(tax.RateValue(kRequired).AsInteger());
      if (!Execute(Request(TCommand::SetSettingsTable)
                       .AddSettingNumber(FindNumberIndex(SettingNumbers(), kSettingTaxPercent))
                       .AddInt(index, "Индекс (для массивов)")
                       .AddPercent(static_cast<int32_t>(rate), "Новое значение элемента таблицы"),
                   result))
        return false;
    }
  } catch (const EXmlTagError& e) {
    Log.Logf(llDetail, "Taxes programming stopped: %s", e.what());
  }

  try {
    for (const TDepartment_Tag& department : doc.ProgramDepartments(kRequired).Departments()) {
      const int64_t number = Low32(department.Number(kRequired).AsInteger());
      if (number < kDepartmentMin || number > kDepartmentMax) {
        return result.Fail(xrLogicError, RangeError("Department index", number, kDepartmentMin, kDepartmentMax));
      }
      if (!Execute(Request(TCommand::SetSettingsTable)
                       .AddSettingNumber(FindNumberIndex(SettingNumbers(), kSettingDepartmentName))
                       .AddInt(number, "Индекс (для массивов)")
                       .AddStr(department.Name(kRequired).AsString(), "Новое значение элемента таблицы",
                               kDepartmentNameMaxBytes),
                   result))
        return false;
    }
  } catch (const EXmlTagError& e) {
    Log.Logf(llDetail, "Departments programming stopped: %s", e.what());
  }

  result.SetResult(xrOk);
  return true;
}
