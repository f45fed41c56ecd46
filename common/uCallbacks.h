#pragma once
// The host's callbacks of one instance: the dialog callback, through which
// the driver asks the cashier something, and a property callback that is
// only kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pfCallConv.h"

// Module handle, instance number, 1, 1, address of a TCashDialogRequest.
// Pointer-sized handle and address, 32-bit numbers, in every build.
typedef void(PF_STDCALL* TInterfaceCallbackProc)(void* module, int32_t number, int32_t one, int32_t alsoOne,
                                                void* request);
typedef void* TPropCallbackProc;

enum TDialogKind : uint8_t { dkWarning = 0, dkError, dkInformation, dkConfirmation, dkCustom, dkZRepConfirm };

// Button bits of a dialog.
enum TDialogButton : uint16_t {
  dbYes = 1 << 0,
  dbNo = 1 << 1,
  dbOK = 1 << 2,
  dbCancel = 1 << 3,
  dbAbort = 1 << 4,
  dbRetry = 1 << 5,
  dbIgnore = 1 << 6,
  dbAll = 1 << 7,
  dbNoToAll = 1 << 8,
  dbYesToAll = 1 << 9,
  dbHelp = 1 << 10,
};

// Results the host writes back.
enum TDialogResult : int32_t {
  drNone = 0,
  drOk = 1,
  drCancel = 2,
  drAbort = 3,
  drRetry = 4,
  drIgnore = 5,
  drYes = 6,
  drNo = 7,
  drAll = 8,
  drNoToAll = 9,
  drYesToAll = 10,
  drTimeout = 254,
  drInternalError = 255,
};

#pragma pack(push, 1)
// The dialog request passed to the host: 528 bytes, little-endian, no pointers.
struct TCashDialogRequest {
  int32_t Size;                  // 528
  unsigned char Message[256];    // length byte, then the text in the dialog code page
  unsigned char Caption[256];    // same form; length 0 when there is none
  uint8_t Kind;                  // TDialogKind
  uint8_t ShowHere;              // 0 or 1
  uint16_t Buttons;              // TDialogButton bits
  int32_t Result;                // written by the host
  int32_t DialogParam;           // -1 from every caller
};
#pragma pack(pop)
static_assert(sizeof(TCashDialogRequest) == 528, "dialog record is 528 bytes");
static_assert(offsetof(TCashDialogRequest, Message) == 4 && offsetof(TCashDialogRequest, Caption) == 260 &&
                  offsetof(TCashDialogRequest, Kind) == 516 && offsetof(TCashDialogRequest, ShowHere) == 517 &&
                  offsetof(TCashDialogRequest, Buttons) == 518 && offsetof(TCashDialogRequest, Result) == 520 &&
                  offsetof(TCashDialogRequest, DialogParam) == 524,
              "dialog record layout");

// Names used in the log.
const char* DialogKindName(int kind);
std::string DialogButtonNames(uint16_t buttons);
std::string DialogResultName(int32_t result);

class TLog;

class TCallBacks {
 public:
  // `log` is borrowed; its instance number goes to the host. It may be null.
  explicit TCallBacks(TLog* log);

  // Logs where both callbacks live and keeps them.
  void SetCallBacks(TInterfaceCallbackProc interfaceCallback, TPropCallbackProc propCallback);
  // Asks the host to show a dialog; returns the cashier's choice, or 2
  // (Cancel) when the host cannot be asked.
  int32_t ShowCashDialog(const std::string& caption, const std::string& message, uint8_t kind, uint16_t buttons,
                         bool showHere = false, int32_t dialogParam = -1);

  TInterfaceCallbackProc InterfaceCallback() const { return interfaceCallback_; }
  TPropCallbackProc PropCallback() const { return propCallback_; }

 private:
  TLog* log_;
  TInterfaceCallbackProc interfaceCallback_ = nullptr;
  TPropCallbackProc propCallback_ = nullptr;
};

// Puts text into a length-prefixed 256-byte field, cut to 255 bytes.
void FillShortString(unsigned char (&field)[256], const std::string& bytes);
