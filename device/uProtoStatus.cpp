// Status polling: only the fields the host asked for cost a command.
#include "device/uProto.h"

#include "common/uCommon.h"
#include "device/uAnswerFields.h"
#include "fpCommon/status/ufpStatus.h"

namespace {
// Fills the requested fields of a status record by sending register commands and decoding the
// numbered fields of their answers. The blocks run in a fixed order, and the first failed command
// or unreadable field returns false at once, with fields stored earlier left as they are. Most
// blocks pass their value through the shared variable v, which holds a meaningful number only
// right after a successful read. One block also updates LastClosedDocNum, so a poll can change
// state beyond the record.
constexpr int kPaymentTypes = 16;
// Status flag bits of the shift.
constexpr int64_t kShiftOpenedBit = 1 << 2;
constexpr int64_t kShift24hBit = 1 << 3;
// FN warnings: urgent replacement, resource running out, memory almost full.
constexpr int64_t kFnWarningBits = 0x7;

bool Asked(const TfpStatusField& f) { return f.Requested; }
}  // namespace

bool TProto::GetStatus(TfpStatus& status, TXeloresult& result) {
  // The fields' questions in a fixed order: the register's identity and counters, then its states.
  if (!AskStatusCounters(status, result) || !AskStatusStates(status, result)) return false;
  result.SetResult(xrOk);
  return true;
}

bool TProto::AskStatusCounters(TfpStatus& status, TXeloresult& result) {
  int64_t v = 0;

  if (Asked(status.SerialNum())) {
    const TAnswer answer = Execute(DeviceInfo(1), result);
    if (!answer) return false;
    status.SerialNum().SetValue(Utf8From866(answer.GetField(KktInfoAnswer::kValue)));
    // The register behind the port is the one the work began with (asked
    // again after every reopening): its number tells it from another.
    if (FactoryNumber.empty()) FactoryNumber = status.SerialNum().Value;
  }

  if (Asked(status.SaledValue())) {
    const TAnswer answer = Execute(ShiftData(3), result);
    if (!answer) return false;
    int64_t sum = 0;
    constexpr int kFirst = ShiftDataAnswer::kFirstPaymentSum;
    for (int n = kFirst; n < kFirst + kPaymentTypes; ++n) {
      int64_t amount = 0;
      if (!answer.GetAmount(n, amount, result)) return false;
      if (__builtin_add_overflow(sum, amount, &sum)) {
        return result.Fail(xrLogicError, StrFormat("SaledValue overflow at field number %d", n));
      }
    }
    status.SaledValue().SetValue(sum);
  }

  if (Asked(status.LastShiftNum())) {
    const TAnswer answer = Execute(ShiftData(1), result);
    if (!answer || !answer.GetInt(ShiftDataAnswer::kValue, v, result)) return false;
    if (result.CheckError(xrLogicError, RangeError("LastShiftNum", v, 0, 65535))) return false;
    // The register counts the shift in progress; the host wants the last closed one.
    status.LastShiftNum().SetValue(static_cast<int32_t>(v > 0 ? v - 1 : 0));
  }

  if (Asked(status.LastReceiptNum()) || Asked(status.LastDocNum())) {
    const TAnswer answer = Execute(ReceiptData(2), result);
    if (!answer || !answer.GetInt(RecDataAnswer::kReceiptNumber, v, result)) return false;
    status.LastReceiptNum().SetValue(static_cast<int32_t>(v));
    if (!answer.GetInt(RecDataAnswer::kDocumentNumber, v, result)) return false;
    status.LastDocNum().SetValue(static_cast<int32_t>(v));
    // What a lost close answer is later judged by.
    LastClosedDocNum = v;
  }

  if (Asked(status.CashRegValue())) {
    const TAnswer answer = Execute(DeviceInfo(7), result);
    if (!answer || !answer.GetAmount(KktInfoAnswer::kValue, v, result)) return false;
    status.CashRegValue().SetValue(v);
  }
  return true;
}

bool TProto::AskStatusStates(TfpStatus& status, TXeloresult& result) {
  int64_t v = 0;

  if (Asked(status.ShiftState())) {
    const TAnswer answer = Execute(Request(TCommand::GetStatusFlags), result);
    if (!answer || !answer.GetInt(StatusFlagsAnswer::kFlags, v, result)) return false;
    status.ShiftState().SetValue((v & kShift24hBit)      ? ssOpened24hExceeded
                                 : (v & kShiftOpenedBit) ? ssOpened
                                                         : ssClosed);
  }

  if (Asked(status.DrawerOpened())) {
    const TAnswer answer = Execute(Request(TCommand::GetDrawerState), result);
    if (!answer || !answer.GetInt(DrawerStateAnswer::kState, v, result)) return false;
    status.DrawerOpened().SetValue(v == 1);
  }

  if (Asked(status.EKLZnearEnd())) {
    const TAnswer answer = Execute(FNInfo(2), result);
    if (!answer || !answer.GetInt(FnInfoAnswer::kWarnings, v, result)) return false;
    status.EKLZnearEnd().SetValue((v & kFnWarningBits) != 0);
  }

  if (Asked(status.OFDunSentCount()) || Asked(status.OFDoldestUnSent())) {
    int64_t count = 0;
    TfpDateTime oldest;
    if (!GetOFDQueue(result, count, oldest)) return false;
    status.OFDunSentCount().SetValue(static_cast<int32_t>(count));
    if (status.OFDunSentCount().Value > 0) status.OFDoldestUnSent().SetValue(oldest);
  }
  return true;
}
