#pragma once
// A request to the register and the answer it got, as values. A request is
// built whole (command, then its fields in the order of the register's field
// list) before the link sends it, and the link sends exactly the request it
// is handed: a query made while another request is being built is a request
// of its own and cannot take that one's place. The answer the link gives back
// belongs to the request it answers, so a later query cannot change it
// either.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "device/uCommands.h"
#include "device/uFields.h"

// Bytes the packet link frames its packets with: STX, ETX, ENQ, ACK and the
// field separator FS. None may appear inside a field. (Tab, line breaks and
// GS, inside marking codes, are data.)
inline constexpr std::string_view kLinkReservedBytes("\x02\x03\x05\x06\x1C", 5);

// Whether the link reserves `c`. Every byte of every field is asked, so the
// set is a bit mask over the control range.
constexpr bool IsLinkReserved(char c) {
  constexpr uint32_t kMask = [] {
    uint32_t mask = 0;
    for (const char r : kLinkReservedBytes) mask |= uint32_t{1} << static_cast<unsigned char>(r);
    return mask;
  }();
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 && ((kMask >> b) & 1u) != 0;
}

class TLog;
class TXeloresult;

class TRequest {
 public:
  // With the FFD dictionary's names, the short log layout and no log for
  // the builders' warnings (tests, benchmarks). The link's Request gives
  // its own names, layout and log.
  explicit TRequest(TCommand command);
  // `texts` must outlive the request; `log` may be null.
  TRequest(TCommand command, const TFfdValueTexts& texts, TLog* log, bool longLayout);

  TCommand Command() const { return command_; }
  // The fields as framed: each one's data followed by FS.
  const std::string& Fields() const { return fields_; }
  // The fields as the log shows them, in the layout of the log's level.
  const std::string& FieldsDescription() const { return fieldsDescription_; }
  // Why the request may not be sent; "" when it may.
  const std::string& Refusal() const { return refusal_; }

  // Appends data + FS and describes the field for the log. Data holding a
  // byte the link frames its packets with (kLinkReservedBytes) makes the
  // request refused: the link then sends nothing and gives 303.
  TRequest& AddField(std::string_view data, const std::string& display, TFieldCaption caption, const char* kind);

  // Field builders; each appends one field (see the codec table). The value
  // comes first, the caption last; a note on an integer shows beside it in
  // the log.
  TRequest& AddInt(int64_t value, const std::string& note, TFieldCaption caption);
  TRequest& AddInt(int64_t value, TFieldCaption caption) { return AddInt(value, std::string(), caption); }
  TRequest& AddStr(const std::string& text, TFieldCaption caption, int maxLength = 0);
  TRequest& AddOperator(const std::string& name, TFieldCaption caption);
  TRequest& AddDate(const TDate& date, TFieldCaption caption);
  TRequest& AddDate(const TLocalTime& date, TFieldCaption caption);
  TRequest& AddTime(int hour, int minute, int second, TFieldCaption caption);
  TRequest& AddTime(const TLocalTime& time, TFieldCaption caption);
  TRequest& AddAmount(int64_t hundredths, TFieldCaption caption);
  TRequest& AddPercent(int32_t hundredthsOfPercent, TFieldCaption caption);
  TRequest& AddQuantity(const TItemFieldValues& item);
  TRequest& AddUnit(bool measureCode, int64_t unitCode);
  TRequest& AddMarkingCode(std::string_view code);
  TRequest& AddShiftCounterRequest(int index);
  TRequest& AddDeviceInfoRequest(int index);
  TRequest& AddReceiptDataRequest(int index);
  TRequest& AddErrorInfoRequest(int index);
  TRequest& AddSettingNumber(int index);
  TRequest& AddFNInfoRequest(int index);
  TRequest& AddMarkingRequest(int index);
  TRequest& AddDocumentMode(int documentTypeIndex, bool packetMode, bool deferredRequisites, bool notPrinted);
  TRequest& AddCorrectionType(const TCorrectionFieldValues& document, int taxSystemIndex);
  TRequest& AddTaxSystem(int taxSystemIndex);
  TRequest& AddDiscountType(int index);
  TRequest& AddItemSubject(const TItemFieldValues& item, bool ffd12);
  TRequest& AddPaymentMethod(const TItemFieldValues& item);

 private:
  TRequest& AddCase(TNumberedTable table, int index, TFieldCaption caption);

  TCommand command_;
  std::string fields_;
  std::string fieldsDescription_;
  std::string refusal_;
  const TFfdValueTexts* texts_;
  TLog* log_;
  bool longLayout_;
};

// What the register answered to one request. Fields are read only from an
// answer whose exchange succeeded (Ok); ErrorCode tells a register error.
class TAnswer {
 public:
  TAnswer() = default;
  // `log` (may be null) takes the parsers' warnings.
  TAnswer(bool ok, uint8_t errorCode, std::string data, TLog* log)
      : ok_(ok), errorCode_(errorCode), data_(std::move(data)), log_(log) {}

  // The exchange succeeded and the register answered with error code 0.
  bool Ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The register's error code (0 also when no answer came).
  uint8_t ErrorCode() const { return errorCode_; }
  // The answer's data (code page 866), from the first field to ETX.
  const std::string& Data() const { return data_; }

  // Field n (from 1) of the answer as received (code page 866); "" when missing.
  std::string GetField(int n) const;
  bool GetInt(int n, int64_t& value, TXeloresult& result) const;
  bool GetAmount(int n, int64_t& hundredths, TXeloresult& result) const;
  bool GetDate(int n, TDate& date, TXeloresult& result) const;

 private:
  bool ParserFailed(TXeloresult& result, const std::string& message) const;

  bool ok_ = false;
  uint8_t errorCode_ = 0;
  std::string data_;
  TLog* log_ = nullptr;
};
