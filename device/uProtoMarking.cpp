// Marking codes (FFD 1.2): the FN checks a code (and asks the marking system
// online), the code is accepted into or taken out of the document, and the
// codes kept in the FN are cleared. A stand-alone check returns its verdict
// to the host as XML and leaves nothing accepted.
#include <optional>
#include <string>

#include "common/uLog.h"
#include "device/uAnswerFields.h"
#include "device/uPlanRead.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"

namespace {

// Marking sub-requests.
constexpr int kMarkingCheck = 1;
constexpr int kMarkingAccept = 2;
constexpr int kMarkingClear = 3;

// Verdicts of a check, with the texts the host sees.
constexpr int kVerdictValid = 0;
constexpr int kVerdictNotValid = 1;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictNotPassed = 3;
constexpr const char* kTextUnknown = "Неизвестная ошибка";
constexpr const char* kTextValid = "проверка пройдена, маркировка валидная";
constexpr const char* kTextNotValid = "проверка пройдена, маркировка не валидная";
constexpr const char* kTextNotPassed = "проверка не пройдена";

constexpr const char* kNoMarkingData = "Отсутствуют данные маркировки";

TRequest MarkingRequest(const TLowLvl& link, int number) {
  TRequest request = link.Request(TCommand::Marking);
  request.AddMarkingRequest(FindNumberIndex(MarkingRequests(), number));
  return request;
}

}  // namespace

bool TProto::ClearMarkingCodes(TXeloresult& result) {
  return Execute(MarkingRequest(*Link, kMarkingClear), result).Ok();
}

bool TProto::AcceptMarkingCode(bool accept, TXeloresult& result) {
  return Execute(MarkingRequest(*Link, kMarkingAccept)
                     .AddInt(accept ? 1 : 0,
                             accept ? "Принятие КМ для включения в документ" : "Исключение КМ из документа", "Режим"),
                 result)
      .Ok();
}

int TProto::CheckMarkingCode(const TMarkingCheckValues& item, int64_t& checkValue, std::string& verdictText) {
  checkValue = 0;
  verdictText = kTextUnknown;
  // Checking offline is only for registers that support the special modes.
  const bool offline = item.NoOnline && SpecialModes;

  TXeloresult& inner = *InnerResult;
  TRequest check = MarkingRequest(*Link, kMarkingCheck);
  check.AddMarkingCode(item.Code)
      .AddInt(0, "Режим обработки кода маркировки")
      .AddInt(item.Status, GoodsStatusName(item.Status), "Планируемый статус товара(тег 2003)")
      .AddQuantity(item.Quantity)
      .AddUnit(Ffd12, item.Quantity.QuantityUnitType)
      .AddInt(offline ? 2 : 1,
              offline ? "не проверять КМ в OИСМ (ОПТ, ОБЩЕПИТ, АВТОМАТ)"
                      : "проверять КМ в ОИСМ даже если ФН проверил с отриц. рез.",
              "Режим работы");
  int64_t v = 0;
  const TAnswer answer = Execute(check, inner);
  if (!answer || !answer.GetInt(MarkCheckAnswer::kCheckResult, v, inner)) {
    verdictText = inner.Message;
    return kVerdictFailed;
  }
  checkValue = v;

  // The details only go to the log, each when its field is there.
  TXeloresult quiet;
  int64_t reason = 0, requestResult = 0, requestCode = 0, oismAnswer = 0;
  Log.Log(llTalk, MarkGoodsCheckText(v));
  if (answer.GetInt(MarkCheckAnswer::kLocalCheckReason, reason, quiet)) Log.Log(llTalk, LocalCheckReasonText(reason));
  const bool hasOismAnswer = answer.GetInt(MarkCheckAnswer::kOismAnswer, oismAnswer, quiet);
  if (hasOismAnswer) Log.Log(llTalk, OismAnswerText(oismAnswer));
  if (hasOismAnswer && answer.GetInt(MarkCheckAnswer::kRequestResult, requestResult, quiet))
    Log.Log(llTalk, MarkRequestResultText(requestResult, oismAnswer));
  if (answer.GetInt(MarkCheckAnswer::kRequestCode, requestCode, quiet))
    Log.Log(llTalk, MarkRequestCodeText(requestCode));

  if (!(v & 1)) {
    verdictText = kTextNotPassed;
    return kVerdictNotPassed;
  }
  if (v & 2) {
    verdictText = kTextValid;
    return kVerdictValid;
  }
  verdictText = kTextNotValid;
  return kVerdictNotValid;
}

bool TProto::CheckMarking(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) {
  const TOperator_Tag& cashierTag = doc.Header(kRequired).Operator(kRequired);
  const TarItem_Tag& items = doc.Receipt(kRequired).Items();
  // One item, and one that carries a code: without it there is nothing to check.
  const bool oneMarkedItem = items.size() == 1 && items[0].MarkingData();
  // Read before the register is touched; the cashier's name only when a
  // closed shift needs it.
  std::optional<TMarkingCheckValues> marking;
  if (oneMarkedItem) marking = ReadMarkingCheck(items[0]);
  const TPlanCashier cashier = ReadCashierWhenNeeded(cashierTag);

  if (!PrepareDevice(&cashier, false, result)) return false;
  if (!ClearMarkingCodes(result)) return false;
  if (!marking) {
    return result.Fail(xrAssertInvalidXMLParams, kNoMarkingData);
  }
  int64_t checkValue = 0;
  std::string text;
  const int verdict = CheckMarkingCode(*marking, checkValue, text);
  // The check must not leave the code accepted in the FN. After a check
  // that got no verdict the register may hold no code to take out; the
  // verdict still goes to the host.
  if (verdict == kVerdictFailed)
    AcceptMarkingCode(false, *InnerResult);
  else if (!AcceptMarkingCode(false, result))
    return false;

  TFiscalDocumentReturn reply;
  reply.SetCheckMarkingInfo(std::to_string(verdict), text, TFiscalDocumentReturn::MarkSignOf(checkValue));
  status.XMLbuffer().SetValue(reply.GetXml());
  result.SetResult(xrOk);
  return true;
}
