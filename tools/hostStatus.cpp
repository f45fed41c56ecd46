/*
 * Turns a status record into a text table or JSON, and a field mask into names. StatusTable,
 * StatusJson and MaskText all walk the same table, kRows, and take the rows whose bit is in the
 * mask, so its order is the order of the text output. Each row carries one function for the
 * readable value and one for the JSON value. Several rows may share a bit, so a single bit can
 * bring in several fields.
 */
#include "tools/hostStatus.h"

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "hostkit/hkRecords.h"

namespace host {

namespace {
std::string Num(int64_t v) { return std::to_string(v); }
std::string Bool(uint8_t v) { return v ? "1 (yes)" : "0 (no)"; }

// A state beyond the three names prints as the bare number: 1 gives "1 (Opened)", 3 gives "3".
std::string ShiftText(uint8_t s) {
  static const char* const kNames[] = {"Closed", "Opened", "Opened24hExceeded"};
  return Num(s) + (s < 3 ? std::string(" (") + kNames[s] + ")" : "");
}

// Amounts are in hundredths: -1234 gives "-1234 (-12.34)". The sign is printed apart from the
// digits because -5 / 100 is 0 and would lose it; this way -5 gives "-5 (-0.05)".
std::string Money(int64_t v) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld (%s%lld.%02lld)", static_cast<long long>(v), v < 0 ? "-" : "",
                static_cast<long long>((v < 0 ? -v : v) / 100), static_cast<long long>((v < 0 ? -v : v) % 100));
  return text;
}

// One printable field. Name goes to the output, while Model is what gets looked up in the
// `defaulted` set; the two differ for NotReady, whose Model is "Ready".
struct TRow {
  const char* Name;   // field of the record
  const char* Model;  // the status model's name, as the driver's log says it
  int32_t Bit;
  std::function<std::string(const XeloStatus&)> Value;
  // The value for machines: numbers as numbers, flags as booleans, dates and
  // the serial number as text.
  std::function<nlohmann::json(const XeloStatus&)> Raw;
};

std::string SerialText(const XeloStatus& s) { return hostkit::ShortText(s.SerialNum); }

// Each macro expands to two lambdas, filling Value and Raw together in that order. Rows that share
// a bit must stay next to each other, since MaskText joins a repeated bit to the name just before
// it.
const TRow kRows[] = {
#define XELO_FLAG(field) \
  [](const XeloStatus& s) { return Bool(s.field); }, [](const XeloStatus& s) { return nlohmann::json(s.field != 0); }
#define XELO_NUMBER(field)                          \
  [](const XeloStatus& s) { return Num(s.field); }, \
      [](const XeloStatus& s) { return nlohmann::json(static_cast<int64_t>(s.field)); }
#define XELO_MONEY(field)                             \
  [](const XeloStatus& s) { return Money(s.field); }, \
      [](const XeloStatus& s) { return nlohmann::json(static_cast<int64_t>(s.field)); }
#define XELO_DATE(field)                                     \
  [](const XeloStatus& s) { return DateTimeText(s.field); }, \
      [](const XeloStatus& s) { return nlohmann::json(DateTimeText(s.field)); }
    {"NotReady", "Ready", XeloFieldNotReadyBusy, XELO_FLAG(NotReady)},
    {"Busy", "Busy", XeloFieldNotReadyBusy, XELO_FLAG(Busy)},
    {"CannotPrintUnfisc", "CanPrintUnfisc", XeloFieldCannotPrintUnfisc, XELO_FLAG(CannotPrintUnfisc)},
    {"QueueSize", "QueueSize", XeloFieldQueueSize, XELO_NUMBER(QueueSize)},
    {"DrawerOpened", "DrawerOpened", XeloFieldDrawerOpened, XELO_FLAG(DrawerOpened)},
    {"PaperStatus", "PaperStatus", XeloFieldPaperStatus, [](const XeloStatus& s) { return PaperText(s.PaperStatus); },
     [](const XeloStatus& s) { return nlohmann::json(static_cast<int64_t>(s.PaperStatus)); }},
    {"ShiftState", "ShiftState", XeloFieldShiftState, [](const XeloStatus& s) { return ShiftText(s.ShiftState); },
     [](const XeloStatus& s) { return nlohmann::json(static_cast<int64_t>(s.ShiftState)); }},
    {"SerialNum", "SerialNum", XeloFieldSerialNum, [](const XeloStatus& s) { return "\"" + SerialText(s) + "\""; },
     [](const XeloStatus& s) { return nlohmann::json(SerialText(s)); }},
    {"LastShiftNum", "LastShiftNum", XeloFieldLastShiftNum, XELO_NUMBER(LastShiftNum)},
    {"LastDocNum", "LastDocNum", XeloFieldLastDocNum, XELO_NUMBER(LastDocNum)},
    {"LastReceiptNum", "LastReceiptNum", XeloFieldLastReceiptNum, XELO_NUMBER(LastReceiptNum)},
    {"SaledValue", "SaledValue", XeloFieldSaledValue, XELO_MONEY(SaledValue)},
    {"CashRegValue", "CashRegValue", XeloFieldCashRegValue, XELO_MONEY(CashRegValue)},
    {"EKLZnearEnd", "EKLZnearEnd", XeloFieldEKLZnearEndOFDunSent, XELO_FLAG(EKLZnearEnd)},
    {"OFDunSentCount", "OFDunSentCount", XeloFieldEKLZnearEndOFDunSent, XELO_NUMBER(OFDunSentCount)},
    {"OFDoldestUnSent", "OFDoldestUnSent", XeloFieldEKLZnearEndOFDunSent, XELO_DATE(OFDoldestUnSent)},
    {"InternalDT", "InternalDT", XeloFieldInternalDT, XELO_DATE(InternalDT)},
    {"ProgramDTmin", "ProgramDTmin", XeloFieldProgramDTmin, XELO_DATE(ProgramDTmin)},
    {"EKLZdaysNearEnd", "EKLZdaysNearEnd", XeloFieldEKLZdaysNearEnd, XELO_NUMBER(EKLZdaysNearEnd)},
#undef XELO_FLAG
#undef XELO_NUMBER
#undef XELO_MONEY
#undef XELO_DATE
};
}  // namespace

