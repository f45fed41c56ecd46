// Marking codes of marked goods (FFD 1.2): checked by the FN, accepted and
// handed to the receipt ahead of the item they belong to.
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"
#include "fpCommon/document/ufpReceipt.h"

namespace {

// Marking sub-request that hands a checked code to the receipt.
constexpr int kMarkingForReceipt = 15;

}  // namespace

bool TProto::SendItemMarking(const TItem_Tag& item, TXeloresult& result) {
  const TMarkingCheckValues marking = MarkingCheckValues(item);
  int64_t checkValue = 0;
  std::string verdictText;
  const int verdict = CheckMarkingCode(marking, checkValue, verdictText);
  Log.Logf(llDetail, "Marking code check: verdict %d (%s), check result %lld", verdict, verdictText.c_str(),
           static_cast<long long>(checkValue));
  if (!AcceptMarkingCode(true, result)) return false;

  return Execute(Request(TCommand::Marking)
                     .AddMarkingRequest(FindNumberIndex(MarkingRequests(), kMarkingForReceipt))
                     .AddMarkingCode(marking.Code)
                     .AddInt(marking.Status, GoodsStatusName(marking.Status), "присвоенный статус товара (тег 2110)")
                     .AddInt(0, "Режим обработки кода маркировки (тег 2102)")
                     .AddInt(checkValue, "Результат проведенной проверки КМ (тег 2106)")
                     .AddUnit(Ffd12, marking.Quantity.QuantityUnitType),
                 result)
      .Ok();
}
