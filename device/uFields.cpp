// Field builders and answer parsers of the packet link: every parameter goes
// to the register as text, in code page 866 where it is text.
#include "device/uFields.h"

#include <algorithm>
#include <limits>

#include "common/uLog.h"
#include "device/uRequest.h"
#include "fpCommon/result/ufpResult_.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"

namespace {

constexpr char kCaseCaption[] = "Номер запроса";
constexpr char kFieldSeparator = 0x1C;  // FS

// The names requests built without a link show.
const TFfdValueTexts& DefaultTexts() {
  static const TFfdValueTexts texts = DefaultFfdValueTexts();
  return texts;
}

// Text in code page 866, cut to `maxBytes` (0 = no cut).
std::string To866Cut(const std::string& text, size_t maxBytes) {
  // The cut is made after the conversion, so maxBytes counts code page 866 bytes. That page has
  // one byte per character, so the cut cannot split one, which cutting the UTF-8 input could do.
  std::string bytes = Utf8To866(text);
  if (maxBytes > 0 && bytes.size() > maxBytes) bytes.resize(maxBytes);
  return bytes;
}

// Gives the log form "3(text)" that the coded fields share. The cast makes the argument match %lld
// on platforms where int64_t is long.
std::string NumberedText(int64_t number, const std::string& text) {
  return StrFormat("%lld(%s)", static_cast<long long>(number), text.c_str());
}

// Gregorian rule: 2000 and 2024 are leap years, 2100 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs the full year, not the two digits of the link, because February depends on it. The month
// is checked first since it indexes kDays.
bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= (m == 2 && IsLeap(y) ? 29 : kDays[m - 1]);
}

}  // namespace

// Of these texts only UnitShortName supplies bytes that are sent, through the unit name in
// AddUnit. The others end up in field descriptions and warnings, so replacing them changes the log
// and not the request.
TFfdValueTexts DefaultFfdValueTexts() {
  TFfdValueTexts t;
  t.TaxSystemName = TaxSystemName;
  t.ItemSubjectName = ItemSubjectName;
  t.PaymentMethodName = PaymentMethodName;
  t.UnitShortName = MeasureUnitName;
  t.UnitLogName = MeasureUnitLogName;
  return t;
}

// --- requests ------------------------------------------------------------------

TRequest::TRequest(TCommand command) : TRequest(command, DefaultTexts(), nullptr, false) {}

TRequest::TRequest(TCommand command, const TFfdValueTexts& texts, TLog* log, bool longLayout)
    : command_(command), texts_(&texts), log_(log), longLayout_(longLayout) {
  // Room for a typical request at once, instead of growing field by field.
  fields_.reserve(96);
  fieldsDescription_.reserve(longLayout ? 512 : 192);
}

TRequest& TRequest::AddField(std::string_view data, const std::string& display, TFieldCaption caption,
                             const char* kind) {
  // A byte that frames the packets would cut the field (or the request)
  // short and shift every field after it: such a request is never sent.
  const auto reserved = std::find_if(data.begin(), data.end(), IsLinkReserved);
  if (reserved != data.end() && refusal_.empty())
    refusal_ = StrFormat(
        "Field \"%s\" holds the byte 0x%02X, which the register's link reserves for its framing; "
        "the request is not sent",
        caption.empty() ? (kind ? kind : "") : caption.Text().data(),
        static_cast<unsigned>(static_cast<uint8_t>(*reserved)));
  fields_.append(data);
  fields_ += kFieldSeparator;
  const std::string kindName = kind ? kind : "";
  if (!longLayout_) {
    if (!fieldsDescription_.empty()) fieldsDescription_ += ' ';
    fieldsDescription_ += kindName.substr(0, 1) + "[" + display + "]";
  } else {
    if (!fieldsDescription_.empty()) fieldsDescription_ += "\r\n  ";
    fieldsDescription_ += kindName + "[" + display + "]";
    if (!caption.empty()) fieldsDescription_.append("(").append(caption.Text()).append(")");
  }
  return *this;
}