// The first matching bit wins, so 3 gives "3 (Out)" although the bit for "Low" is set too. Under
// 0x80 the part above the low byte is added as a number when it is not zero: 1408 (0x580) gives
// "1408 (Other printer error: 5)", 128 gives "128 (Other printer error)".
std::string PaperText(int32_t paper) {
  uint32_t v = static_cast<uint32_t>(paper);
  std::string text = Num(paper) + " (";
  if (v & 1)
    text += "Out";
  else if (v & 2)
    text += "Low";
  else if (v & 4)
    text += "The door is open";
  else if (v & 0x80)
    text += "Other printer error" + (v / 256 ? ": " + Num(v / 256) : std::string());
  else
    text += "Ok";
  return text + ")";
}

// Both the table and the JSON take their dates from here, so they show the same text.
std::string DateTimeText(const XeloDateTime& value) {
  const hostkit::TCivilTime t = hostkit::CivilTime(value);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(t.Year), t.Month, t.Day,
                t.Hour, t.Minute, t.Second);
  return text;
}

std::string StatusTable(const XeloStatus& status, int32_t mask, const std::set<std::string>& defaulted) {
  std::string out;
  char line[256];
  // The header uses the same column widths as the rows below, which keeps them aligned.
  std::snprintf(line, sizeof line, "  %-18s %-34s %s\n", "field", "value", "note");
  out += line;
  for (const TRow& row : kRows) {
    if (!(mask & row.Bit)) continue;
    // Looked up by Model, not Name: "Ready" in the set marks the row NotReady.
    const char* note = defaulted.count(row.Model) ? "set default value" : "";
    std::snprintf(line, sizeof line, "  %-18s %-34s %s\n", row.Name, row.Value(status).c_str(), note);
    out += line;
  }
  return out;
}

nlohmann::json StatusJson(const XeloStatus& status, int32_t mask, const std::set<std::string>& defaulted) {
  // Created as an object and an array from the start, so a mask that selects nothing gives {} and
  // [] instead of null.
  nlohmann::json fields = nlohmann::json::object(), marked = nlohmann::json::array();
  for (const TRow& row : kRows) {
    if (!(mask & row.Bit)) continue;
    fields[row.Name] = row.Raw(status);
    if (defaulted.count(row.Model)) marked.push_back(row.Name);
  }
  return {{"fields", fields}, {"defaulted", marked}};
}

std::string MaskText(int32_t mask) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(mask));
  std::string names;
  // Bits already named. A row whose bit is here joins with a slash, a new bit with a comma:
  // "NotReady/Busy, QueueSize".
  int32_t seen = 0;
  for (const TRow& row : kRows) {
    if (!(mask & row.Bit)) continue;
    if (!names.empty()) names += (seen & row.Bit) ? "/" : ", ";
    names += row.Name;
    seen |= row.Bit;
  }
  // A mask that matches no row gives the number alone, as 0 gives "0x0"; bits without a row show
  // only in the hex part.
  return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

}  // namespace host
