#pragma once
// Where the driver finds what it reads in the register's answers: field
// positions counted from 1, one block per command. An information command
// (GetKKTinfo, GetFNinfo, GetShiftData) answers a sub-request with the value
// asked for in field 2 unless its block says otherwise.

// GetStatusFlags (0x00).
namespace StatusFlagsAnswer {
inline constexpr int kFlags = 2;          // bit 0: work not begun; bits 2, 3: the shift
inline constexpr int kDocumentState = 3;  // 0 when no document is open; high nibble 8: stored in the FN
}  // namespace StatusFlagsAnswer

// GetShiftData (0x01).
namespace ShiftDataAnswer {
inline constexpr int kValue = 2;            // e.g. sub-request 1: the shift in progress
inline constexpr int kFirstPaymentSum = 2;  // sub-request 3: the 16 payment types' sums from here on
}  // namespace ShiftDataAnswer

// GetKKTinfo (0x02).
namespace KktInfoAnswer {
inline constexpr int kValue = 2;  // factory number, cash in the drawer, model code, firmware id, ...
}  // namespace KktInfoAnswer

// GetRecData (0x03), sub-request 2 (the last closed receipt).
namespace RecDataAnswer {
inline constexpr int kReceiptNumber = 4;
inline constexpr int kDocumentNumber = 10;
}  // namespace RecDataAnswer

// GetExtendErrInfo (0x06).
namespace ExtendErrInfoAnswer {
inline constexpr int kValue = 2;  // the extended error code, or the FN lock bits
inline constexpr int kText = 3;   // the register's own text for the extended code; may be empty
}  // namespace ExtendErrInfoAnswer

// GetSettingsTable (0x11).
namespace SettingsTableAnswer {
inline constexpr int kValue = 1;
}  // namespace SettingsTableAnswer

// CloseDoc (0x31).
namespace CloseDocAnswer {
inline constexpr int kDocumentNumber = 4;
inline constexpr int kShiftNumber = 6;  // the shift in progress
}  // namespace CloseDocAnswer

// GetFNinfo (0x78).
namespace FnInfoAnswer {
inline constexpr int kValue = 2;
inline constexpr int kWarnings = 4;           // sub-request 2 (FN status)
inline constexpr int kUnsentCount = 3;        // sub-request 7 (exchange with the OFD)
inline constexpr int kOldestUnsentDate = 5;   // sub-request 7, present when the count is not 0
inline constexpr int kRegistrationBlock = 1;  // sub-request 21: the next block of registration data in hex
}  // namespace FnInfoAnswer

// Marking (0x79), the check of a code.
namespace MarkCheckAnswer {
inline constexpr int kCheckResult = 2;       // tag 2106
inline constexpr int kLocalCheckReason = 3;  // why the FN did not check the code itself
inline constexpr int kRequestResult = 4;     // tag 2005
inline constexpr int kRequestCode = 5;       // tag 2105
inline constexpr int kOismAnswer = 6;        // tag 2109
}  // namespace MarkCheckAnswer

// GetDrawerState (0x81).
namespace DrawerStateAnswer {
inline constexpr int kState = 1;  // 1: open
}  // namespace DrawerStateAnswer
