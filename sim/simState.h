// State of the simulated register: everything it remembers between requests.
// Plain data, copied out under the simulator's lock (TSimulator::State) and
// edited under it (TSimulator::Modify). Text is UTF-8 here; the wire carries
// code page 866.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Paper in the printer.
enum class TPaper { Present, Low, Out };

// One item of the open document.
struct TDocItem {
  std::string Name;                     // item name
  std::string Code;                     // article
  int64_t QuantityMilli = 0;            // quantity in thousandths (fraction items: numerator * 1000)
  int64_t FractionDen = 0;              // denominator of a "n/m" quantity, 0 when not a fraction
  int64_t Price = 0;                    // price in hundredths
  int64_t Sum = 0;                      // price * quantity, rounded to hundredths
  int Tax = 0;                          // register tax number (0..11, 100, 101)
  int Department = 1;                   // section 1..16
  int PaymentMethod = 4;                // tag 1214
  int Subject = 1;                      // tag 1212
  std::string Unit;                     // unit as sent (code or short name)
  std::string MarkingCode;              // raw marking code bytes bound to this item, empty when none
  std::vector<std::string> Requisites;  // fields of SetItemAdditReq sent before the item
};

// One payment of the open document.
struct TDocPayment {
  int Type = 0;        // payment type 0..15 (0 is cash)
  int64_t Amount = 0;  // amount taken, hundredths
  std::string Text;    // additional text
};

// The document the register holds open (Type 0: none).
struct TDocument {
  int Type = 0;             // 0 none, 1 service, 2 sale, 3 return, 4 cash in, 5 cash out, 6 expense, 7 expense return
  int Stage = 0;            // 1 open, 2 subtotal done, 3 paying, 4 fully paid, 8 stored in the FN, print unfinished
  int Flags = 0;            // mode bits sent with OpenDoc (16, 32, 128)
  bool Correction = false;  // opened by PrintCorrRec
  int CorrectionType = 0;   // correction type byte of PrintCorrRec
  std::string Operator;     // cashier name
  int TaxSystem = 0;        // taxation system number 0..5
  std::vector<TDocItem> Items;                 // items in order
  int64_t Discount = 0;                        // receipt discount, hundredths
  int64_t Markup = 0;                          // receipt markup, hundredths
  std::vector<TDocPayment> Payments;           // payments in order
  int64_t CashAmount = 0;                      // cash in / out amount
  std::vector<std::string> PendingRequisites;  // SetItemAdditReq fields waiting for the next item
  int64_t Total() const;                       // items minus discount plus markup
  int64_t Paid() const;                        // sum of payments
};

// The last closed receipt (GetRecData sub-request 2).
struct TLastReceipt {
  int Type = 0;             // document type
  int ReceiptNumber = 0;    // receipt number in its shift
  int DocNumber = 0;        // FD number
  int64_t Total = 0;        // receipt total
  int64_t Discount = 0;     // receipt discount
  int64_t Change = 0;       // change given
  uint32_t FiscalSign = 0;  // fiscal sign (FP)
  time_t Time = 0;          // register time of closing
};

// Outcome of a marking-code check in the FN (Marking sub-request 1).
struct TMarkingCheck {
  int Result = 15;    // check value v (tag 2106 bits), answer field 2
  int Reason = 0;     // local-check reason, field 3
  int Tag2005 = 0;    // field 4
  int Tag2105 = 0;    // field 5
  int Tag2109 = 0;    // field 6
  uint8_t Error = 0;  // device error to answer instead (0: answer normally)
};

