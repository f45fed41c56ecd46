// Payments of a receipt and the customer data its close command carries,
// from the receipt's plan.
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/document/ufpValidators.h"

bool TProto::SendPayment(const TPlanPayment& payment, TXeloresult& result) {
  return Execute(Request(TCommand::Payment)
                     .AddInt(payment.Type, "Код типа платежа")
                     .AddAmount(payment.Value, "Сумма, принятая от покупателя по данному платежу")
                     .AddStr(payment.Name, "Дополнительный текст", 40),
                 result)
      .Ok();
}

TProto::TCustomerContact TProto::GetCustomerContact(const TPlanCustomer* customer) {
  TCustomerContact c;
  if (!customer) return c;
  c.Contact = customer->Contact.empty() ? customer->ContactAlt : customer->Contact;
  c.Electronic = customer->Electronic;
  if (!c.Contact.empty() || !c.Electronic) return c;

  std::string text = "\r\n    В электронном чеке не указан телефон или электронный адрес покупателя";
  if (!DefCustomerEmailPhone.empty()) {
    c.Contact = DefCustomerEmailPhone;
    text +=
        "\r\n    задано значение по умолчанию в настройке DefCustomerEmailPhone"
        "\r\n    будет использовано значение по умолчанию из этой настройки";
  } else {
    c.Electronic = false;
    text +=
        "\r\n    значение по умолчанию в настройке DefCustomerEmailPhone также пустое"
        "\r\n    в ККТ будет отправлен документ в печатном виде";
  }
  Log.Log(llWarning, text);
  return c;
}

TProto::TCustomerData TProto::GetCustomerData(const TPlanCustomer* customer) {
  TCustomerData d;
  if (!customer || !customer->HasInvoice) return d;
  d.Name = customer->Name;
  d.Inn = customer->Inn;
  d.Address = customer->Address;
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
