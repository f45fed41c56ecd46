/*
 * Decides how a task ended by comparing what the register told before it with what it told after.
 * Judge turns the two marks into a verdict, and Evidence puts the same comparison into words.
 * JudgeFailed, for a failure the driver reported, and SettleLeftRunning, for a task found running,
 * turn the verdict into the end to store. A task that cannot be decided stays running as
 * unresolved, until the register answers or a person settles it. Nothing here keeps state or calls
 * the register: the caller asks it, with the mask from FieldsToAsk.
 */
#include "srvOutcome.h"

#include <cstdio>
#include <utility>

#include "Xelo.h"
#include "srvDriver.h"
#include "srvTaskStore.h"

namespace srv {
namespace {

// Codes that say the register's answer was not heard (port, line, answer):
// the register may have done what it was asked.
bool AnswerLost(int code) {
  return code == XeloResultPortOpenError || (code >= XeloResultLowNotReady && code <= XeloResultLowInternalError);
}

std::string Money(int64_t hundredths) {
  char buf[48];
  // The sign is printed apart from the digits, since -50 / 100 is 0 and would lose the minus: -50
  // gives "-0.50", 1205 gives "12.05".
  const int64_t a = hundredths < 0 ? -hundredths : hundredths;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", hundredths < 0 ? "-" : "", static_cast<long long>(a / 100),
                static_cast<long long>(a % 100));
  return buf;
}

std::string Moved(const char* what, int64_t before, int64_t after) {
  const std::string b = std::to_string(before), a = std::to_string(after);
  if (after > before) return std::string(what) + " moved from " + b + " to " + a;
  if (after < before) return std::string(what) + " went down from " + b + " to " + a;
  return std::string(what) + " stayed at " + b;
}

bool OtherSerial(const TRegisterMark& before, const TRegisterMark& after) {
  // A serial missing on either side, or empty before, proves no change; the marks are then
  // compared as if from one register.
  return before.Serial && after.Serial && !before.Serial->empty() && *before.Serial != *after.Serial;
}

// Why the verdict is what it is, in words a person checks against the register.
std::string Evidence(const TDocPlan& plan, const TRegisterMark& before, const TRegisterMark& after) {
  if (OtherSerial(before, after))
    return "another register answers: its factory number is " + *after.Serial + ", the task started on " +
           *before.Serial;
  // Must follow Judge case by case, as this text is stored as the reason for its verdict.
  switch (plan.Class) {
    case TDocClass::Receipt:
      if (!before.DocNumber || !after.DocNumber) return "the last closed document number is not known";
      return Moved("the register's last closed document number", *before.DocNumber, *after.DocNumber);
    case TDocClass::CashInOut:
      if (!before.Cash || !after.Cash) return "the drawer's cash is not known";
      return "the drawer's cash moved by " + Money(*after.Cash - *before.Cash) + " (from " + Money(*before.Cash) +
             " to " + Money(*after.Cash) + "), the document's amount is " + Money(plan.CashAmount);
    case TDocClass::ZReport:
      if (!before.ShiftNumber || !after.ShiftNumber) return "the last closed shift is not known";
      return Moved("the register's last closed shift", *before.ShiftNumber, *after.ShiftNumber);
    case TDocClass::OpenShift:
      if (!after.ShiftState) return "the shift's state is not known";
      return *after.ShiftState != 0 ? "the register's shift is open" : "the register's shift is closed";
    case TDocClass::XReport: return "an X report leaves nothing in the register's status to tell whether it printed";
    default: return "this kind of document leaves nothing in the register's status to judge it by";
  }
}

// The number a stored document was given: the register's last closed
// number, when it moved forward.
std::optional<int64_t> StoredNumber(const TRegisterMark& before, const TRegisterMark& after) {
  // Also called for cash documents and Z reports, whose verdicts rest on other fields, so the
  // number may be absent though the document counts as stored.
  if (after.DocNumber && before.DocNumber && *after.DocNumber > *before.DocNumber) return after.DocNumber;
  return std::nullopt;
}

const char* kSettleByHand =
    "; check the register (its tape, its reports) and settle the task by hand: POST /api/v1/tasks/ID/settle with "
    "{\"printed\": true} or {\"printed\": false}; the register's queue waits until then";

// A task's end as stored: its state, code, message and number.
TOutcome Ended(TTaskState state, std::optional<int> code, std::string message,
               std::optional<int64_t> number = std::nullopt) {
  TOutcome o;
  o.State = state;
  o.Code = code;
  o.Message = std::move(message);
  o.DocNumber = number;
  return o;
}

// A task left running until its outcome is known; needsPerson: only a person can tell.
TOutcome Unresolved(std::optional<int> code, std::string message, bool needsPerson) {
  // The state stays kRunning, so that ResolveLeftRunning takes the task up again before any later
  // task is run.
  TOutcome o = Ended(kRunning, code, std::move(message));
  o.Unresolved = true;
  o.NeedsPerson = needsPerson;
  return o;
}

}  // namespace

