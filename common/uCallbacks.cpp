/*
 * Asks the host to show a dialog and logs both the question and the answer. SetCallBacks stores
 * the two host functions after logging the module and offset where each lives. ShowCashDialog then
 * translates the texts, converts them to one dialog code page, packs them into a fixed record and
 * reads the answer from that record once the callback returns. SetCallBacks has to come first:
 * without a stored dialog callback ShowCashDialog answers Cancel.
 */
#include "common/uCallbacks.h"

#include <cinttypes>
#include <cstring>
#include <exception>

#include "common/uCommon.h"
#include "common/uLoclz.h"
#include "common/uLog.h"
#include "platform/pfCodePage.h"
#include "platform/pfModule.h"

namespace {
// Indexed by the numeric dialog kind, so the order must follow the host interface's values.
const char* const kKindNames[] = {"Warning", "Error", "Information", "Confirmation", "Custom", "ZRepConfirm"};
// Indexed by bit: the host interface lists the buttons in bit order.
#define XELO_BUTTON_NAME(name, bit, answer) #name,
const char* const kButtonNames[XeloButtonCount] = {XELO_BUTTON_LIST(XELO_BUTTON_NAME)};
#undef XELO_BUTTON_NAME
const char* const kResultNames[] = {"None", "Ok", "Cancel", "Abort",   "Retry",   "Ignore",
                                    "Yes",  "No", "All",    "NoToAll", "YesToAll"};

// Where a code address lives, for the log.
void LogCallbackPlace(TLog* log, const char* label, const void* address) {
  uintptr_t base = 0;
  std::string path;
  uintptr_t offset = 0;
  // The offset from the module base stays comparable between runs even when the module loads
  // elsewhere. A null or unplaced address is logged as offset 0 with an empty path.
  if (address && pf::ModuleOfAddress(address, base, path))
    offset = reinterpret_cast<uintptr_t>(address) - base;
  else
    path.clear();
  if (path.size() > 260) path.resize(260);
  log->Logf(llAlways, "%s: at 0x%" PRIxPTR " in %s", label, offset, path.c_str());
}

// The code page dialog texts reach the host in. A code page the system
// cannot convert is treated as a charset it does not know: the host gets
// its ANSI code page (UTF-8 on POSIX systems), never bytes of one code page
// labelled as another.
int DialogCodePage(int codePage) {
  return codePage != 0 && pf::CanConvertCodePage(codePage) ? codePage : pf::AnsiCodePage();
}

// Text in the dialog code page, cut to what a length byte can hold without
// splitting a character.
std::string DialogBytes(const std::string& utf8, int codePage) { return pf::Utf8ToCodePageCut(utf8, codePage, 255); }
}  // namespace

const char* DialogKindName(int kind) {
  return kind >= 0 && kind < static_cast<int>(std::size(kKindNames)) ? kKindNames[kind] : "";
}

std::string DialogButtonNames(uint16_t buttons) {
  std::string names;
  // Bits beyond the table are skipped here, yet ShowCashDialog still hands them to the host in the
  // full mask. A mask of 5 has bits 0 and 2 set and gives the first and third names joined by a
  // comma.
  for (size_t bit = 0; bit < std::size(kButtonNames); ++bit) {
    if (!(buttons & (1u << bit))) continue;
    if (!names.empty()) names += ", ";
    names += kButtonNames[bit];
  }
  return names;
}

std::string DialogResultName(int32_t result) {
  // Small results index the table directly, so 2 gives Cancel. A number that is neither in the
  // table nor one of the two special codes is logged as mr_ and its value.
  if (result >= 0 && result < static_cast<int32_t>(std::size(kResultNames))) return kResultNames[result];
  if (result == drTimeout) return "Timeout ";
  if (result == drInternalError) return "InternalError";
  return "mr_" + std::to_string(result);
}

void FillShortString(unsigned char (&field)[256], const std::string& bytes) {
  // The length byte and 255 characters fill the field exactly. Bytes after the text are left as
  // they were, so the caller clears the record first.
  const size_t n = bytes.size() < 255 ? bytes.size() : 255;
  field[0] = static_cast<unsigned char>(n);
  std::memcpy(field + 1, bytes.data(), n);
}

TCallBacks::TCallBacks(TLog* log) : log_(log) {}

void TCallBacks::SetCallBacks(TInterfaceCallbackProc interfaceCallback, TPropCallbackProc propCallback) {
  const void* icb = reinterpret_cast<const void*>(interfaceCallback);
  if (log_) {
    log_->Logf(llAlways, "SetCallBacks(InterfaceCallback=0x%08" PRIXPTR ", PropCallback=0x%08" PRIXPTR ")",
               reinterpret_cast<uintptr_t>(icb), reinterpret_cast<uintptr_t>(propCallback));
    LogCallbackPlace(log_, "InterfaceCallback", icb);
    LogCallbackPlace(log_, "PropCallback     ", propCallback);
  }
  interfaceCallback_ = interfaceCallback;
  propCallback_ = propCallback;
}

int32_t TCallBacks::ShowCashDialog(const std::string& caption, const std::string& message, uint8_t kind,
                                   uint16_t buttons, bool showHere, int32_t dialogParam) {
  // Cancel stands until the callback has returned normally, so a missing or throwing callback can
  // never look like consent.
  int32_t result = drCancel;
  std::string error = "Unknown error";
  // The log shows the caption and message as passed in, before translation. The default
  // dialogParam of -1 appears as 4294967295 because it is printed unsigned.
  const std::string args = StrFormat("%s, %s, %s, [%s], %s, %u", caption.c_str(), message.c_str(), DialogKindName(kind),
                                     DialogButtonNames(buttons).c_str(), showHere ? "Show here" : "",
                                     static_cast<unsigned>(dialogParam));
  if (log_) log_->Logf(llCall, "Enter ShowCashDialog(%s)", args.c_str());

  if (!interfaceCallback_) {
    error = "InterfaceCallbackProc is not assigned";
  } else {
    TCashDialogRequest request;
    // Clears padding and the unused tail of both text fields, so no stack contents reach the host.
    std::memset(&request, 0, sizeof request);
    request.Size = sizeof request;
    const TDict& dict = Dictionary();
    // Chosen once for both texts, so caption and message cannot end up in different code pages.
    const int codePage = DialogCodePage(dict.CodePage());
    FillShortString(request.Message, DialogBytes(dict.Translate(message), codePage));
    FillShortString(request.Caption, DialogBytes(dict.Translate(caption), codePage));
    request.Kind = kind;
    request.ShowHere = showHere ? 1 : 0;
    request.Buttons = buttons;
    // A host that returns without writing an answer leaves 0 here, which is returned and logged as
    // None, not Cancel.
    request.Result = 0;
    request.DialogParam = dialogParam;
    // C++ exceptions from the host end here and become the error text of the Leave line; callers
    // only see Cancel.
    try {
      interfaceCallback_(pf::ModuleHandle(), log_ ? log_->Number() : 0, 1, 1, &request);
      result = request.Result;
      error.clear();
    } catch (const std::exception& e) {
      error = *e.what() ? std::string("External exception on InterfaceCallbackProc: ") + e.what()
                        : std::string("External exception on InterfaceCallbackProc");
    } catch (...) {
      error = "External exception on InterfaceCallbackProc";
    }
  }
  if (log_)
    log_->Logf(llCall, "Leave ShowCashDialog(%s) -> %d (%s) %s", args.c_str(), result, DialogResultName(result).c_str(),
               error.c_str());
  return result;
}
