#pragma once
// The register's packet link: frames one request at a time (connection
// password, packet id, command code, fields, checksum), exchanges it with the
// ENQ/ACK probe, time-outs and retries, checks the answer byte by byte and
// turns the register's error code into a result (with extended details for
// errors 0x01 and 0x03).
//
// Use: build a request (Request(cmd), then the field builders in the order
// of the register's field list), Execute(request, result), and read the
// answer it gives back with GetField / GetInt / GetAmount / GetDate.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uCOMprt.h"
#include "device/uCommands.h"
#include "device/uFields.h"
#include "device/uRequest.h"
#include "fpCommon/result/ufpResult_.h"

// Every wait and retry count of the link, in one place so tests can shrink them.
struct TLinkTimeouts {
  int WriteMs = 1000;      // writing a request or an ENQ
  int FirstByteMs = 1000;  // first byte of an answer
  int NextByteMs = 300;    // between bytes of an answer, and the reply to ENQ
  int BusyMs = 61000;      // a register that keeps answering ACK to ENQ
  int Attempts = 5;        // attempts of one exchange
  int EnqTries = 3;        // ENQ probes before giving up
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
  // A request of `command` with the link's FFD names, log and log layout;
  // add its fields with the builders of TRequest.
  TRequest Request(TCommand command) const { return TRequest(command, valueTexts_, &log_, LongLayout()); }

  // Sends `request` and receives its answer; the answer is Ok when the
  // register answered with error code 0. Failures: 102, 103, 105, 8 from the
  // link, 200 for a register error (message "ошибка ККТ 0x..(text)"), 303 for
  // a request the builders refused (nothing sent).
  TAnswer Execute(const TRequest& request, TXeloresult& result);

  // --- the register behind the port ------------------------------------------
  // A port that vanished and came back may lead to another register (one
  // unplugged and another plugged in, a server that reconnected elsewhere).
  // Before anything else is sent on a port opened again, the link asks the
  // check (through this link) whether the register there is the one the work
  // began with:
  //   Same     go on; a request that changes the register and was in flight
  //            when the port went is not sent again (the register's memory
  //            of it is gone with the questions), its exchange fails and the
  //            protocol judges by asking;
  //   Other    `result` says which register is there; every request is then
  //            refused without being sent until the port is opened again and
  //            the check passes;
  //   Unknown  `result` says why; the request is not sent and the next one
  //            asks again.
  enum class TRegisterVerdict { Same, Other, Unknown };
  using TRegisterCheck = std::function<TRegisterVerdict(TXeloresult& result)>;
  void SetRegisterCheck(TRegisterCheck check) { check_ = std::move(check); }
  // While the port leads to another register than the one the work began
  // with: the check's text saying so; "" otherwise.
  const std::string& OtherRegister() const { return otherRegister_; }

  // --- state and settings ----------------------------------------------------
  uint8_t PacketId() const { return packetId_; }
  const std::string& RawAnswer() const { return rawAnswer_; }
  const std::string& PacketError() const { return packetError_; }
  const TLinkTimeouts& Timeouts() const { return timeouts_; }
  void SetTimeouts(const TLinkTimeouts& timeouts) { timeouts_ = timeouts; }
  // Names of FFD values for field descriptions (taxation systems, tags 1212,
  // 1214, 2108); the FFD dictionary's unless replaced.
  void SetValueTexts(const TFfdValueTexts& texts) { valueTexts_ = texts; }
  TLinkPort& Port() { return *port_; }

  // The frame of `request` with a packet id.
  std::string BuildFrame(const TRequest& request, uint8_t packetId) const;
  // Checksum of bytes as two uppercase hex characters.
  static std::string Checksum(std::string_view bytes);
  // The id that follows `id`: 0x21..0xF0, then 0x20.
  static uint8_t NextPacketId(uint8_t id);

 private:
  bool Exchange(const TRequest& request, TXeloresult& result);
  // Sends the frame of `request`. `sentOn`: the port's Reopenings when the
  // request was first sent (kNotSent before). `stop`: set when the exchange
  // must not try again (another register, or a request in flight across a
  // reopening).
  static constexpr uint64_t kNotSent = ~uint64_t{0};
  bool SendPacket(const TRequest& request, uint64_t& sentOn, bool& stop, TXeloresult& result);
  // The check after a reopening (Same when there is nothing to ask).
  TRegisterVerdict ConfirmRegister(TXeloresult& result);
  bool WaitAnswerStart(TXeloresult& result);
  bool SendEnq(TXeloresult& result, bool& answerStarted);
  bool ReceiveAnswer(uint8_t sentCode, TXeloresult& result);
  // Waits, with a growing pause, for a vanished port to open again; false
  // when it did not within PortReturnMs (or did not the last time either,
  // so a register that stays away costs one wait, not one per command).
  bool WaitForPort();
  void CheckAnswerByte(size_t position, uint8_t b, uint8_t sentCode);
  void AddDetailQueries(std::string& message);
  bool LongLayout() const;

  std::unique_ptr<TLinkPort> port_;
  TLog& log_;
  TLinkTimeouts timeouts_;
  TFfdValueTexts valueTexts_ = DefaultFfdValueTexts();
  std::string password_;
  uint8_t packetId_ = 0x20;
  // The answer being received (the exchange's working state; Execute hands
  // it over as a TAnswer).
  uint8_t errorCode_ = 0;
  std::string answerData_;
  std::string rawAnswer_;
  std::string body_;  // packet id through ETX of the answer being read
  std::string packetError_;
  TRegisterCheck check_;
  uint64_t checkedReopenings_ = 0;  // the port's Reopenings the check last passed (or failed) for
  bool checking_ = false;           // the check's own questions are being sent
  std::string otherRegister_;       // the check's text while the port leads to another register
  bool waitedInVain_ = false;       // the last wait for a vanished port ran out
};
