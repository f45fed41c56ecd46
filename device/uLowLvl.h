#pragma once
// The register's packet link: frames one request at a time (connection
// password, packet id, command code, fields, checksum), exchanges it with the
// ENQ/ACK probe, time-outs and retries, checks the answer byte by byte and
// turns the register's error code into a result (with extended details for
// errors 0x01 and 0x03).
//
// Use: BeginCommand(cmd), the field builders in the order of the register's
// field list, Execute(result); after a successful Execute read the answer
// with GetField / GetInt / GetAmount / GetDate.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uCOMprt.h"
#include "device/uCommands.h"
#include "device/uFields.h"
#include "fpCommon/deviceobject/ufpResult_.h"

// Every wait and retry count of the link, in one place so tests can shrink them.
struct TLinkTimeouts {
  int WriteMs = 1000;       // writing a request or an ENQ
  int FirstByteMs = 1000;   // first byte of an answer
  int NextByteMs = 300;     // between bytes of an answer, and the reply to ENQ
  int BusyMs = 61000;       // a register that keeps answering ACK to ENQ
  int Attempts = 5;         // attempts of one exchange
  int EnqTries = 3;         // ENQ probes before giving up
  // Longest answer body (packet id through ETX) taken; anything longer is a
  // bad answer. The register's largest answers (archive documents in TLV,
  // data dumps) are a few kilobytes; 64 KiB leaves ample room while keeping a
  // babbling line from eating memory.
  int MaxAnswerBytes = 65536;
  // A port that vanished while in use (a USB register unplugged, re-plugged
  // or restarting after a power loss) is waited for this long before the
  // exchange gives up: a request whose answer the vanishing took may have
  // been carried out, and only the register, once back, can tell. The pause
  // between tries to open it again starts here and doubles up to a second.
  int PortReturnMs = 15000;
  int PortRetryMs = 100;
};

class TLowLvl {
 public:
  static constexpr uint8_t STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06, FS = 0x1C;
  static constexpr const char* kDefaultPassword = "KMVD";

  // Creates and opens the serial port. A port error gives `result`
  // PortOpenError (6) with the port's text in "LowLvl.Create"; the link is
  // usable anyway and the port tries again on its next use. A password that
  // is not 4 printable ASCII characters gives 302 and the default is used.
  TLowLvl(int portNumber, TXeloresult& result, TLog& log, int baudRate,
          const std::string& connectionPassword = kDefaultPassword, const std::string& portPath = std::string(),
          const TLinkTimeouts& timeouts = TLinkTimeouts());
  // Runs over any transport (tests, benchmarks).
  TLowLvl(std::unique_ptr<TLinkPort> port, TLog& log, const std::string& connectionPassword = kDefaultPassword,
          const TLinkTimeouts& timeouts = TLinkTimeouts());
  ~TLowLvl();
  TLowLvl(const TLowLvl&) = delete;
  TLowLvl& operator=(const TLowLvl&) = delete;

  // --- request ---------------------------------------------------------------
  // Selects the command and discards the fields of the previous request.
  TLowLvl& BeginCommand(TCommand command);
  // Appends data + FS and describes the field for the log. Data holding a
  // byte the link frames its packets with (kLinkReservedBytes) makes the
  // request refused: Execute then sends nothing and gives 303.
  TLowLvl& AddField(std::string_view data, const std::string& display, TFieldCaption caption, const char* kind);

  // Field builders; each appends one field (see the codec table). The value
  // comes first, the caption last; a note on an integer shows beside it in
  // the log.
  TLowLvl& AddInt(int64_t value, const std::string& note, TFieldCaption caption);
  TLowLvl& AddInt(int64_t value, TFieldCaption caption) { return AddInt(value, std::string(), caption); }
  TLowLvl& AddStr(const std::string& text, TFieldCaption caption, int maxLength = 0);
  TLowLvl& AddOperator(const std::string& name, TFieldCaption caption);
  TLowLvl& AddDate(const TDate& date, TFieldCaption caption);
  TLowLvl& AddDate(const TLocalTime& date, TFieldCaption caption);
  TLowLvl& AddTime(int hour, int minute, int second, TFieldCaption caption);
  TLowLvl& AddTime(const TLocalTime& time, TFieldCaption caption);
  TLowLvl& AddAmount(int64_t hundredths, TFieldCaption caption);
  TLowLvl& AddPercent(int32_t hundredthsOfPercent, TFieldCaption caption);
  TLowLvl& AddQuantity(const TItemFieldValues& item);
  TLowLvl& AddUnit(bool measureCode, int64_t unitCode);
  TLowLvl& AddMarkingCode(std::string_view code);
  TLowLvl& AddShiftCounterRequest(int index);
  TLowLvl& AddDeviceInfoRequest(int index);
  TLowLvl& AddReceiptDataRequest(int index);
  TLowLvl& AddErrorInfoRequest(int index);
  TLowLvl& AddSettingNumber(int index);
  TLowLvl& AddFNInfoRequest(int index);
  TLowLvl& AddMarkingRequest(int index);
  TLowLvl& AddDocumentMode(int documentTypeIndex, bool packetMode, bool deferredRequisites, bool notPrinted);
  TLowLvl& AddCorrectionType(const TCorrectionFieldValues& document, int taxSystemIndex);
  TLowLvl& AddTaxSystem(int taxSystemIndex);
  TLowLvl& AddDiscountType(int index);
  TLowLvl& AddItemSubject(const TItemFieldValues& item, bool ffd12);
  TLowLvl& AddPaymentMethod(const TItemFieldValues& item);