// --- builders ------------------------------------------------------------------

TRequest& TRequest::AddInt(int64_t value, const std::string& note, TFieldCaption caption) {
  const std::string data = std::to_string(value);
  return AddField(data, note.empty() ? data : data + "{" + note + "}", caption, "Int");
}

TRequest& TRequest::AddStr(const std::string& text, TFieldCaption caption, int maxLength) {
  const std::string bytes = To866Cut(text, maxLength > 0 ? static_cast<size_t>(maxLength) : 0);
  return AddField(bytes, Utf8From866(bytes), caption, "Str");
}

TRequest& TRequest::AddOperator(const std::string& name, TFieldCaption caption) {
  const std::string bytes = To866Cut(name, 64);
  return AddField(bytes, Utf8From866(bytes), caption, "Operator");
}

TRequest& TRequest::AddDate(const TDate& date, TFieldCaption caption) {
  const int yy = ((date.Year % 100) + 100) % 100;
  return AddField(StrFormat("%02d%02d%02d", date.Day, date.Month, yy),
                  StrFormat("%04d-%02d-%02d", date.Year, date.Month, date.Day), caption, "Date");
}

TRequest& TRequest::AddDate(const TLocalTime& date, TFieldCaption caption) {
  TDate d;
  d.Year = date.Year;
  d.Month = date.Month;
  d.Day = date.Day;
  return AddDate(d, caption);
}

TRequest& TRequest::AddTime(int hour, int minute, int second, TFieldCaption caption) {
  return AddField(StrFormat("%02d%02d%02d", hour, minute, second), StrFormat("%02d:%02d:%02d", hour, minute, second),
                  caption, "Time");
}

TRequest& TRequest::AddTime(const TLocalTime& time, TFieldCaption caption) {
  return AddTime(time.Hour, time.Minute, time.Second, caption);
}

TRequest& TRequest::AddAmount(int64_t hundredths, TFieldCaption caption) {
  const std::string data = FormatFixed(2, '.', false, hundredths);
  return AddField(data, data, caption, "Amount");
}

TRequest& TRequest::AddPercent(int32_t hundredthsOfPercent, TFieldCaption caption) {
  const std::string data = FormatFixed(4, '.', false, static_cast<int64_t>(hundredthsOfPercent) * 100);
  return AddField(data, data, caption, "Percent");
}

TRequest& TRequest::AddQuantity(const TItemFieldValues& item) {
  if (item.QuantityUnitType == 0 && item.PartsPerPackage > 0) {
    const std::string data = StrFormat("%lld/%lld", static_cast<long long>(item.Quantity / 1000),
                                       static_cast<long long>(item.PartsPerPackage));
    return AddField(data, data,
                    "Количество проданного товара (Тег 1293 - числитель) / количество товара в упаковке "
                    "(Тег 1294 - знаменатель); для штучного товара (Тег 2108 = 0)",
                    "Quantity");
  }
  // Quantity x 1 000 000 with 9 decimals is Quantity with 3 decimals; the
  // latter cannot overflow.
  const std::string data = FormatFixed(3, '.', false, item.Quantity);
  return AddField(data, data, "Количество товара (тег 1023)", "Quantity");
}

TRequest& TRequest::AddUnit(bool measureCode, int64_t unitCode) {
  if (measureCode)
    return AddField(std::to_string(unitCode), NumberedText(unitCode, FfdText(texts_->UnitLogName, unitCode)),
                    "Мера количества предмета расчёта (тег 2108)", "Unit");
  const std::string bytes = Utf8To866(FfdText(texts_->UnitShortName, unitCode));
  return AddField(bytes, Utf8From866(bytes), "Единица измерения", "Unit");
}

TRequest& TRequest::AddMarkingCode(std::string_view code) {
  std::string display;
  display.reserve(code.size());
  for (char c : code) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20)
      display += StrFormat("$%02X", b);
    else
      display += c;
  }
  return AddField(code, display, "Код маркировки в \"сыром\" виде", "Marking");
}

