#include "tools/hostNames.h"

#include <iterator>

namespace host {

namespace {
struct TCodeName {
  int32_t Code;
  const char* Name;
};
constexpr TCodeName kResults[] = {
    {0, "Ok"},
    {1, "PortAlreadyUsed"},
    {2, "IllegalOS"},
    {3, "ProtocolNotSupported"},
    {4, "FunctionNotSupported"},
    {5, "InvalidHandle"},
    {6, "PortOpenError"},
    {7, "PortBadBaud"},
    {8, "InternalException"},
    {101, "LowNotReady"},
    {102, "LowSendError"},
    {103, "LowAnswerTimeout"},
    {104, "LowInactiveOnExec"},
    {105, "LowBadAnswer"},
    {106, "LowInternalError"},
    {200, "LogicError"},
    {201, "Logic24hour"},
    {202, "LogicPrinterNotReady"},
    {203, "LogicPaperOut"},
    {204, "LogicBadAnswerFormat"},
    {205, "LogicShiftAlreadyOpened"},
    {301, "AssertItemsPaysDifferent"},
    {302, "AssertInvalidXMLInitializationParams"},
    {303, "AssertInvalidXMLParams"},
    {304, "AssertInsufficientBufferSize"},
};

constexpr const char* kOptions[kOptionCount] = {
    "Text", "ZeroReceipt", "DeleteReceipt", "ZReport", "MoneyInOut", "XReport", "SpecialReport", "ZeroSale",
    "Program", "FullLastShift", "AllMoneyOut", "TextInReceipt", "BarCodeInNotFisc", "ZClearMoney", "CheckCopy",
    "TextInLine", "ItemDepartments", "OnlyFixed", "TextOpenShift", "DrawerOpen", "DrawerState", "CustomerDisplay",
    "Slip", "CalcChange", "ZWhenClosedShift", "AbsDiscountSum", "FiscInvoice", "CashRegValue", "FixedNames",
    "DeleteReturn", "DiscWithTaxes", "CanIgnoreTaxes", "AbsItemDiscount", "AbsItemMarkup", "AbsMarkupSum",
    "MaxOneMarkupDiscount", "Bill", "CreateCloseOrder", "Correction", "ReturnReceipt", "PayUngrouped", "Logger",
    "WorkWithoutPaper", "CorrectPriceToPay", "RoundDiscountOnly", "CorrectionReceipt", "ManyCashInOutPayments",
    "OpenShiftReport", "CancelOrder", "CancelBill", "CheckMarking", "CorrectionReceipt2", "GetDocumentData",
    "UseLineRounding",
};

constexpr const char* kKinds[] = {"Warning", "Error", "Information", "Confirmation", "Custom", "ZRepConfirm"};

struct TButton {
  const char* Name;
  int Answer;
};
constexpr TButton kButtons[kButtonCount] = {
    {"Yes", 6}, {"No", 7},      {"OK", 1},       {"Cancel", 2},   {"Abort", 3}, {"Retry", 4},
    {"Ignore", 5}, {"All", 8}, {"NoToAll", 9}, {"YesToAll", 10}, {"Help", 0},
};

constexpr const char* kAnswers[] = {"None", "Ok", "Cancel", "Abort", "Retry", "Ignore",
                                    "Yes",  "No", "All",    "NoToAll", "YesToAll"};
}  // namespace

std::string ResultName(int32_t code) {
  for (const auto& r : kResults)
    if (r.Code == code) return r.Name;
  return "Unknown error: " + std::to_string(code);
}

int ExitCodeFor(int32_t code) {
  if (code >= 0 && code <= 255) return code;
  if (code >= 301 && code <= 304) return code - 270;
  return kExitUnknownCode;
}

const char* OptionName(int bit) { return bit >= 0 && bit < kOptionCount ? kOptions[bit] : "?"; }

const char* DialogKindName(int kind) {
  return kind >= 0 && kind < static_cast<int>(std::size(kKinds)) ? kKinds[kind] : "Unknown";
}

const char* ButtonName(int bit) { return bit >= 0 && bit < kButtonCount ? kButtons[bit].Name : "?"; }
int ButtonAnswer(int bit) { return bit >= 0 && bit < kButtonCount ? kButtons[bit].Answer : 0; }

std::string AnswerName(int answer) {
  if (answer >= 0 && answer < static_cast<int>(std::size(kAnswers))) return kAnswers[answer];
  if (answer == 254) return "Timeout";
  if (answer == 255) return "InternalError";
  return "mr_" + std::to_string(answer);
}

}  // namespace host
