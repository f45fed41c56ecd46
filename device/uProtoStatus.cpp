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
  int64_t v = 0;

  if (Asked(status.SerialNum())) {
    if (!DeviceInfo(1).Execute(result)) return false;
    status.SerialNum().SetValue(Utf8From866(Link->GetField(KktInfoAnswer::kValue)));
  }

  if (Asked(status.SaledValue())) {
    if (!ShiftData(3).Execute(result)) return false;
    int64_t sum = 0;
    constexpr int kFirst = ShiftDataAnswer::kFirstPaymentSum;
    for (int n = kFirst; n < kFirst + kPaymentTypes; ++n) {
      int64_t amount = 0;
      if (!Link->GetAmount(n, amount, result)) return false;
      // Signed overflow is undefined in C++, so the builtin detects it and the poll fails naming
      // the field, instead of reporting a wrong total.
      if (__builtin_add_overflow(sum, amount, &sum)) {
        return result.Fail(xrLogicError, StrFormat("SaledValue overflow at field number %d", n));
      }
    }
    status.SaledValue().SetValue(sum);
  }

  if (Asked(status.LastShiftNum())) {
    if (!ShiftData(1).Execute(result) || !Link->GetInt(ShiftDataAnswer::kValue, v, result)) return false;
    // The range check comes before the narrowing cast below. A register value of 58 is reported as
    // 57, and 0 stays 0 instead of becoming -1.
    if (result.CheckError(xrLogicError, RangeError("LastShiftNum", v, 0, 65535))) return false;
    // The register counts the shift in progress; the host wants the last closed one.
    status.LastShiftNum().SetValue(static_cast<int32_t>(v > 0 ? v - 1 : 0));
  }

  // One answer carries both numbers, so asking for either fills both.
  if (Asked(status.LastReceiptNum()) || Asked(status.LastDocNum())) {
    if (!ReceiptData(2).Execute(result) || !Link->GetInt(RecDataAnswer::kReceiptNumber, v, result)) return false;
    status.LastReceiptNum().SetValue(static_cast<int32_t>(v));
    if (!Link->GetInt(RecDataAnswer::kDocumentNumber, v, result)) return false;
    status.LastDocNum().SetValue(static_cast<int32_t>(v));
    // What a lost close answer is later judged by.
    LastClosedDocNum = v;
  }

  if (Asked(status.CashRegValue())) {
    if (!DeviceInfo(7).Execute(result) || !Link->GetAmount(KktInfoAnswer::kValue, v, result)) return false;
    status.CashRegValue().SetValue(v);
  }

  if (Asked(status.ShiftState())) {
    if (!Link->BeginCommand(TCommand::GetStatusFlags).Execute(result) ||
        !Link->GetInt(StatusFlagsAnswer::kFlags, v, result))
      return false;
    // The 24-hour bit is tested first because it must win when both bits are set: flags 0x0C give
    // ssOpened24hExceeded, 0x04 ssOpened and 0x00 ssClosed.
    status.ShiftState().SetValue((v & kShift24hBit) ? ssOpened24hExceeded : (v & kShiftOpenedBit) ? ssOpened : ssClosed);
  }

  if (Asked(status.DrawerOpened())) {
    if (!Link->BeginCommand(TCommand::GetDrawerState).Execute(result) ||
        !Link->GetInt(DrawerStateAnswer::kState, v, result))
      return false;
    status.DrawerOpened().SetValue(v == 1);
  }

  if (Asked(status.EKLZnearEnd())) {
    if (!FNInfo(2).Execute(result) || !Link->GetInt(FnInfoAnswer::kWarnings, v, result)) return false;
    // One warning bit is enough: 0x4 gives true, while 0x8 lies outside the mask and gives false.
    status.EKLZnearEnd().SetValue((v & kFnWarningBits) != 0);
  }

  if (Asked(status.OFDunSentCount()) || Asked(status.OFDoldestUnSent())) {
    int64_t count = 0;
    TfpDateTime oldest;
    if (!GetOFDQueue(result, count, oldest)) return false;
    status.OFDunSentCount().SetValue(static_cast<int32_t>(count));
    // With an empty queue there is no oldest document, so that field stays unset even if it was
    // requested.
    if (status.OFDunSentCount().Value > 0) status.OFDoldestUnSent().SetValue(oldest);
  }

  result.SetResult(xrOk);
  return true;
}
