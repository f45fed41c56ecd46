// Documents the register has not yet sent to the OFD.
#include "device/uProto.h"

#include "common/uCallbacks.h"
#include "common/uLoclz.h"
#include "device/uAnswerFields.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "fpCommon/texts/ufpOFDdialogs.h"

bool TProto::GetOFDQueue(TXeloresult& result, int64_t& count, TfpDateTime& oldest) {
  count = 0;
  const TAnswer answer = Execute(FNInfo(7), result);
  if (!answer || !answer.GetInt(FnInfoAnswer::kUnsentCount, count, result)) return false;
  if (count != 0) {
    TDate date;
    if (!answer.GetDate(FnInfoAnswer::kOldestUnsentDate, date, result)) return false;
    oldest = TfpDateTime{date.Year, date.Month, date.Day};
  }
  return true;
}

bool TProto::CheckOFDQueue(bool force, bool showHere, TXeloresult& result) {
  TOfdCheckHooks hooks;
  hooks.Query = [this](TXeloresult& r, int64_t& count, TfpDateTime& oldest) { return GetOFDQueue(r, count, oldest); };
  hooks.ShowDialog = [this](const std::string& caption, const std::string& message, uint8_t kind, uint16_t buttons,
                            bool here) { return CallBacks.ShowCashDialog(caption, message, kind, buttons, here, -1); };
  hooks.HostShowsDialogs = CallBacks.InterfaceCallback() != nullptr;
  hooks.Format = [](const char* format, int64_t count, const std::string& duration) {
    return Dictionary().FormatTranslated(format, static_cast<int>(count), duration.c_str());
  };
  // Both limits are in hours; 240 is ten days.
  hooks.ErrorHours = Parameters.Item(dpOFDunSendErr).GetInt64(240);
  hooks.WarningHours = Parameters.Item(dpOFDunSendWrn).GetInt64(1);
  return RunOfdQueueCheck(hooks, OFDWarningArmed, force, showHere, result);
}
