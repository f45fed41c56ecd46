#pragma once
// Warnings about documents the register has not yet sent to the OFD: the
// texts, the duration format and the check that shows them.
#include <cstdint>
#include <functional>
#include <string>

#include "fpCommon/status/ufpStatusTypes.h"

class TXeloresult;

// Dialog texts (UTF-8); localized before use.
extern const char* const kOfdDialogCaption;  // "Состояние связи с ОФД"
extern const char* const kOfdErrorFormat;    // count, duration
extern const char* const kOfdWarningFormat;  // count, duration

// "hh:nn:ss", or "d сут. hh:nn:ss" from one day on.
std::string FormatDuration(int64_t seconds);

// Pause between two queue queries while the error dialog keeps the document
// back, so a host that answers at once does not make the driver hammer the
// line. Tests shrink it.
void SetOfdRetryPauseMs(int ms);
int OfdRetryPauseMs();

// What the check needs from its owner.
struct TOfdCheckHooks {
  // The OFD queue: documents not sent and the date of the oldest (only when
  // count is not 0). False with the result filled on failure.
  std::function<bool(TXeloresult& result, int64_t& count, TfpDateTime& oldest)> Query;
  // Shows a dialog (caption, message, kind, buttons, show-here); returns the
  // cashier's answer (TDialogResult).
  std::function<int32_t(const std::string& caption, const std::string& message, uint8_t kind, uint16_t buttons,
                        bool showHere)>
      ShowDialog;
  // Applies a (localized) format to count and duration; plain formatting
  // when empty.
  std::function<std::string(const char* format, int64_t count, const std::string& duration)> Format;
  // Waits between queries; sleeps OfdRetryPauseMs() when empty.
  std::function<void(int ms)> Wait;
  // Whether the host registered a dialog callback at all.
  bool HostShowsDialogs = true;
  int64_t ErrorHours = 240;  // 0 or less: no error dialog
  int64_t WarningHours = 1;  // 0 or less: no warning
};

// The queue check: an error dialog (Abort, Retry) while the oldest unsent
// document is older than the error limit, asked again after every Retry;
// then a one-time warning past the warning limit while `armed`. Any answer
// other than Retry, or no dialog callback at all, ends the check with 200
// and the dialog's text: the document waits for the cashier, never for ever.
bool RunOfdQueueCheck(const TOfdCheckHooks& hooks, bool& armed, bool force, bool showHere, TXeloresult& result);