TRequest& TRequest::AddCase(TNumberedTable table, int index, TFieldCaption caption) {
  const TNumberedText e = NumberedEntry(table, index);
  return AddField(std::to_string(e.Number), NumberedText(e.Number, e.Text), caption, "Case");
}

TRequest& TRequest::AddShiftCounterRequest(int index) { return AddCase(ShiftDataRequests(), index, kCaseCaption); }
TRequest& TRequest::AddDeviceInfoRequest(int index) { return AddCase(DeviceInfoRequests(), index, kCaseCaption); }
TRequest& TRequest::AddReceiptDataRequest(int index) { return AddCase(ReceiptDataRequests(), index, kCaseCaption); }
TRequest& TRequest::AddErrorInfoRequest(int index) { return AddCase(ErrorInfoRequests(), index, kCaseCaption); }
TRequest& TRequest::AddSettingNumber(int index) { return AddCase(SettingNumbers(), index, "Номер"); }
TRequest& TRequest::AddFNInfoRequest(int index) { return AddCase(FNInfoRequests(), index, kCaseCaption); }
TRequest& TRequest::AddMarkingRequest(int index) { return AddCase(MarkingRequests(), index, kCaseCaption); }

TRequest& TRequest::AddDocumentMode(int documentTypeIndex, bool packetMode, bool deferredRequisites, bool notPrinted) {
  const TNumberedText type = NumberedEntry(DocumentTypes(), documentTypeIndex);
  int value = type.Number;
  std::string display = NumberedText(type.Number, type.Text);
  if (packetMode) {
    value += 16;
    display += ", Пакетный режим";
  }
  if (deferredRequisites) {
    value += 32;
    display += ", Отложенная печать реквизитов";
  }
  if (notPrinted) {
    value += 128;
    display += ", Чек не печатается";
  }
  return AddField(std::to_string(value), display, "Режим и тип документа", "Bin");
}

TRequest& TRequest::AddCorrectionType(const TCorrectionFieldValues& document, int taxSystemIndex) {
  int value = 0;
  std::string description;
  if (document.CorrectionType != 0) {
    value |= 1;
    description = "коррекция по предписанию";
  } else {
    description = "самостоятельная коррекция";
  }
  const int64_t sign = document.CalculationSign;
  if (sign == 2 || sign == 4) {
    value += 64;
    description += " возврата";
  }
  if (sign == 3 || sign == 4) {
    value += 2;
    description += " расхода";
  } else {
    description += " прихода";
  }
  // Taxation systems are numbered like their indexes.
  const int taxSystem = taxSystemIndex;
  value += 4 * taxSystem;
  description += "; СНО " + NumberedText(taxSystem, FfdText(texts_->TaxSystemName, taxSystem));
  return AddField(std::to_string(value), NumberedText(value, description), "Тип коррекции", "Bin");
}

TRequest& TRequest::AddTaxSystem(int taxSystemIndex) {
  return AddField(std::to_string(taxSystemIndex),
                  NumberedText(taxSystemIndex, FfdText(texts_->TaxSystemName, taxSystemIndex)),
                  "Система налогообложения (Тег 1055)", "Int");
}

TRequest& TRequest::AddDiscountType(int index) {
  const TNumberedText e = NumberedEntry(DiscountTypes(), index);
  return AddField(std::to_string(e.Number), NumberedText(e.Number, e.Text), "Тип скидки/наценки", "Int");
}

