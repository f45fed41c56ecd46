// Marking codes of marked goods (FFD 1.2): checked by the FN, accepted and
// handed to the receipt ahead of the item they belong to.
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/ufpFfdValueTexts.h"
#include "fpCommon/ufpReceipt.h"

namespace {

// Marking sub-requests.
constexpr int kMarkingCheck = 1;
constexpr int kMarkingAccept = 2;
constexpr int kMarkingClear = 3;
constexpr int kMarkingForReceipt = 15;

// Verdicts of a check.
constexpr int kVerdictValid = 0;
constexpr int kVerdictNotValid = 1;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictNotPassed = 3;

}  // namespace

bool TProto::ClearMarkingCodes(TXeloresult& result) {
  return Link->BeginCommand(TCommand::Marking)
      .AddMarkingRequest(FindNumberIndex(MarkingRequests(), kMarkingClear))
      .Execute(result);
}

bool TProto::AcceptMarkingCode(bool accept, TXeloresult& result) {
  return Link->BeginCommand(TCommand::Marking)
      .AddMarkingRequest(FindNumberIndex(MarkingRequests(), kMarkingAccept))
      .AddInt("Режим", accept ? "Принятие КМ для включения в документ" : "Исключение КМ из документа", accept ? 1 : 0)
      .Execute(result);
}

int TProto::CheckMarkingCode(const TItem_Tag& item, int64_t& checkValue, std::string& verdictText) {
  checkValue = 0;
  verdictText = "Неизвестная ошибка";
  const TMarkingData_Tag& marking = *item.MarkingData();
  const std::string code = marking.Value(false).AsBase64();
  const int64_t status = marking.EstimatedStatus(true, "255").AsInteger();
  const bool offline = marking.NoOnline(true, "0").AsInteger() != 0 && SpecialModes;
  const TItemFieldValues values = ItemFieldValues(item);

  TXeloresult& r = *InnerResult;
  Link->BeginCommand(TCommand::Marking)
      .AddMarkingRequest(FindNumberIndex(MarkingRequests(), kMarkingCheck))
      .AddMarkingCode(code)
      .AddInt("Режим обработки кода маркировки", 0)
      .AddInt("Планируемый статус товара(тег 2003)", GoodsStatusName(status), status)
      .AddQuantity(values)
      .AddUnit(Ffd12, values.QuantityUnitType)
      .AddInt("Режим работы",
              offline ? "не проверять КМ в OИСМ (ОПТ, ОБЩЕПИТ, АВТОМАТ)"
                      : "проверять КМ в ОИСМ даже если ФН проверил с отриц. рез.",
              offline ? 2 : 1);
  int64_t v = 0;
  if (!Link->Execute(r) || !Link->GetInt(2, v, r)) {
    verdictText = r.Message;
    return kVerdictFailed;
  }
  checkValue = v;

  // The details only go to the log, each when its field is there.
  TXeloresult quiet;
  int64_t f3 = 0, f4 = 0, f5 = 0, f6 = 0;
  Log.Log(llTalk, MarkGoodsCheckText(v));
  if (Link->GetInt(3, f3, quiet)) Log.Log(llTalk, LocalCheckReasonText(f3));
  const bool has6 = Link->GetInt(6, f6, quiet);
  if (has6) Log.Log(llTalk, OismAnswerText(f6));
  if (has6 && Link->GetInt(4, f4, quiet)) Log.Log(llTalk, MarkRequestResultText(f4, f6));
  if (Link->GetInt(5, f5, quiet)) Log.Log(llTalk, MarkRequestCodeText(f5));

  if (!(v & 1)) {
    verdictText = "проверка не пройдена";
    return kVerdictNotPassed;
  }
  if (v & 2) {
    verdictText = "проверка пройдена, маркировка валидная";
    return kVerdictValid;
  }
  verdictText = "проверка пройдена, маркировка не валидная";
  return kVerdictNotValid;
}

bool TProto::SendItemMarking(const TItem_Tag& item, TXeloresult& result) {
  int64_t checkValue = 0;
  std::string verdictText;
  const int verdict = CheckMarkingCode(item, checkValue, verdictText);
  Log.Logf(llDetail, "Marking code check: verdict %d (%s), check result %lld", verdict, verdictText.c_str(),
           static_cast<long long>(checkValue));
  if (!AcceptMarkingCode(true, result)) return false;

  const TMarkingData_Tag& marking = *item.MarkingData();
  const int64_t status = marking.EstimatedStatus(true, "255").AsInteger();
  return Link->BeginCommand(TCommand::Marking)
      .AddMarkingRequest(FindNumberIndex(MarkingRequests(), kMarkingForReceipt))
      .AddMarkingCode(marking.Value(false).AsBase64())
      .AddInt("присвоенный статус товара (тег 2110)", GoodsStatusName(status), status)
      .AddInt("Режим обработки кода маркировки (тег 2102)", 0)
      .AddInt("Результат проведенной проверки КМ (тег 2106)", checkValue)
      .AddUnit(Ffd12, ItemFieldValues(item).QuantityUnitType)
      .Execute(result);
}
