#include "fpCommon/status/ufpStatusTypes.h"

#include <cstdio>

#include "common/uClock.h"
#include "common/uLog.h"
#include "common/uXml.h"

namespace {
// 1899-12-30 is this many days before 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;

// Width must not exceed 8, because a 64-bit value cannot be shifted by 64 or more; 0x1234 in 2
// bytes becomes 34 12.
std::string LittleEndian(uint64_t v, size_t width) {
  std::string out(width, '\0');
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
}  // namespace

int32_t TfpDateTime::Days() const {
  xml::TXmlDateTime date;
  date.Year = Year;
  date.Month = Month;
  date.Day = Day;
  date.HasDate = true;
  const int64_t seconds = xml::XmlDateTimeToUnix(date);
  // Division truncates toward zero, so a negative remainder takes off one more day: -1 second is
  // day -1, not day 0, and the result is 25568.
  const int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  return static_cast<int32_t>(days + kUnixEpochDay);
}

int32_t TfpDateTime::MSecOfDay() const { return ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec; }

std::string TfpDateTime::Text() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
  return buf;
}

TfpDateTime TfpDateTime::Now() {
  const TLocalTime t = ClockLocalNow();
  return TfpDateTime{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.MSec};
}

TfpStatusField::TfpStatusField(TLog* log, const char* className, const TStatusSlot& slot) : Log(log), slot_(slot) {
  const std::string cls(className);
  const size_t p = cls.find('_');
  name_ = p == std::string::npos ? cls : cls.substr(p + 1);
}

void TfpStatusField::SetDefault() {
  if (Log) Log->Logf(llDetail, "Status.%s set default value", name_.c_str());
  Filled = true;
}

std::string TfpStatusFieldBL::RecordBytes() const {
  return std::string(1, static_cast<char>((Value != Slot().Inverted) ? 1 : 0));
}

std::string TfpStatusFieldI::RecordBytes() const {
  int64_t v = Value;
  // Clamps instead of wrapping: 70000 is written as 65535, where plain truncation would leave
  // 4464.
  if (Slot().Width == 2) v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
  return LittleEndian(static_cast<uint64_t>(v), Slot().Width);
}

std::string TfpStatusFieldSS::ValueText() const {
  switch (Value) {
    case ssClosed: return "Closed";
    case ssOpened: return "Opened";
    case ssOpened24hExceeded: return "Opened24hExceeded";
  }
  return std::to_string(static_cast<int>(Value));
}

std::string TfpStatusFieldSS::RecordBytes() const { return std::string(1, static_cast<char>(Value)); }

std::string TfpStatusFieldUS::RecordBytes() const {
  std::string text = Value.substr(0, 255);
  // One byte of the slot goes to the length, so a 21-byte slot takes 20 bytes of text.
  const size_t room = Slot().Width > 0 ? Slot().Width - 1 : 0;
  if (text.size() > room) text.resize(room);
  std::string out(Slot().Width, '\0');
  // A zero-width slot has no length byte, so this return must come before the write to out[0].
  if (Slot().Width == 0) return out;
  out[0] = static_cast<char>(text.size());
  out.replace(1, text.size(), text);
  return out;
}

std::string TfpStatusFieldI6::RecordBytes() const { return LittleEndian(static_cast<uint64_t>(Value), 8); }

std::string TfpStatusFieldDT::RecordBytes() const {
  return LittleEndian(static_cast<uint32_t>(Value.Days()), 4) +
         LittleEndian(static_cast<uint32_t>(Value.MSecOfDay()), 4);
}
