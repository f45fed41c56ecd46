// Payments of a receipt and the customer data its close command carries.
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpValidators.h"

bool TProto::SendPayment(const TPayment_Tag& payment, TXeloresult& result, bool send) {
  const int64_t value = payment.Value(kRequired).AsInteger();
  if (value < 0) {
    result.SetResult(xrOk);
    return true;
  }
  const int64_t type = payment.TypeIndex(kRequired).AsInteger();
  if (type < 0 || type > 15) {
    return result.Fail(xrLogicError, StrFormat("Invalid %s value %lld, must be in limits [%d...%d]", "Payment index",
                                               static_cast<long long>(type), 0, 15));
  }
  const std::string name = payment.Name(kRequired).AsString();
  if (!send) return true;
  return Execute(Request(TCommand::Payment)
                     .AddInt(type, "Код типа платежа")
                     .AddAmount(value, "Сумма, принятая от покупателя по данному платежу")
                     .AddStr(name, "Дополнительный текст", 40),
                 result)
      .Ok();
}

TProto::TCustomerContact TProto::GetCustomerContact(const TFiscalDocument_Tag* doc) {
  TCustomerContact c;
  if (!doc) return c;
  const TCustomProperties_Tag& props = doc->Header(kOptional).CustomProperties(kOptional);
  c.Contact = props.FindCustomProp(kCustomPropBuyerContact);
  if (c.Contact.empty()) c.Contact = props.FindCustomProp(kCustomPropBuyerContactAlt);
  c.Electronic = props.FindCustomProp(kCustomPropElectronic) == "1";
  if (!c.Contact.empty() || !c.Electronic) return c;

  std::string text = "\r\n    В электронном чеке не указан телефон или электронный адрес покупателя";
  if (!DefCustomerEmailPhone.empty()) {
    c.Contact = DefCustomerEmailPhone;
    text += "\r\n    задано значение по умолчанию в настройке DefCustomerEmailPhone"
            "\r\n    будет использовано значение по умолчанию из этой настройки";
  } else {
    c.Electronic = false;
    text += "\r\n    значение по умолчанию в настройке DefCustomerEmailPhone также пустое"
            "\r\n    в ККТ будет отправлен документ в печатном виде";
  }
  Log.Log(llWarning, text);
  return c;
}

TProto::TCustomerData TProto::GetCustomerData(const TFiscalDocument_Tag* doc) {
  TCustomerData d;
  if (!doc) return d;
  const TInvoice_Tag& invoice = doc->Invoice(kOptional);
  if (invoice.IsAbsent()) return d;
  d.Name = invoice.Name(kOptional).AsString();
  d.Inn = invoice.INN(kOptional).AsString();
  d.Address = invoice.Address(kOptional).AsString();
  if (!IsValidInn(d.Inn)) {
    Log.Logf(llWarning, "Некорректный формат тега 1228 (ИНН покупателя) \"%s\", передаём пустое значение",
             d.Inn.c_str());
    d.Inn.clear();
  } else if (d.Inn.size() == 10) {
    Log.Logf(llWarning,
             "К значению тега 1228 (ИНН покупателя) \"%s\" для организации добавляем \"00\" спереди до длины 12 "
             "символов",
             d.Inn.c_str());
    d.Inn = "00" + d.Inn;
  }
  return d;
}
