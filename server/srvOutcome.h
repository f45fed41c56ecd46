// Whether a task printed, decided in one place: pure functions over what is
// known (the document's class, the driver's code, what the register told
// before the task and after it). A document counts as stored only when the
// register's own record moved the way that document moves it, on the same
// register.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "srvTaskTypes.h"

namespace srv {

// What a document does to the register's record, and so how its outcome is judged.
enum class TDocClass {
  Receipt,      // sale, return, correction: the last closed document number moves forward
  CashInOut,    // cash paid in or taken out: the drawer's cash moves by exactly the amount
  XReport,      // leaves nothing in the status record to judge it by
  ZReport,      // closes the shift: the last closed shift's number moves forward
  OpenShift,    // opens the shift when it is closed
  OtherFiscal,  // other fiscal documents (unsupported reports)
  NonFiscal,    // unfiscal, program, drawer, display, menu, a marking check: no fiscal record at all
};

struct TDocPlan {
  TDocClass Class = TDocClass::NonFiscal;
  int64_t CashAmount = 0;  // CashInOut: signed hundredths (negative: taken out)
};

// What the register told about itself at one moment; empty: not asked.
struct TRegisterMark {
  std::optional<int64_t> DocNumber;    // last closed document number
  std::optional<std::string> Serial;   // factory number
  std::optional<int64_t> Cash;         // cash in the drawer, hundredths
  std::optional<int> ShiftState;       // 0 closed, otherwise open
  std::optional<int64_t> ShiftNumber;  // last closed shift
};

// What the register is asked before a task of a class (XeloField... mask).
int32_t FieldsToAsk(TDocClass c);

enum class TVerdict {
  Printed,        // the register's record moved as this document moves it
  NotPrinted,     // it did not move (or went down)
  CannotJudge,    // nothing the register tells shows it
  OtherRegister,  // the numbers belong to another register (factory number changed)
};
TVerdict Judge(const TDocPlan& plan, const TRegisterMark& before, const TRegisterMark& after);

// A task's end as it is stored. Unresolved: it stays running, and when
// NeedsPerson, its register's queue waits until someone settles it.
struct TOutcome {
  TTaskState State = kFailed;  // done, failed, or running (unresolved)
  std::optional<int> Code;
  std::string Message;
  std::optional<int64_t> DocNumber;
  bool Unresolved = false;
  bool NeedsPerson = false;
};

// Whether the register's record shows the outcome as the settlement of a
// task found running would judge it (so that the stored end may be lost
// with the power and come back the same): a receipt, cash document, Z
// report or shift opening judged done.
bool RecordShowsOutcome(const TDocPlan& plan, const TOutcome& outcome);

// The code of a task settled without the driver's word on it (the answer
// never reached the server): LowAnswerTimeout.
inline constexpr int kNoAnswerCode = 103;

// The driver reported a failure (code, message); after: what the register
// told after it, empty when it could not be asked.
TOutcome JudgeFailed(const TDocPlan& plan, int code, const std::string& message, const TRegisterMark& before,
                     const std::optional<TRegisterMark>& after);

// A task found running after the server stopped (killed, power lost): after
// is what the register tells now, empty when it cannot be asked.
TOutcome SettleLeftRunning(const TDocPlan& plan, const TRegisterMark& before,
                           const std::optional<TRegisterMark>& after);

// The register did not answer the questions asked before the task: nothing was sent.
TOutcome PreCheckFailed(int code, const std::string& message);

}  // namespace srv