TRequest& TRequest::AddItemSubject(const TItemFieldValues& item, bool ffd12) {
  int64_t value = 1;
  if (item.ForAdvance != 0) value = 10;
  if (item.ItemKind) value = *item.ItemKind;
  if (!ffd12 && value > 26) {
    const int64_t replaced = (value == 30 || value == 31) ? 2 : 1;
    if (log_)
      log_->Log(llWarning,
                StrFormat("Версия ФФД меньше 1.2, поэтому поддерживаются только значения Тега 1212 в интервале "
                          "[1..26], меняем значение тега  %lld (%s) -> %lld (%s)",
                          static_cast<long long>(value), FfdText(texts_->ItemSubjectName, value).c_str(),
                          static_cast<long long>(replaced), FfdText(texts_->ItemSubjectName, replaced).c_str()));
    value = replaced;
  }
  return AddField(std::to_string(value), NumberedText(value, FfdText(texts_->ItemSubjectName, value)),
                  "Признак предмета расчета (тег 1212)", "Int");
}

TRequest& TRequest::AddPaymentMethod(const TItemFieldValues& item) {
  int64_t value = 4;
  if (item.ForAdvance != 0) value = 3;
  if (item.PaymentKind) value = *item.PaymentKind;
  return AddField(std::to_string(value), NumberedText(value, FfdText(texts_->PaymentMethodName, value)),
                  "Признак способа расчета (тег 1214)", "Int");
}

// --- parsers -------------------------------------------------------------------

std::string TAnswer::GetField(int n) const {
  // Every field of an answer ends with FS: bytes after the last one are no
  // field (an answer cut short must not pass a fragment for a value).
  const size_t closed = data_.rfind(kFieldSeparator);
  if (closed == std::string::npos) return std::string();
  return ExtractField(std::string_view(data_).substr(0, closed + 1), kFieldSeparator, n);
}

bool TAnswer::ParserFailed(TXeloresult& result, const std::string& message) const {
  result.SetResult(xrLogicError, message);
  if (log_) log_->Log(llWarning, result.FullText());
  return false;
}

bool TAnswer::GetInt(int n, int64_t& value, TXeloresult& result) const {
  result.SetContext(StrFormat("GetInt(%d)", n));
  value = 0;
  const auto v = TryIntInRange(GetField(n), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!v) return ParserFailed(result, StrFormat("Invalid Integer field number %d", n));
  value = *v;
  result.SetResult(xrOk);
  return true;
}

bool TAnswer::GetAmount(int n, int64_t& hundredths, TXeloresult& result) const {
  result.SetContext(StrFormat("GetAmount(%d)", n));
  hundredths = 0;
  const std::string field = GetField(n);
  // A missing amount is not a zero amount.
  const auto v = field.empty() ? std::nullopt : ParseFixed(field, 2, '.');
  if (!v) return ParserFailed(result, StrFormat("Invalid Amount field number %d", n));
  hundredths = *v;
  result.SetResult(xrOk);
  return true;
}

bool TAnswer::GetDate(int n, TDate& date, TXeloresult& result) const {
  result.SetContext(StrFormat("GetDate(%d)", n));
  date = TDate();
  const std::string field = GetField(n);
  const auto part = [&](size_t pos) { return pos < field.size() ? field.substr(pos, 2) : std::string(); };
  const auto isDigits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  const auto number = [&](const std::string& s, int lo, int hi) {
    return isDigits(s) ? TryIntInRange(s, lo, hi) : std::nullopt;
  };
  const std::string dd = part(0), mm = part(2), yy = part(4);
  const auto day = number(dd, 1, 31);
  if (!day) return ParserFailed(result, StrFormat("Invalid day value %s in field number %d", dd.c_str(), n));
  const auto month = number(mm, 1, 12);
  if (!month) return ParserFailed(result, StrFormat("Invalid month value %s in field number %d", mm.c_str(), n));
  const auto year = number(yy, 0, 99);
  if (!year) return ParserFailed(result, StrFormat("Invalid year value %s in field number %d", yy.c_str(), n));
  const int y = 2000 + static_cast<int>(*year), m = static_cast<int>(*month), d = static_cast<int>(*day);
  if (!ValidDate(y, m, d)) return ParserFailed(result, StrFormat("Invalid date value %s", field.c_str()));
  date.Year = y;
  date.Month = m;
  date.Day = d;
  result.SetResult(xrOk);
  return true;
}
