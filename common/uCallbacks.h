#pragma once
// The host's callbacks of one instance: the dialog callback, through which
// the driver asks the cashier something, and a property callback that is
// only kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Xelo.h"

// The callback types and the dialog record are the host interface's own
// (include/Xelo.h): module handle, instance number, 1, 1, record address.
using TInterfaceCallbackProc = XeloInterfaceCallback;
using TPropCallbackProc = XeloPropCallback;
using TCashDialogRequest = XeloDialogRequest;

enum TDialogKind : uint8_t {
  dkWarning = XeloDialogWarning,
  dkError = XeloDialogError,
  dkInformation = XeloDialogInformation,
  dkConfirmation = XeloDialogConfirmation,
  dkCustom = XeloDialogCustom,
  dkZRepConfirm = XeloDialogZRepConfirm,
};

// Button bits of a dialog.
enum TDialogButton : uint16_t {
  dbYes = XeloButtonYes,
  dbNo = XeloButtonNo,
  dbOK = XeloButtonOK,
  dbCancel = XeloButtonCancel,
  dbAbort = XeloButtonAbort,
  dbRetry = XeloButtonRetry,
  dbIgnore = XeloButtonIgnore,
  dbAll = XeloButtonAll,
  dbNoToAll = XeloButtonNoToAll,
  dbYesToAll = XeloButtonYesToAll,
  dbHelp = XeloButtonHelp,
};

// Results the host writes back.
enum TDialogResult : int32_t {
  drNone = XeloAnswerNone,
  drOk = XeloAnswerOk,
  drCancel = XeloAnswerCancel,
  drAbort = XeloAnswerAbort,
  drRetry = XeloAnswerRetry,
  drIgnore = XeloAnswerIgnore,
  drYes = XeloAnswerYes,
  drNo = XeloAnswerNo,
  drAll = XeloAnswerAll,
  drNoToAll = XeloAnswerNoToAll,
  drYesToAll = XeloAnswerYesToAll,
  drTimeout = XeloAnswerTimeout,
  drInternalError = XeloAnswerInternalError,
};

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
