// The dialogs the driver would show a cashier. The server answers each with
// Cancel (nobody stands at the register) and keeps its text, so the task
// that met it says what was answered for it.
#pragma once

#include <string>
#include <vector>

#include "Xelo.h"

namespace srv {

// The driver's dialog callback: records the dialog for the calling thread's
// TDialogLog and answers Cancel.
void XELO_CALL AnswerDialog(void* module, int32_t number, int32_t one, int32_t alsoOne, void* request);

// Collects the dialogs of the driver calls made on this thread while it
// lives (the driver calls back on the thread of the call).
class TDialogLog {
 public:
  TDialogLog();
  ~TDialogLog();
  TDialogLog(const TDialogLog&) = delete;
  TDialogLog& operator=(const TDialogLog&) = delete;
  // "Caption: message" (or the message alone) of each dialog, in order; a
  // dialog repeated at once is kept once, and at most kMaxDialogs are kept.
  const std::vector<std::string>& Texts() const { return texts_; }
  void Add(const std::string& text);
  static constexpr size_t kMaxDialogs = 20;

 private:
  std::vector<std::string> texts_;
  TDialogLog* outer_;
};

// A dialog text of the record (a length byte, then windows-1251 text) in UTF-8.
std::string DialogText(const unsigned char* field, size_t capacity);

}  // namespace srv