int32_t FieldsToAsk(TDocClass c) {
  switch (c) {
    // The shift's state is asked so that Judge can discount the number taken by a shift opening.
    case TDocClass::Receipt: return XeloFieldSerialNum | XeloFieldLastDocNum | XeloFieldShiftState;
    case TDocClass::CashInOut: return XeloFieldSerialNum | XeloFieldLastDocNum | XeloFieldCashRegValue;
    case TDocClass::ZReport:
    case TDocClass::OpenShift:
      return XeloFieldSerialNum | XeloFieldLastDocNum | XeloFieldShiftState | XeloFieldLastShiftNum;
    case TDocClass::XReport:
    case TDocClass::OtherFiscal: return XeloFieldSerialNum | XeloFieldLastDocNum;
    case TDocClass::NonFiscal: return 0;
  }
  return 0;
}

TVerdict Judge(const TDocPlan& plan, const TRegisterMark& before, const TRegisterMark& after) {
  // Checked first, because the numbers of two registers cannot be compared: a change from 120 to
  // 900 would otherwise pass for a printed receipt.
  if (OtherSerial(before, after)) return TVerdict::OtherRegister;
  switch (plan.Class) {
    case TDocClass::Receipt: {
      if (!before.DocNumber || !after.DocNumber) return TVerdict::CannotJudge;
      // A shift the preparation opened took a number of its own.
      const bool opened = before.ShiftState && *before.ShiftState == 0 && after.ShiftState && *after.ShiftState != 0;
      // With 41 as the last number and the shift closed before, 42 and an open shift show the
      // opening alone: 42 > 41 + 1 is false, so not printed, while 43 is printed. Had the shift
      // been open already, 42 would be enough.
      return *after.DocNumber > *before.DocNumber + (opened ? 1 : 0) ? TVerdict::Printed : TVerdict::NotPrinted;
    }
    case TDocClass::CashInOut: {
      if (!before.Cash || !after.Cash) return TVerdict::CannotJudge;
      const int64_t moved = *after.Cash - *before.Cash;
      // With -5000 planned, cash going from 12000 to 7000 moved by -5000, so the document printed.
      // A move of -3000 matches neither outcome and decides nothing.
      if (moved == plan.CashAmount && plan.CashAmount != 0) return TVerdict::Printed;
      return moved == 0 ? TVerdict::NotPrinted : TVerdict::CannotJudge;
    }
    case TDocClass::ZReport:
      if (!before.ShiftNumber || !after.ShiftNumber) return TVerdict::CannotJudge;
      return *after.ShiftNumber > *before.ShiftNumber ? TVerdict::Printed : TVerdict::NotPrinted;
    case TDocClass::OpenShift:
      if (!after.ShiftState) return TVerdict::CannotJudge;
      return *after.ShiftState != 0 ? TVerdict::Printed : TVerdict::NotPrinted;
    default: return TVerdict::CannotJudge;
  }
}

