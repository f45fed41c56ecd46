#pragma once
// The register's fixed vocabulary: commands, numbered sub-requests and
// settings, document and discount types, the device and extended error
// tables, the fiscal-storage lock bits, the models and the device-specific
// driver parameters. Texts are UTF-8.
#include <cstdint>
#include <span>
#include <string>

// Commands, in the order of the command table (the enumerator is the index).
enum class TCommand : uint8_t {
  GetStatusFlags,
  GetShiftData,
  GetKKTinfo,
  GetRecData,
  GetPrinterState,
  GetServiceInfo,
  GetExtendErrInfo,
  BeginWork,
  GetSettingsTable,
  SetSettingsTable,
  GetDateTime,
  SetDateTime,
  ProgLogo,
  DelLogo,
  PrintXreport,
  PrintZreport,
  OpenShift,
  SetItemAdditReq,
  OpenDoc,
  CloseDoc,
  VoidDoc,
  SuspendDoc,
  CutDoc,
  PrintTEXT,
  PrintBarcode,
  AddItem,
  StornoItem,
  Subtotal,
  Discount,
  Markup,
  Payment,
  CashInOut,
  PrintReq,
  RegDepSum,
  RegTaxSum,
  ComparRecSum,
  OpenRecCopy,
  ZeroDrawerCash,
  PrintGraph,
  PrintOFDreq,
  PrintCorrRec,
  ReReg,
  TechnZero,
  CloseFN,
  PrintDocFromFN,
  PrintRegRepFromFN,
  GetFNinfo,
  Marking,
  OpenDrawer,
  GetDrawerState,
  Beep,
  Authorize,
  SetBaudRate,
  PrintServiceData,
  CloseShiftEmerg,
  PrintLastZrepCopy,
  TechnologZero,
  QueryDataDump,
  GetDataDump,
  ResetFiscMemory,
  ClearCKL,
  PrintCKLdoc,
  PrintCKLshifts,
  PrintCKLdates,
  GetCKLdata,
  GetCKLdocs,
};
constexpr int kCommandCount = 66;

struct TCommandInfo {
  uint8_t Code;             // sent as two uppercase hex characters
  const char* Name;         // short English name
  const char* Description;  // Russian description
};
// The entry of a command.
const TCommandInfo& CommandInfo(TCommand command);
// The index of the first command with this code; false when there is none.
bool FindCommand(uint8_t code, TCommand& command);

// A numbered entry of a sub-request, setting, document or discount table.
struct TNumberedText {
  int Number;
  const char* Text;
};
using TNumberedTable = std::span<const TNumberedText>;

// Sub-request tables (first field of these commands), indexed from 0.
TNumberedTable ShiftDataRequests();    // GetShiftData, 18 entries
TNumberedTable DeviceInfoRequests();   // GetKKTinfo, 21 entries
TNumberedTable ReceiptDataRequests();  // GetRecData, 2 entries
TNumberedTable ErrorInfoRequests();    // GetExtendErrInfo, 2 entries
TNumberedTable FNInfoRequests();       // GetFNinfo, 20 entries
TNumberedTable MarkingRequests();      // Marking, 15 entries
TNumberedTable SettingNumbers();       // Get/SetSettingsTable, 46 entries
TNumberedTable DocumentTypes();        // OpenDoc, 8 entries
TNumberedTable DiscountTypes();        // 3 entries: 0, 2, 4

// The index of the first entry with this number; -1 when there is none.
int FindNumberIndex(TNumberedTable table, int number);
// The entry at `index`; {index, ""} style fallback: Number -1 and "" outside.
TNumberedText NumberedEntry(TNumberedTable table, int index);

// Indexes into ErrorInfoRequests().
constexpr int kErrorInfoExtendedCode = 0;  // "Вернуть расширенный код ошибки"
constexpr int kErrorInfoFNLocks = 1;       // "Вернуть статус блокировок по ФН"

// Device error text of an answer's error code ("" when not listed).
const char* DeviceErrorText(uint8_t code);
// "0x%.2x(%s)" with the code and its text.
std::string DeviceErrorCodeText(uint8_t code);
// Extended error text (nullptr when not listed).
const char* ExtendedErrorText(int64_t code);
// "%d(%s)" with the code and its text, "??" when not listed.
std::string ExtendedErrorCodeText(int64_t code);
// Set bits 0..7 of the fiscal-storage lock status as "%d(%s)" joined by ", ".
std::string FNLockBitsText(uint32_t value);

struct TPrinterModel {
  const char* Name;
  int FontList;  // index of the font list unfiscal printing uses
};
std::span<const TPrinterModel> PrinterModels();  // 6 entries

// Device-specific driver parameters: names, defaults and types (1 integer,
// 0 text), in the order the parameter reader takes them.
struct TDeviceParameter {
  const char* Key;
  const char* Default;
  int Type;
};
std::span<const TDeviceParameter> DeviceParameters();
