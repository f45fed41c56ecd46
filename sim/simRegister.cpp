// Dispatch, status queries, settings, clock and shift commands.
#include "sim/simRegister.h"

#include <cstdio>
#include <cstdlib>

#include "sim/Simulator.h"
#include "sim/simText.h"

namespace sim {

namespace {

// Extended codes used here (the register's own numbering).
enum : int {
  xWorkNotBegun = 1,
  xDocNotOpened = 8,
  xPrevDocOpen = 9,
  xShiftNotOpened = 20,
  xBadDateTime = 39,
  xBadRequestNumber = 66,
};

// Ties a command code to the method that answers it; Execute calls the method through the member
// pointer.
struct TCommandEntry {
  uint8_t Code;
  TReply (TRegister::*Run)(const TArgs&);
  bool NeedsWork;  // refused until BeginWork after power-on
};

// A code without a row here is answered with error 0x02. BeginWork must keep NeedsWork false, or
// no command could ever lift the refusal.
const TCommandEntry kCommands[] = {
    {cmdGetStatusFlags, &TRegister::StatusFlags, false},
    {cmdGetShiftData, &TRegister::ShiftData, false},
    {cmdGetKKTinfo, &TRegister::KktInfo, false},
    {cmdGetRecData, &TRegister::RecData, false},
    {cmdGetPrinterState, &TRegister::PrinterState, false},
    {cmdGetExtendErrInfo, &TRegister::ExtendErrInfo, false},
    {cmdBeginWork, &TRegister::BeginWork, false},
    {cmdGetSettingsTable, &TRegister::GetSetting, false},
    {cmdSetSettingsTable, &TRegister::SetSetting, false},
    {cmdGetDateTime, &TRegister::GetDateTime, false},
    {cmdSetDateTime, &TRegister::SetDateTime, false},
    {cmdPrintXreport, &TRegister::XReport, true},
    {cmdPrintZreport, &TRegister::ZReport, true},
    {cmdOpenShift, &TRegister::OpenShift, true},
    {cmdSetItemAdditReq, &TRegister::ItemRequisites, true},
    {cmdOpenDoc, &TRegister::OpenDoc, true},
    {cmdCloseDoc, &TRegister::CloseDoc, true},
    {cmdVoidDoc, &TRegister::VoidDoc, true},
    {cmdCutDoc, &TRegister::CutDoc, true},
    {cmdPrintTEXT, &TRegister::PrintText, true},
    {cmdPrintBarcode, &TRegister::PrintBarcode, true},
    {cmdAddItem, &TRegister::AddItem, true},
    {cmdSubtotal, &TRegister::Subtotal, true},
    {cmdDiscount, &TRegister::Discount, true},
    {cmdMarkup, &TRegister::Markup, true},
    {cmdPayment, &TRegister::Payment, true},
    {cmdCashInOut, &TRegister::CashInOut, true},
    {cmdPrintReq, &TRegister::PrintReq, true},
    {cmdPrintCorrRec, &TRegister::CorrectionReceipt, true},
    {cmdGetFNinfo, &TRegister::FnInfo, false},
    {cmdMarking, &TRegister::Marking, true},
    {cmdOpenDrawer, &TRegister::OpenDrawer, false},
    {cmdGetDrawerState, &TRegister::DrawerState, false},
    {cmdBeep, &TRegister::Beep, false},
};

const TCommandEntry* FindCommand(uint8_t code) {
  for (const auto& c : kCommands)
    if (c.Code == code) return &c;
  return nullptr;
}

// Settings the register has, with the index range of each (arrays).
struct TSettingDef {
  // Both ends are included. A plain setting has the range 0 to 0, which fits the index assumed
  // when a request gives none; setting 12, with 1 to 3, must be sent an index.
  int Number, First, Last;
};
const TSettingDef kSettings[] = {
    {1, 0, 0},  {2, 0, 0},  {3, 0, 0},   {4, 0, 0},   {5, 0, 0},   {6, 0, 0},   {7, 0, 0},   {8, 0, 0},
    {10, 0, 0}, {11, 0, 0}, {12, 1, 3},  {20, 0, 0},  {30, 0, 13}, {31, 0, 9},  {32, 0, 15}, {40, 0, 5},
    {41, 0, 5}, {42, 0, 0}, {50, 1, 16}, {51, 0, 0},  {52, 1, 5},  {54, 0, 1},  {70, 0, 0},  {71, 0, 0},
    {72, 0, 0}, {73, 0, 0}, {74, 0, 0},  {75, 0, 0},  {76, 0, 0},  {77, 0, 0},  {78, 0, 0},  {79, 0, 0},
    {80, 0, 0}, {81, 0, 0}, {82, 0, 0},  {83, 0, 0},  {85, 0, 0},  {87, 0, 0},  {91, 0, 0},  {92, 0, 0},
    {93, 0, 0}, {94, 0, 0}, {201, 0, 0}, {202, 0, 0}, {203, 0, 0}, {204, 0, 0},
};

// Takes 64-bit values so that an oversized number is refused here and not narrowed into a valid
// one; callers cast to int after this check.
bool ValidSetting(int64_t number, int64_t index) {
  for (const auto& d : kSettings)
    if (d.Number == number) return index >= d.First && index <= d.Last;
  return false;
}

// Texts the register sends itself in field 3 of the extended error answer.
const char* ExtendedText(int code) {
  switch (code) {
    case xWorkNotBegun: return "Не была вызвана функция \"Начало работы\"";
    case xDocNotOpened: return "Документ не был открыт";
    case xPrevDocOpen: return "Предыдущий документ не закрыт";
    case xShiftNotOpened: return "Смена не открыта";
    default: return "";
  }
}

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

// Fields are numbered from 1. An absent one yields a static empty string, so the returned
// reference stays valid.
const std::string& TArgs::Raw(size_t n) const {
  static const std::string empty;
  return Has(n) ? Fields[n - 1] : empty;
}

std::string TArgs::Text(size_t n) const { return ToUtf8(Raw(n)); }

bool TArgs::Int(size_t n, int64_t& value) const { return Has(n) && ParseInteger(Raw(n), value); }

bool TArgs::Amount(size_t n, int64_t& value) const { return Has(n) && ParseFixed(Raw(n), 2, value); }

TRegister::TRegister(TRegisterState& state, TPrinter print, bool extendedErrorText)
    : S(state), Print(std::move(print)), ExtendedErrorText(extendedErrorText) {}

// The register's clock is the machine's clock plus an offset. Shift age, reports and date checks
// have to use this and not time(), or SetDateTime would have no effect on them.
time_t TRegister::Now() const { return time(nullptr) + S.ClockOffset; }

// The extended code reaches the host later, through ExtendErrInfo; Execute stores it for errors
// 0x01 and 0x03 alone.
TReply TRegister::Fail(uint8_t error, int extended) {
  TReply r;
  r.Error = error;
  r.Extended = extended;
  return r;
}

// Runs one request: an unknown code is refused first, then a command that needs BeginWork, and
// only then does the method run. The bookkeeping afterwards applies to refused commands too.
TReply TRegister::Execute(uint8_t command, const std::vector<std::string>& fields) {
  const TCommandEntry* entry = FindCommand(command);
  TReply reply;
  if (!entry)
    reply = Fail(0x02);
  else if (entry->NeedsWork && !S.WorkBegun)
    reply = Fail(0x01, xWorkNotBegun);
  else
    reply = (this->*entry->Run)(TArgs(fields));
  if (command != cmdSetDateTime) S.PendingDateConfirm = false;  // confirmation must follow at once
  // Success clears the stored code, except for the query that reads it, so the host can ask more
  // than once. Errors other than 0x01 and 0x03 leave the earlier code as it was.
  if (reply.Error == 0x01 || reply.Error == 0x03)
    S.ExtendedError = reply.Extended;
  else if (reply.Error == 0 && command != cmdGetExtendErrInfo)
    S.ExtendedError = 0;
  return reply;
}

// Drops what lives only while the power is on. The shift, its totals, the settings and the clock
// offset are not touched, but commands marked NeedsWork are refused until the next BeginWork.
void TRegister::PowerCycle() {
  S.WorkBegun = false;
  S.PendingDateConfirm = false;
  S.CheckedCodeValid = false;
  RegistrationReading = false;
  // A document not yet stored in the FN does not survive; a stored one waits to be finished.
  if (S.Doc.Type != 0 && S.Doc.Stage != 8) {
    Print("*** СБОЙ ПИТАНИЯ: ДОКУМЕНТ АННУЛИРОВАН ***");
    S.Doc = TDocument();
  }
}

// Exactly 24 hours is not yet expired. The age follows Now(), so moving the register's clock
// forward can expire a shift.
bool TRegister::ShiftExpired() const { return S.ShiftOpen && Now() - S.ShiftOpenedAt > 24 * 3600; }

// Stage goes in the upper four bits and type in the lower: stage 1 of type 2 is 0x12, sent as the
// decimal text 18. Without a document the byte is 0 whatever the stage.
int TRegister::DocStateByte() const { return S.Doc.Type == 0 ? 0 : (S.Doc.Stage << 4) | S.Doc.Type; }

bool TRegister::IsReceipt() const { return S.Doc.Type == 2 || S.Doc.Type == 3 || S.Doc.Type == 6 || S.Doc.Type == 7; }

TReply TRegister::StatusFlags(const TArgs&) {
  // Bits add up: with work begun, an expired shift gives 4 + 8 = 12, because it is still open.
  int flags = 0;
  if (!S.WorkBegun) flags |= 1;
  if (S.ShiftOpen) flags |= 4;
  if (ShiftExpired()) flags |= 8;
  int fatal = 0;
  return {0, 0, {Num(fatal), Num(flags), Num(DocStateByte())}};
}

TReply TRegister::ShiftData(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  TReply r;
  // The answer begins with the number of the request, ahead of the data asked for.
  r.Fields.push_back(Num(sub));
  // Sends all 16 payment slots, zeros included, so a value's position tells its payment type.
  auto sums = [&](const std::array<int64_t, 16>& values) {
    for (int64_t v : values) r.Fields.push_back(FormatMoney(v));
  };
  switch (sub) {
    // With the shift closed this is the number the next one will get: after shift 5 is closed the
    // answer is 6, and OpenShift then counts up to it.
    case 1: r.Fields.push_back(Num(S.ShiftOpen ? S.ShiftNumber : S.ShiftNumber + 1)); break;
    case 2: r.Fields.push_back(Num(S.ReceiptsInShift + 1)); break;
    case 3: sums(S.SalesByPayment); break;
    case 5: sums(S.ReturnsByPayment); break;
    case 16: sums(S.ExpensesByPayment); break;
    case 17: sums(S.ExpenseReturnsByPayment); break;
    case 7:
    case 15:
      // Six counts, for document types 2 to 7 in that order.
      for (int t = 2; t <= 7; ++t) r.Fields.push_back(Num(S.ReceiptsByType[static_cast<size_t>(t)]));
      break;
    default: return Fail(0x03, xBadRequestNumber);
  }
  return r;
}

TReply TRegister::KktInfo(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  TReply r;
  r.Fields.push_back(Num(sub));
  // Appends one field in the register's encoding; requests that answer with several values call it
  // once for each.
  auto add = [&](const std::string& v) { r.Fields.push_back(FromUtf8(v)); };
  switch (sub) {
    case 1: add(S.FactoryNumber); break;
    case 2: add(S.FirmwareId); break;
    case 3: add(S.Inn); break;
    case 4: add(S.RegistrationNumber); break;
    case 5:
      // Last.Time is 0 until a document has been made; the registration stands in for it.
      add(FormatDate(S.Last.Time ? S.Last.Time : S.RegistrationTime));
      add(FormatTime(S.Last.Time ? S.Last.Time : S.RegistrationTime));
      break;
    case 6:
      add(FormatDate(S.RegistrationTime));
      add(FormatTime(S.RegistrationTime));
      break;
    case 7: add(FormatMoney(S.Cash)); break;
    // The number the next document will take, while request 11 gives the last one used: with
    // DocNumber 41 they answer 42 and 41.
    case 8: add(Num(S.DocNumber + 1)); break;
    case 9: add("1"); break;
    case 10: add(Num(S.XReports + 1)); break;
    case 11: add(Num(S.DocNumber)); break;
    case 12: add(FormatMoney(S.GrandTotal)); break;
    // Three years of 365 days each, so leap days are not counted.
    case 14: add(FormatDate(S.RegistrationTime + 3 * 365 * 24 * 3600)); break;
    case 15: add(Num(S.FirmwareType)); break;
    case 16: add(S.ModelCode == 3 || S.ModelCode == 4 ? "1" : "0"); break;
    case 17:
      add(FormatDate(S.ShiftOpenedAt));
      add(FormatTime(S.ShiftOpenedAt));
      break;
    case 21: add(Num(S.ModelCode)); break;
    case 23:
      add(Num(S.RegisteredSno));
      add(Num(S.OperatingModes));
      add("0");
      break;
    case 24:
      add("10");
      add("10");
      break;
    case 70: add(S.WorkFirmwareId); break;
    default: return Fail(0x03, xBadRequestNumber);
  }
  return r;
}

TReply TRegister::RecData(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  if (sub == 1) {
    return {0,
            0,
            {"1", Num(S.Doc.Type), Num(DocStateByte()), Num(int64_t(S.Doc.Items.size())), FormatMoney(S.Doc.Total()),
             FormatMoney(S.Doc.Paid())}};
  }
  if (sub == 2) {
    const TLastReceipt& l = S.Last;
    char sign[16];
    // Padded with zeros to ten digits, the most a 32-bit value needs: 42 becomes 0000000042.
    std::snprintf(sign, sizeof sign, "%010u", l.FiscalSign);
    return {0,
            0,
            {"2", Num(l.Type), Num(S.ShiftNumber), Num(l.ReceiptNumber), FormatMoney(l.Total), FormatMoney(l.Discount),
             FormatMoney(l.Change), sign, l.Time ? FormatDate(l.Time) + FormatTime(l.Time) : "", Num(l.DocNumber)}};
  }
  return Fail(0x03, xBadRequestNumber);
}

TReply TRegister::PrinterState(const TArgs&) {
  int bits = 0;
  // Paper out sets two bits and reads as 3; low paper reads as 8.
  if (S.Paper == TPaper::Out) bits |= 1 | 2;
  if (S.Paper == TPaper::Low) bits |= 8;
  return {0, 0, {Num(bits)}};
}

TReply TRegister::ExtendErrInfo(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  if (sub == 1) {
    TReply r{0, 0, {"1", Num(S.ExtendedError)}};
    // The text is an additional field and is sent even when ExtendedText has none for the code; it
    // is then empty.
    if (ExtendedErrorText) r.Fields.push_back(FromUtf8(ExtendedText(S.ExtendedError)));
    return r;
  }
  if (sub == 2) return {0, 0, {"2", Num(S.FnLockBits)}};
  return Fail(0x03, xBadRequestNumber);
}

TReply TRegister::BeginWork(const TArgs& a) {
  time_t t;
  if (!ParseDateTime(a.Raw(1), a.Raw(2), t)) return Fail(0x03, xBadDateTime);
  // Set before the clocks are compared, so the host that gets 0x0B can carry on working. A date
  // that cannot be parsed returns above and leaves work not begun.
  S.WorkBegun = true;
  // The register starts anyway but tells the host that its clock and the host's disagree.
  if (std::llabs(static_cast<long long>(t - Now())) > 8 * 60) return Fail(0x0B);
  return {};
}

TReply TRegister::GetSetting(const TArgs& a) {
  int64_t number, index = 0;
  // A missing or empty second field leaves the index at 0; one that is present but not a number is
  // refused.
  if (!a.Int(1, number) || (a.Has(2) && !a.Raw(2).empty() && !a.Int(2, index)) || !ValidSetting(number, index))
    return Fail(0x03, xBadRequestNumber);
  // The password is kept in its own field and not among the settings, so it bypasses SettingText.
  if (number == 20) return {0, 0, {S.Password}};
  return {0, 0, {FromUtf8(SettingText(S, int(number), int(index)))}};
}

TReply TRegister::SetSetting(const TArgs& a) {
  int64_t number, index = 0;
  if (!a.Int(1, number) || (a.Has(2) && !a.Raw(2).empty() && !a.Int(2, index)) || !ValidSetting(number, index))
    return Fail(0x03, xBadRequestNumber);
  std::string value = a.Text(3);
  if ((number == 40 || number == 41) && S.ShiftOpen) return Fail(0x0F);  // taxes change only between shifts
  // The length is counted on the field as received; in the UTF-8 value a Cyrillic letter would
  // count as two.
  if (number == 40 && a.Raw(3).size() > 18) return Fail(0x03, xBadRequestNumber);
  if (number == 50 && a.Raw(3).size() > 40) return Fail(0x03, xBadRequestNumber);
  if (number == 41) {
    int64_t p;
    // The rate is held in hundredths of a percent, so the limit of 10000 keeps it below 100
    // percent. It is stored in the form FormatPercent gives, not as the host typed it.
    if (!ParseFixed(value, 2, p) || p < 0 || p >= 10000) return Fail(0x03, xBadRequestNumber);
    value = FormatPercent(p);
  }
  if (number == 20) {
    if (value.size() != 4) return Fail(0x03, xBadRequestNumber);
    S.Password = value;  // takes effect from the next request
    return {};
  }
  // Number and index together form the key, so the elements of an array setting are stored apart.
  S.Settings[{int(number), int(index)}] = value;
  return {};
}

TReply TRegister::GetDateTime(const TArgs&) { return {0, 0, {FormatDate(Now()), FormatTime(Now())}}; }

TReply TRegister::SetDateTime(const TArgs& a) {
  time_t t;
  if (!ParseDateTime(a.Raw(1), a.Raw(2), t)) return Fail(0x03, xBadDateTime);
  // Keeps the clock from going back behind the last document. This comes before the confirmation,
  // so sending the command twice does not get round it.
  if (S.Last.Time && t < S.Last.Time) return Fail(0x0C);
  std::string request = a.Raw(1) + "," + a.Raw(2);
  bool far = std::llabs(static_cast<long long>(t - Now())) > 24 * 3600;
  // The second command must carry the same date and time. A different far date is answered with
  // 0x0A again and becomes the one to confirm; Execute drops the wait when another command comes
  // between.
  if (far && !(S.PendingDateConfirm && S.PendingDateRequest == request)) {
    // A jump of more than a day must be confirmed by sending the command again.
    S.PendingDateConfirm = true;
    S.PendingDateRequest = request;
    return Fail(0x0A);
  }
  // Storing the difference rather than the time lets the register's clock run on with the
  // machine's.
  S.ClockOffset = t - time(nullptr);
  S.PendingDateConfirm = false;
  return {};
}

// Empties what belongs to one shift. The cash in the drawer and the grand total carry over to the
// next.
void TRegister::ClearShiftTotals() {
  S.SalesByPayment.fill(0);
  S.ReturnsByPayment.fill(0);
  S.ExpensesByPayment.fill(0);
  S.ExpenseReturnsByPayment.fill(0);
  S.ReceiptsByType.fill(0);
  S.ReceiptsInShift = 0;
}

// The part common to the X and Z reports. It changes no state but needs the totals still in place,
// so ZReport clears them after printing.
void TRegister::PrintShiftReport(const std::string& title) {
  const int width = 42;
  Print(SettingText(S, 30, 0));
  Print(title);
  Print(PadLine("СМЕНА", Num(S.ShiftNumber), width));
  Print(PadLine("ДАТА", FormatHuman(Now()), width));
  Print(PadLine("ЧЕКОВ ЗА СМЕНУ", Num(S.ReceiptsInShift), width));
  for (size_t t = 0; t < S.SalesByPayment.size(); ++t) {
    const std::string name = PaymentName(static_cast<int>(t));
    if (S.SalesByPayment[t]) Print(PadLine("ПРИХОД " + name, "=" + FormatMoney(S.SalesByPayment[t]), width));
    if (S.ReturnsByPayment[t]) Print(PadLine("ВОЗВРАТ " + name, "=" + FormatMoney(S.ReturnsByPayment[t]), width));
  }
  Print(PadLine("НАЛИЧНЫХ В КАССЕ", "=" + FormatMoney(S.Cash), width));
  Print(PadLine("НЕПЕРЕДАННЫХ ФД", Num(S.OfdCount), width));
}

TReply TRegister::XReport(const TArgs& a) {
  if (S.Doc.Type != 0) return Fail(0x01, xPrevDocOpen);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  // Counted after the checks, so a refused report uses up no number.
  ++S.XReports;
  PrintShiftReport("X-ОТЧЕТ");
  Print(PadLine("КАССИР", a.Text(1), 42));
  Print("----------------------------------------");
  return {};
}

// Closes the shift. Age is not checked, so an expired shift can still be closed.
TReply TRegister::ZReport(const TArgs& a) {
  if (S.Doc.Type != 0) return Fail(0x01, xPrevDocOpen);
  if (!S.ShiftOpen) return Fail(0x01, xShiftNotOpened);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  ++S.DocNumber;
  PrintShiftReport("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ");
  Print(PadLine("КАССИР", a.Text(1), 42));
  Print(PadLine("ФД", Num(S.DocNumber), 42));
  Print("----------------------------------------");
  S.ShiftOpen = false;
  // Later SetDateTime commands may not go behind this moment.
  S.Last.Time = Now();
  ClearShiftTotals();
  return {};
}

TReply TRegister::OpenShift(const TArgs& a) {
  if (S.ShiftOpen) return Fail(0x0F);
  if (S.Doc.Type != 0) return Fail(0x01, xPrevDocOpen);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  // The shift number moves here and not at closing, so reports and queries after a Z report still
  // know the last shift's number.
  ++S.ShiftNumber;
  ++S.DocNumber;
  S.ShiftOpen = true;
  S.ShiftOpenedAt = Now();
  S.Last.Time = S.ShiftOpenedAt;
  ClearShiftTotals();
  Print(SettingText(S, 30, 0));
  Print("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ");
  Print(PadLine("СМЕНА", Num(S.ShiftNumber), 42));
  Print(PadLine("КАССИР", a.Text(1), 42));
  Print(PadLine("ФД", Num(S.DocNumber), 42));
  Print("----------------------------------------");
  return {};
}

TReply TRegister::OpenDrawer(const TArgs& a) {
  int64_t ms;
  // The value must be from 1 to 2000, but nothing waits for it: the drawer is open as soon as the
  // command is answered.
  if (!a.Int(1, ms) || ms < 1 || ms > 2000) return Fail(0x03, xBadRequestNumber);
  S.DrawerOpen = true;
  ++S.DrawerOpenings;
  return {};
}

TReply TRegister::DrawerState(const TArgs&) { return {0, 0, {S.DrawerOpen ? "1" : "0"}}; }

TReply TRegister::Beep(const TArgs&) { return {}; }

std::string TRegister::TaxName(int tax) const {
  // The first six names come from setting 40, so a host that changes them changes what is printed;
  // the names below are fixed.
  if (tax >= 0 && tax <= 5) return SettingText(S, 40, tax);
  static const char* const kExtra[] = {"НДС 5%", "НДС 7%", "НДС 5/105", "НДС 7/107", "НДС 22%", "НДС 22/122"};
  // The array starts at tax 6, so 6 picks "НДС 5%" and 11 the last entry. A number outside all the
  // ranges gives "?".
  if (tax >= 6 && tax <= 11) return kExtra[tax - 6];
  if (tax == 100) return "НДС 20%";
  if (tax == 101) return "НДС 20/120";
  return "?";
}

// Setting 32 has indexes 0 to 15, one for each of the 16 payment slots of the shift totals.
std::string TRegister::PaymentName(int type) const { return SettingText(S, 32, type); }

}  // namespace sim