TOutcome JudgeFailed(const TDocPlan& plan, int code, const std::string& message, const TRegisterMark& before,
                     const std::optional<TRegisterMark>& after) {
  const std::string failure = std::to_string(code) + " " + ResultName(code) + ": " + message;
  // Must come before the check of after: Execute asks nothing for this class, so after is empty
  // and the task would otherwise be left unresolved.
  if (plan.Class == TDocClass::NonFiscal) return Ended(kFailed, code, message);
  // No person is needed yet: the task stays running, and SettleLeftRunning judges it against the
  // same earlier mark once the register answers.
  if (!after)
    return Unresolved(
        code,
        "unresolved: the document failed (" + failure +
            ") and the register cannot be asked whether it stored it; the task is settled once it answers",
        false);
  const std::string why = Evidence(plan, before, *after);
  switch (Judge(plan, before, *after)) {
    case TVerdict::Printed: {
      const std::optional<int64_t> number = StoredNumber(before, *after);
      // The end is done, yet the driver's failure code and message are kept with it.
      return Ended(kDone, code,
                   message + "; the register stored the document (" + why + ")" +
                       (number ? " as number " + std::to_string(*number) : std::string()),
                   number);
    }
    case TVerdict::NotPrinted:
      return Ended(kFailed, code, message + "; not printed (" + why + "): safe to send again under a new id");
    case TVerdict::OtherRegister:
      return Unresolved(code, "unresolved: the document failed (" + failure + ") and " + why + kSettleByHand, true);
    case TVerdict::CannotJudge:
      // The register answered with a refusal: it did not take the document.
      if (!AnswerLost(code)) return Ended(kFailed, code, message);
      // With the answer lost, the document may or may not have been taken, and sending it again
      // could print it twice; so a person has to decide.
      return Unresolved(code, "unresolved: the register's answer was lost (" + failure + ") and " + why + kSettleByHand,
                        true);
  }
  return Ended(kFailed, code, message);
}

TOutcome SettleLeftRunning(const TDocPlan& plan, const TRegisterMark& before,
                           const std::optional<TRegisterMark>& after) {
  // Ended at once: ResolveLeftRunning asks nothing for this class, so a wait for the register's
  // answer would never end.
  if (plan.Class == TDocClass::NonFiscal)
    return Ended(kFailed, kNoAnswerCode,
                 "outcome unknown: interrupted while the register ran it; this kind of document leaves no number to "
                 "judge its outcome by: check the register before sending it again");
  if (!after)
    return Unresolved(std::nullopt,
                      "unresolved: the register cannot be asked whether it stored the document; the task is settled "
                      "once it answers",
                      false);
  const std::string why = Evidence(plan, before, *after);
  switch (Judge(plan, before, *after)) {
    case TVerdict::Printed:
      return Ended(kDone, XeloResultOk, "settled by asking the register: " + why, StoredNumber(before, *after));
    case TVerdict::NotPrinted:
      return Ended(kFailed, kNoAnswerCode,
                   "not printed: settled by asking the register (" + why + "); safe to send again under a new id");
    case TVerdict::OtherRegister: return Unresolved(std::nullopt, "unresolved: " + why + kSettleByHand, true);
    case TVerdict::CannotJudge:
      // Unlike in JudgeFailed, there is no driver code here that could show a refusal, so an
      // undecided task goes to a person.
      return Unresolved(std::nullopt, "unresolved: interrupted while the register ran it, and " + why + kSettleByHand,
                        true);
  }
  return Unresolved(std::nullopt, "unresolved", true);
}

bool RecordShowsOutcome(const TDocPlan& plan, const TOutcome& outcome) {
  if (outcome.Unresolved || outcome.State != kDone) return false;
  switch (plan.Class) {
    // Without a number the register has not shown the receipt in its record, so Execute has this
    // end synced at once.
    case TDocClass::Receipt: return outcome.DocNumber.has_value();
    case TDocClass::CashInOut:
    case TDocClass::ZReport:
    case TDocClass::OpenShift: return true;
    // An X report, for one, would come back from settlement as CannotJudge and wait for a person,
    // though its end had been known.
    default: return false;
  }
}

TOutcome PreCheckFailed(int code, const std::string& message) {
  // Failed and not unresolved: no document went out, so no later answer from the register could
  // change this end.
  return Ended(kFailed, code,
               "the register did not answer the questions asked before the document, nothing was sent: " + message);
}

}  // namespace srv