// Everything the register knows. Defaults describe a registered Viki Print 57 plus
// on FFD 1.2 with a closed shift, freshly powered on (work not begun).
struct TRegisterState {
  // Identification
  int ModelCode = 4;                                    // GetKKTinfo 21
  std::string FirmwareId = "665";                       // GetKKTinfo 2
  std::string WorkFirmwareId = "665.4.42";              // GetKKTinfo 70
  int FirmwareType = 0;                                 // GetKKTinfo 15: 0 standard, 1 debug
  std::string FactoryNumber = "0491000012345678";       // GetKKTinfo 1
  std::string Inn = "7701234567";                       // GetKKTinfo 3
  std::string RegistrationNumber = "0000000001012345";  // GetKKTinfo 4
  std::string FnNumber = "9999078900012345";            // GetFNinfo 1
  int FfdVersion = 4;                                   // GetFNinfo 22: 2 = 1.05, 3 = 1.1, 4 = 1.2
  int RegisteredSno = 1;                                // GetKKTinfo 23: bit n = taxation system n
  int OperatingModes = 0;                               // GetKKTinfo 23 field 3
  bool FnSupportsSpecialModes = true;                   // GetFNinfo 24
  uint32_t UsageConditions = 0x100;                     // tag 1290 in the registration data
  std::string RegistrationTlv;                          // raw registration TLV; empty: built from the fields above
  int RegistrationDocNumber = 1;                        // GetFNinfo 5: FD number of the last registration
  time_t RegistrationTime = 1700000000;                 // date of registration
  uint32_t FnWarnings = 0;        // GetFNinfo 2 field 4: bit 0 urgent replacement, 1 resource, 2 memory
  uint32_t FnLockBits = 0;        // GetExtendErrInfo 2
  std::string Password = "KMVD";  // connection password (setting 20)

  // Clock: register time = computer time + ClockOffset
  int64_t ClockOffset = 0;          // seconds
  bool WorkBegun = false;           // BeginWork done since power-on
  bool PendingDateConfirm = false;  // a SetDateTime over 24 hours waits for its repetition
  std::string PendingDateRequest;   // the fields of that SetDateTime

  // Shift
  bool ShiftOpen = false;    // shift state
  time_t ShiftOpenedAt = 0;  // register time the shift was opened
  int ShiftNumber = 0;       // number of the last opened shift
  int ReceiptsInShift = 0;   // receipts closed in the current shift
  int DocNumber = 1;         // last FD number in the FN
  int XReports = 0;          // X reports printed
  int ServiceDocs = 0;       // service (non-fiscal) documents closed

  // Documents
  TDocument Doc;          // the open document
  TLastReceipt Last;      // the last closed receipt
  int ExtendedError = 0;  // extended code of the last 0x01/0x03 error

  // Registers
  std::array<int64_t, 16> SalesByPayment{};           // sale sums by payment type, current shift
  std::array<int64_t, 16> ReturnsByPayment{};         // return sums by payment type
  std::array<int64_t, 16> ExpensesByPayment{};        // expense sums by payment type
  std::array<int64_t, 16> ExpenseReturnsByPayment{};  // expense-return sums by payment type
  std::array<int, 8> ReceiptsByType{};                // closed documents by type, current shift
  int64_t Cash = 0;                                   // cash in the drawer, hundredths
  int64_t GrandTotal = 0;                             // running total of sales
  bool DrawerOpen = false;                            // drawer state
  int DrawerOpenings = 0;                             // OpenDrawer pulses received
  TPaper Paper = TPaper::Present;                     // paper

  // Settings table: (setting, index) -> value as text
  std::map<std::pair<int, int>, std::string> Settings;

  // OFD queue
  int OfdCount = 0;      // documents not yet sent
  time_t OfdOldest = 0;  // time of the oldest unsent document
  int OfdFirstDoc = 0;   // FD number of the oldest unsent document

  // Marking codes
  std::map<std::string, TMarkingCheck> MarkingResults;  // result per raw code
  TMarkingCheck DefaultMarking;                         // result for codes not in the map
  std::string CheckedCode;                              // last code sent with sub-request 1, awaiting sub-request 2
  bool CheckedCodeValid = false;                        // a sub-request 1 happened since the last 2/3
  std::vector<std::string> AcceptedCodes;               // codes accepted with sub-request 2, kept in the FN
  std::string CodeForItem;                              // code sent with sub-request 15, bound to the next AddItem
  int MarkingCapacity = 100;                            // codes the FN can keep

  TRegisterState();  // fills the default settings table
};

// Text of a setting (empty when unset).
std::string SettingText(const TRegisterState& state, int setting, int index);

}  // namespace sim
