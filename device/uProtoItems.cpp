// Receipt items: tax numbers, additional requisites, the AddItem command,
// price lines of informational discounts and the receipt discount, sent from
// the item's plan.
#include <optional>

#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"

int64_t TProto::TaxIndexForDevice(int64_t taxRateIndex, bool isReturn, bool isCorrection) {
  int64_t n = taxRateIndex;
  if (ModelIndex == 0 || !Vat20Remap) return n;
  const bool sale = !isReturn && !isCorrection;
  if (n == 0) {
    n = 100;
    Log.Log(llDetail, "Для передачи налоговой ставки 20% драйвер меняет налоговый индекс с 0 на 100");
    if (sale) Log.Log(llWarning, "В чеке продажи налоговая ставка 20% может не поддерживаться в ККТ");
  } else if (n == 4) {
    n = 101;
    Log.Log(llDetail, "Для передачи налоговой ставки 20/120 драйвер меняет налоговый индекс с 4 на 101");
    if (sale) Log.Log(llWarning, "В чеке продажи налоговая ставка 20/120 может не поддерживаться в ККТ");
  }
  return n;
}

bool TProto::AddReceiptItem(const TItemPlan& item, int index, int64_t tax, TXeloresult& result) {
  PrintUnfiscalContent(item.Before, true, *InnerResult);
  // The Pirit takes the requisites before the marking code, the Viki Print after it.
  if (ModelIndex == 0 && !SendItemRequisites(item.Requisites, result)) return false;
  if (item.Marking && !SendItemMarking(*item.Marking, result)) return false;
  if (ModelIndex != 0 && !SendItemRequisites(item.Requisites, result)) return false;

  const TAddItemValues& v = item.Values;
  TRequest add = Request(TCommand::AddItem);
  add.AddStr(v.Name, "Название товара", 256)
      .AddStr(v.Code, "Артикул товара/номер ТРК", 18)
      .AddQuantity(v.Fields)
      .AddAmount(v.Price, "Цена товара по данному артикулу")
      .AddInt(tax, "Номер ставки налога")
      .AddStr(std::to_string(index + 1), "Номер товарной позиции")
      .AddInt(v.Department, "Номер секции")
      .AddDiscountType(0)
      .AddUnit(Ffd12, v.Fields.QuantityUnitType)
      .AddAmount(0, "Сумма скидки")
      .AddPaymentMethod(v.Fields)
      .AddItemSubject(v.Fields, Ffd12);
  if (!Execute(add, result)) return false;

  // Text around the item never fails the receipt.
  PrintUnfiscalContent(item.After, true, *InnerResult);
  for (const TPlanChildLine& line : item.ChildLines) PrintItemChildLine(line, *InnerResult);
  result.SetResult(xrOk);
  return true;
}

bool TProto::SendItemRequisites(const std::optional<TrecRawTLVtags>& requisites, TXeloresult& result) {
  if (!requisites) {
    result.SetResult(xrOk);
    return true;
  }
  const TrecRawTLVtags& r = *requisites;
  TRequest requisitesRequest = Request(TCommand::SetItemAdditReq);
  requisitesRequest.AddStr(r.Code, "Код товара (Тег 1162 для ФФД 1.05) или код маркировки (Тег 1163 для ФФД 1.2)")
      .AddStr(r.Extra, "Дополнительный реквизит предмета расчёта (Тег 1191)", 64)
      .AddStr("", "Зарезервировано (для передачи тега 1197 используется команда 0x42)")
      .AddInt(r.AgentSign, AgentSignNames(r.AgentSign), "Признак агента по предмету расчёта (Тег 1222)")
      .AddStr(r.SupplierInn, "ИНН поставщика (Тег 1226)", 12)
      .AddStr(r.SupplierPhone, "Телефон поставщика (Тег 1171)", 40)
      .AddStr(r.SupplierName, "Наименование поставщика (Тег 1225)", 256)
      .AddStr(r.TransferOperatorAddress,
              "Адрес оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1005)", 256)
      .AddStr(r.TransferOperatorInn, "ИНН оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1016)",
              12)
      .AddStr(r.TransferOperatorName,
              "Наименование оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1026)", 64)
      .AddStr(r.TransferOperatorPhone,
              "Телефон оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1075)", 40)
      .AddStr(r.AgentOperation, "Операция платежного агента (для банк.пл.агента/субагента, иначе пустой) (Тег 1044)",
              24)
      .AddStr(r.AgentPhone, "Телефон платежного агента (для пл.агента/субагента, иначе пустой) (Тег 1073)", 60)
      .AddStr(r.PaymentOperatorPhone,
              "Телефон оператора по приему платежей (для пл.агента/субагента, иначе пустой) (Тег 1074)", 60);
  if (!r.FoivId.empty()) {
    requisitesRequest.AddStr(r.FoivId, "Идентификатор ФОИВ (Тег 1262)")
        .AddStr(r.BasisDate, "Дата документа основания (Тег 1263)", 8)
        .AddStr(r.BasisNumber, "Номер документа основания (Тег 1264)", 32)
        .AddStr(r.IndustryValue, "Значение отраслевого реквизита (Тег 1265)", 256);
  }
  return Execute(requisitesRequest, result).Ok();
}

bool TProto::PrintItemChildLine(const TPlanChildLine& line, TXeloresult& result) {
  if (!PrintUnfiscalContent(line.Before, true, result)) return false;
  if (!PrintTextLine(TPlanTextLine{line.Line, 0, std::string()}, true, result)) return false;
  return PrintUnfiscalContent(line.After, true, result);
}

bool TProto::SendReceiptDiscount(const std::optional<TPlanDiscount>& discount, TXeloresult& result) {
  if (!discount) {
    result.SetResult(xrOk);
    return true;
  }
  return Execute(Request(TCommand::Discount)
                     .AddInt(1, "скидка на сумму", "Тип скидки")
                     .AddStr(discount->Name, "Название скидки", 38)
                     .AddAmount(-discount->Value, "Сумма скидки"),
                 result)
      .Ok();
}
