#include "tools/hostStatus.h"

#include <cstdio>
#include <functional>

namespace host {

namespace {
std::string Num(int64_t v) { return std::to_string(v); }
std::string Bool(uint8_t v) { return v ? "1 (yes)" : "0 (no)"; }

std::string ShiftText(uint8_t s) {
  static const char* const kNames[] = {"Closed", "Opened", "Opened24hExceeded"};
  return Num(s) + (s < 3 ? std::string(" (") + kNames[s] + ")" : "");
}

std::string Money(int64_t v) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld (%s%lld.%02lld)", static_cast<long long>(v), v < 0 ? "-" : "",
                static_cast<long long>((v < 0 ? -v : v) / 100), static_cast<long long>((v < 0 ? -v : v) % 100));
  return text;
}

struct TRow {
  const char* Name;   // field of the record
  const char* Model;  // the status model's name, as the driver's log says it
  int32_t Bit;
  std::function<std::string(const THostStatus&)> Value;
};

const TRow kRows[] = {
    {"NotReady", "Ready", 0x2, [](const THostStatus& s) { return Bool(s.NotReady); }},
    {"Busy", "Busy", 0x2, [](const THostStatus& s) { return Bool(s.Busy); }},
    {"CannotPrintUnfisc", "CanPrintUnfisc", 0x4, [](const THostStatus& s) { return Bool(s.CannotPrintUnfisc); }},
    {"QueueSize", "QueueSize", 0x8, [](const THostStatus& s) { return Num(s.QueueSize); }},
    {"DrawerOpened", "DrawerOpened", 0x10, [](const THostStatus& s) { return Bool(s.DrawerOpened); }},
    {"PaperStatus", "PaperStatus", 0x20, [](const THostStatus& s) { return PaperText(s.PaperStatus); }},
    {"ShiftState", "ShiftState", 0x100, [](const THostStatus& s) { return ShiftText(s.ShiftState); }},
    {"SerialNum", "SerialNum", 0x200,
     [](const THostStatus& s) {
       size_t n = s.SerialNum[0] > 35 ? 35 : s.SerialNum[0];
       return "\"" + std::string(reinterpret_cast<const char*>(s.SerialNum + 1), n) + "\"";
     }},
    {"LastShiftNum", "LastShiftNum", 0x400, [](const THostStatus& s) { return Num(s.LastShiftNum); }},
    {"LastDocNum", "LastDocNum", 0x800, [](const THostStatus& s) { return Num(s.LastDocNum); }},
    {"LastReceiptNum", "LastReceiptNum", 0x1000, [](const THostStatus& s) { return Num(s.LastReceiptNum); }},
    {"SaledValue", "SaledValue", 0x2000, [](const THostStatus& s) { return Money(s.SaledValue); }},
    {"CashRegValue", "CashRegValue", 0x8000, [](const THostStatus& s) { return Money(s.CashRegValue); }},
    {"EKLZnearEnd", "EKLZnearEnd", 0x4000, [](const THostStatus& s) { return Bool(s.EKLZnearEnd); }},
    {"OFDunSentCount", "OFDunSentCount", 0x4000, [](const THostStatus& s) { return Num(s.OFDunSentCount); }},
    {"OFDoldestUnSent", "OFDoldestUnSent", 0x4000,
     [](const THostStatus& s) { return DateTimeText(s.OFDoldestUnSent); }},
    {"InternalDT", "InternalDT", 0x10000, [](const THostStatus& s) { return DateTimeText(s.InternalDT); }},
    {"ProgramDTmin", "ProgramDTmin", 0x20000, [](const THostStatus& s) { return DateTimeText(s.ProgramDTmin); }},
    {"EKLZdaysNearEnd", "EKLZdaysNearEnd", 0x40000, [](const THostStatus& s) { return Num(s.EKLZdaysNearEnd); }},
};
}  // namespace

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

std::string DateTimeText(const THostDateTime& value) {
  // Civil date from days since 1899-12-30 (day 25569 is 1970-01-01).
  int64_t z = static_cast<int64_t>(value.Days) - 25569 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  int64_t secs = value.MSecs / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return text;
}

std::string StatusTable(const THostStatus& status, int32_t mask, const std::set<std::string>& defaulted) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "  %-18s %-34s %s\n", "field", "value", "note");
  out += line;
  for (const TRow& row : kRows) {
    if (!(mask & row.Bit)) continue;
    const char* note = defaulted.count(row.Model) ? "set default value" : "";
    std::snprintf(line, sizeof line, "  %-18s %-34s %s\n", row.Name, row.Value(status).c_str(), note);
    out += line;
  }
  return out;
}

std::string MaskText(int32_t mask) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(mask));
  std::string names;
  int32_t seen = 0;
  for (const TRow& row : kRows) {
    if (!(mask & row.Bit)) continue;
    if (!names.empty()) names += (seen & row.Bit) ? "/" : ", ";
    names += row.Name;
    seen |= row.Bit;
  }
  return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

}  // namespace host
