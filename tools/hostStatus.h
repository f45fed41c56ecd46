#pragma once
// The status record as the host lays it out, and its printing. Kept here
// rather than taken from the driver's headers: a host only has the layout.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace host {

#pragma pack(push, 1)
struct THostDateTime {
  int32_t Days;   // whole days since 1899-12-30
  int32_t MSecs;  // milliseconds since midnight
};
// Fields after XMLBuffer move with the pointer's width: 120 bytes in a
// 32-bit host, 124 in a 64-bit one.
struct THostStatus {
  int32_t Size;
  uint8_t NotReady;
  uint8_t Busy;
  uint8_t CannotPrintUnfisc;
  int32_t QueueSize;
  uint8_t DrawerOpened;
  uint8_t ShiftState;
  unsigned char SerialNum[36];
  uint16_t LastShiftNum;
  int32_t LastDocNum;
  int32_t LastReceiptNum;
  int64_t SaledValue;
  int64_t CashRegValue;
  int32_t PaperStatus;
  char* XMLBuffer;
  int32_t XMLBufferSize;
  uint8_t EKLZnearEnd;
  int32_t OFDunSentCount;
  THostDateTime OFDoldestUnSent;
  THostDateTime InternalDT;
  THostDateTime ProgramDTmin;
  int32_t EKLZdaysNearEnd;
};
#pragma pack(pop)
static_assert(sizeof(THostStatus) == 116 + sizeof(void*), "status record layout");
static_assert(offsetof(THostStatus, XMLBuffer) == 79, "XMLBuffer offset");

// Every mask bit the record knows.
constexpr int32_t kAllStatusFields = 0x7FF3E;

// The record's fields whose mask bit is in `mask`, one per line:
// name, value, and a mark for the fields named in `defaulted` (model names
// such as "Ready", as the driver logs them).
std::string StatusTable(const THostStatus& status, int32_t mask, const std::set<std::string>& defaulted);
// "0x... (Ready/Busy, ShiftState, ...)" for a FilledFields value.
std::string MaskText(int32_t mask);
// "yyyy-mm-dd hh:nn:ss" of a record date.
std::string DateTimeText(const THostDateTime& value);
std::string PaperText(int32_t paper);

}  // namespace host