  // Sends the request and receives the answer; true when the register
  // answered with error code 0. Failures: 102, 103, 105, 8 from the link,
  // 200 for a register error (message "ошибка ККТ 0x..(text)"), 303 for a
  // request refused by AddField (nothing sent).
  bool Execute(TXeloresult& result);

  // --- answer ----------------------------------------------------------------
  // Field n (from 1) of the answer as received (code page 866); "" when missing.
  std::string GetField(int n) const;
  bool GetInt(int n, int64_t& value, TXeloresult& result);
  bool GetAmount(int n, int64_t& hundredths, TXeloresult& result);
  bool GetDate(int n, TDate& date, TXeloresult& result);
  uint8_t ErrorCode() const { return errorCode_; }
  const std::string& AnswerData() const { return answerData_; }

  // --- state and settings ----------------------------------------------------
  uint8_t PacketId() const { return packetId_; }
  TCommand Command() const { return command_; }
  const std::string& Fields() const { return fields_; }
  const std::string& FieldsDescription() const { return fieldsDescription_; }
  const std::string& RawAnswer() const { return rawAnswer_; }
  const std::string& PacketError() const { return packetError_; }
  const TLinkTimeouts& Timeouts() const { return timeouts_; }
  void SetTimeouts(const TLinkTimeouts& timeouts) { timeouts_ = timeouts; }
  // Names of FFD values for field descriptions (taxation systems, tags 1212,
  // 1214, 2108); the FFD dictionary's unless replaced.
  void SetValueTexts(const TFfdValueTexts& texts) { valueTexts_ = texts; }
  TLinkPort& Port() { return *port_; }

  // The request frame of the current command and fields with a packet id.
  std::string BuildFrame(uint8_t packetId) const;
  // Checksum of bytes as two uppercase hex characters.
  static std::string Checksum(std::string_view bytes);
  // The id that follows `id`: 0x21..0xF0, then 0x20.
  static uint8_t NextPacketId(uint8_t id);

 private:
  bool Exchange(TXeloresult& result);
  bool SendPacket(TXeloresult& result);
  bool WaitAnswerStart(TXeloresult& result);
  bool SendEnq(TXeloresult& result, bool& answerStarted);
  bool ReceiveAnswer(TXeloresult& result);
  // Waits, with a growing pause, for a vanished port to open again; false
  // when it did not within PortReturnMs (or did not the last time either,
  // so a register that stays away costs one wait, not one per command).
  bool WaitForPort();
  void CheckAnswerByte(size_t position, uint8_t b);
  void AddDetailQueries(std::string& message);
  TLowLvl& AddCase(TNumberedTable table, int index, TFieldCaption caption);
  bool ParserFailed(TXeloresult& result, const std::string& message);
  bool LongLayout() const;

  std::unique_ptr<TLinkPort> port_;
  TLog& log_;
  TLinkTimeouts timeouts_;
  TFfdValueTexts valueTexts_ = DefaultFfdValueTexts();
  std::string password_;
  TCommand command_ = TCommand::GetStatusFlags;
  uint8_t packetId_ = 0x20;
  std::string fields_;
  std::string fieldsDescription_;
  uint8_t errorCode_ = 0;
  std::string answerData_;
  std::string rawAnswer_;
  std::string body_;  // packet id through ETX of the answer being read
  std::string packetError_;
  std::string refusal_;  // why the request being built may not be sent; "" when it may
  bool waitedInVain_ = false;  // the last wait for a vanished port ran out
};
