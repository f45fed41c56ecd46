// Framing, the exchange with ENQ/ACK and retries, and the register's error
// handling. The field builders and answer parsers live in uFields.cpp.
#include "device/uLowLvl.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "device/uAnswerFields.h"

// A field is refused when it carries any byte the link frames with; tab,
// line feed and GS are data.
static_assert(IsLinkReserved(TLowLvl::STX) && IsLinkReserved(TLowLvl::ETX) && IsLinkReserved(TLowLvl::ENQ) &&
              IsLinkReserved(TLowLvl::ACK) && IsLinkReserved(TLowLvl::FS));
static_assert(!IsLinkReserved('\t') && !IsLinkReserved('\n') && !IsLinkReserved('\x1D') && !IsLinkReserved('A') &&
              !IsLinkReserved('\xC0'));

namespace {

// The digits are upper case, for the command code and the checksum alike; CheckAnswerByte and
// ReceiveAnswer compare answers with that form exactly.
std::string Hex2(uint8_t b) { return StrFormat("%02X", b); }

bool IsPrintableAscii(const std::string& s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

TLowLvl::TLowLvl(int portNumber, TXeloresult& result, TLog& log, int baudRate, const std::string& connectionPassword,
                 const std::string& portPath, const TLinkTimeouts& timeouts)
    : log_(log), timeouts_(timeouts), password_(connectionPassword) {
  auto port = std::make_unique<TCOMprt>(portNumber, baudRate, &log, portPath);
  // The error and the name are read before port is moved from. port_ is set even when opening
  // failed, so later calls still have an object that can report the error.
  const std::string error = port->LastError();
  // The device actually opened: "COM3" on Windows, the device path (PortPath
  // or /dev/ttyS<n-1>) on POSIX.
  const std::string portName = port->PortName();
  port_ = std::move(port);
  if (!error.empty()) {
    result.SetResult(xrPortOpenError, error, "LowLvl.Create");
  } else {
    log_.Logf(llSerial, "Port %s on %d opened", portName.c_str(), baudRate);
    result.SetResult(xrOk);
  }
  // The password goes into every frame as 4 bytes; anything else would make
  // every request malformed.
  if (password_.size() != 4 || !IsPrintableAscii(password_)) {
    result.SetResult(xrAssertInvalidXMLInitializationParams,
                     "Invalid ConnectionPassword value '" + connectionPassword + "', must be 4 ASCII characters",
                     "LowLvl.Create");
    // The result already carries the error; the default only keeps frames at their fixed length if
    // the link is used anyway.
    password_ = kDefaultPassword;
  }
}

// Takes a ready port, of whatever kind implements TLinkPort. It has no result to report into, so
// an unusable password is replaced by the default without an error.
TLowLvl::TLowLvl(std::unique_ptr<TLinkPort> port, TLog& log, const std::string& connectionPassword,
                 const TLinkTimeouts& timeouts)
    : port_(std::move(port)), log_(log), timeouts_(timeouts), password_(connectionPassword) {
  if (password_.size() != 4 || !IsPrintableAscii(password_)) password_ = kDefaultPassword;
}

TLowLvl::~TLowLvl() = default;

// From log level 4 up, fields are logged with full kind names and captions, one per line, and hex
// dumps are spaced.
bool TLowLvl::LongLayout() const { return log_.Level() >= 4; }

// Identifiers run from 0x20 to 0xF0 and then start over: 0xEF gives 0xF0, and 0xF0 gives 0x20.
// Staying at 0x20 or above keeps them out of the control characters.
uint8_t TLowLvl::NextPacketId(uint8_t id) { return id < 0xF0 ? static_cast<uint8_t>(id + 1) : 0x20; }

// XOR of the bytes written as two hex digits: 0x31 and 0x32 give 0x03, so "03". The same function
// serves requests and answers.
std::string TLowLvl::Checksum(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return Hex2(x);
}

std::string TLowLvl::BuildFrame(const TRequest& request, uint8_t packetId) const {
  std::string frame;
  frame.reserve(request.Fields().size() + 13);
  frame += static_cast<char>(STX);
  frame += password_;
  frame += static_cast<char>(packetId);
  frame += Hex2(CommandInfo(request.Command()).Code);
  frame += request.Fields();
  frame += static_cast<char>(ETX);
  frame += Checksum(std::string_view(frame).substr(1));
  return frame;
}

TAnswer TLowLvl::Execute(const TRequest& request, TXeloresult& result) {
  const TCommandInfo& info = CommandInfo(request.Command());
  result.SetContext(StrFormat("%.2x(%s)", info.Code, info.Description));
  if (!request.Refusal().empty()) {
    result.SetResult(xrAssertInvalidXMLParams, request.Refusal());
    log_.Log(llWarning, result.FullText());
    return TAnswer(false, 0, std::string(), &log_);
  }
  packetId_ = NextPacketId(packetId_);
  if (!Exchange(request, result)) {
    log_.Log(llWarning, result.FullText());
    return TAnswer(false, errorCode_, answerData_, &log_);
  }
  // The answer is taken before any detail query receives one of its own.
  TAnswer answer(errorCode_ == 0, errorCode_, answerData_, &log_);
  if (answer.Ok()) {
    result.SetResult(xrOk);
    return answer;
  }
  std::string message = "ошибка ККТ " + DeviceErrorCodeText(answer.ErrorCode());
  if (answer.ErrorCode() == 0x01 || answer.ErrorCode() == 0x03) AddDetailQueries(message);
  result.SetResult(xrLogicError, message);
  log_.Log(llWarning, result.FullText());
  return answer;
}

// Asks the register why it refused (same packet id), into a result of its own
// so the command's result is untouched; each query is a request of its own.
void TLowLvl::AddDetailQueries(std::string& message) {
  const auto ask = [this](int index, int64_t& value, TXeloresult& detail) {
    TRequest query = Request(TCommand::GetExtendErrInfo);
    query.AddErrorInfoRequest(index);
    if (!Exchange(query, detail)) return TAnswer();
    TAnswer answer(true, errorCode_, answerData_, &log_);
    if (!answer.GetInt(ExtendErrInfoAnswer::kValue, value, detail)) return TAnswer();
    return answer;
  };
  TXeloresult detail;
  int64_t extended = 0;
  const TAnswer first = ask(kErrorInfoExtendedCode, extended, detail);
  if (!first) return;
  std::string text = Utf8From866(first.GetField(ExtendErrInfoAnswer::kText));
  if (text.empty()) text = ExtendedErrorCodeText(extended);
  if (!text.empty()) message += ", " + text;

  int64_t locks = 0;
  if (ask(kErrorInfoFNLocks, locks, detail) && locks != 0)
    log_.Log(llWarning, "статус блокировок по ФН: " + FNLockBitsText(static_cast<uint32_t>(locks)));
}

bool TLowLvl::Exchange(const TRequest& request, TXeloresult& result) {
  // A packet error left by an earlier command must not stop this one from
  // being sent.
  packetError_.clear();
  result.SetResult(xrOk);
  uint64_t sentOn = kNotSent;
  bool stop = false;
  for (int attempt = 1; attempt <= timeouts_.Attempts; ++attempt) {
    if (attempt > 1) log_.Logf(llWarning, "Trying #%d", attempt);
    errorCode_ = 0;
    answerData_.clear();
    rawAnswer_.clear();
    const char* step = "Send";
    try {
      bool ok = true;
      // After a packet error the request is not sent again: another answer
      // to the request already sent is awaited.
      if (packetError_.empty()) ok = SendPacket(request, sentOn, stop, result);
      // The port took the request: it is there, and should it vanish
      // again it is waited for again.
      if (ok) waitedInVain_ = false;
      if (ok) {
        step = "RecvFrst";
        ok = WaitAnswerStart(result);
      }
      if (ok) {
        step = "RecvAnsw";
        packetError_.clear();
        ok = ReceiveAnswer(CommandInfo(request.Command()).Code, result);
      }
      if (ok && !packetError_.empty()) result.SetResult(xrLowBadAnswer, "Packet Error: " + packetError_);
    } catch (const std::exception& e) {
      result.SetResult(xrInternalException, std::string("Exception: ") + e.what(), step);
    } catch (...) {
      result.SetResult(xrInternalException, "Exception: unknown", step);
    }
    if (result.Code == xrOk) break;
    log_.Log(llWarning, result.FullText());
    if (stop) break;
    // Every further attempt on a port that is gone would fail at once.
    if (port_->Vanished() && !WaitForPort()) break;
  }
  return result.Code == xrOk;
}

bool TLowLvl::WaitForPort() {
  // After one wait in vain, further failures return at once and do not block for the whole period
  // again. Exchange clears the flag when it gets past the send step.
  if (waitedInVain_) return false;
  constexpr int kLongestPauseMs = 1000;
  log_.Logf(llWarning, "The port is gone, waiting up to %d ms for it to come back", timeouts_.PortReturnMs);
  const int64_t deadline = MonotonicMs() + timeouts_.PortReturnMs;
  // At least 1 ms, because a pause of zero would stay zero when doubled and the loop would spin.
  int pause = std::max(1, timeouts_.PortRetryMs);
  for (int64_t left = timeouts_.PortReturnMs; left > 0; left = deadline - MonotonicMs()) {
    // The last sleep is shortened to the time left. Starting from 100 ms, the pauses are 100, 200,
    // 400, 800 and then 1000 each.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(pause, left)));
    if (port_->Reopen()) {
      log_.Log(llWarning, "The port is back");
      return true;
    }
    pause = std::min(pause * 2, kLongestPauseMs);
  }
  waitedInVain_ = true;
  log_.Logf(llWarning, "The port did not come back within %d ms", timeouts_.PortReturnMs);
  return false;
}

namespace {

// Commands that only read: sent again after the port came back whatever
// became of the first sending.
bool OnlyReads(TCommand command) {
  switch (command) {
    case TCommand::GetStatusFlags:
    case TCommand::GetShiftData:
    case TCommand::GetKKTinfo:
    case TCommand::GetRecData:
    case TCommand::GetPrinterState:
    case TCommand::GetServiceInfo:
    case TCommand::GetExtendErrInfo:
    case TCommand::GetSettingsTable:
    case TCommand::GetDateTime:
    case TCommand::GetFNinfo:
    case TCommand::GetDrawerState: return true;
    default: return false;
  }
}

}  // namespace

TLowLvl::TRegisterVerdict TLowLvl::ConfirmRegister(TXeloresult& result) {
  if (checking_ || !check_) return TRegisterVerdict::Same;
  // A port opened again while the register was being asked is asked again.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds && port_->Reopenings() != checkedReopenings_; ++round) {
    const uint64_t seen = port_->Reopenings();
    log_.Log(llWarning, "The port was opened again: is the register the one the work began with?");
    TXeloresult verdictResult;
    checking_ = true;
    TRegisterVerdict verdict = TRegisterVerdict::Unknown;
    try {
      verdict = check_(verdictResult);
    } catch (...) {
      checking_ = false;
      throw;
    }
    checking_ = false;
    // The questions left their answers where this exchange keeps its own.
    errorCode_ = 0;
    answerData_.clear();
    rawAnswer_.clear();
    packetError_.clear();
    if (verdict == TRegisterVerdict::Unknown) {
      result = verdictResult;
      return verdict;
    }
    checkedReopenings_ = seen;
    otherRegister_ = verdict == TRegisterVerdict::Other ? verdictResult.Message : std::string();
  }
  if (port_->Reopenings() != checkedReopenings_) {
    result.SetResult(xrLowSendError, "The port keeps going away and coming back");
    return TRegisterVerdict::Unknown;
  }
  if (!otherRegister_.empty()) {
    result.SetResult(xrLogicError, otherRegister_);
    return TRegisterVerdict::Other;
  }
  return TRegisterVerdict::Same;
}

bool TLowLvl::SendPacket(const TRequest& request, uint64_t& sentOn, bool& stop, TXeloresult& result) {
  // Clearing opens a port that vanished; nothing goes out on it before the
  // register behind it is known.
  const bool cleared = port_->Clear();
  if (cleared) {
    if (ConfirmRegister(result) != TRegisterVerdict::Same) {
      stop = true;
      return false;
    }
    if (sentOn != kNotSent && sentOn != port_->Reopenings() && !OnlyReads(request.Command())) {
      stop = true;
      return result.Fail(xrLowAnswerTimeout,
                         "The port came back while the register had the request, which it may have carried "
                         "out: the request is not sent again");
    }
  }
  const std::string frame = BuildFrame(request, packetId_);
  const TCommandInfo& info = CommandInfo(request.Command());
  const std::string& fields = request.FieldsDescription();
  std::string line;
  if (!LongLayout()) {
    line = StrFormat("Send [%.2x(%s)] ", info.Code, info.Name) + fields + " => " + HexDump(frame);
  } else {
    const std::string head = StrFormat("Send CMD[0x%.2x(%s)]", info.Code, info.Description);
    if (fields.find("\r\n") != std::string::npos)
      line = head + "\r\n  " + fields + "\r\n => " + HexDump(frame, " ");
    else
      line = head + " " + fields + " => " + HexDump(frame, " ");
  }
  if (cleared && port_->Send(frame, timeouts_.WriteMs)) {
    if (sentOn == kNotSent) sentOn = port_->Reopenings();
    log_.Log(llSerial, line);
    result.SetResult(xrOk);
    return true;
  }
  result.SetResult(xrLowSendError, port_->LastError());
  log_.Log(llWarning, "FAIL " + line);
  return false;
}

bool TLowLvl::WaitAnswerStart(TXeloresult& result) {
  rawAnswer_.clear();
  // Bounds the whole wait. Each round listens first, then asks with ENQ whether the register is
  // still working; an acknowledgement starts another round.
  const int64_t deadline = MonotonicMs() + timeouts_.BusyMs;
  const auto logStray = [this] {
    log_.Log(llSerial, "Recv " + NameControlChars(rawAnswer_) + " => " + HexDump(rawAnswer_, " "));
    rawAnswer_.clear();
  };
  for (;;) {
    int timeout = timeouts_.FirstByteMs;
    uint8_t b = 0;
    while (port_->RecvByte(b, timeout)) {
      rawAnswer_ += static_cast<char>(b);
      if (b == STX) {
        result.SetResult(xrOk);
        return true;
      }
      // Once the line has started to talk, the pause between bytes applies in place of the
      // longer-term wait for a first byte; the next round goes back to FirstByteMs.
      timeout = timeouts_.NextByteMs;
      // A line that never stops talking must neither fill memory nor hold
      // the call past the busy bound.
      if (rawAnswer_.size() >= static_cast<size_t>(timeouts_.MaxAnswerBytes)) logStray();
      if (MonotonicMs() > deadline) break;
    }
    // A failed read ends the byte loop like a time-out does; the probe
    // below tells whether the register is still there.
    if (port_->LastError() != "Timeout" && !port_->LastError().empty())
      log_.Log(llWarning, "Read failed while waiting for the answer: " + port_->LastError());
    // Stray bytes are logged and dropped before the probe, so they do not stand in front of the
    // answer in rawAnswer_.
    if (!rawAnswer_.empty()) logStray();
    bool started = false;
    if (!SendEnq(result, started)) return false;
    // SendEnq has already consumed the STX in this case, so waiting for another would lose the
    // answer.
    if (started) return true;
    // Checked after the probe, so an answer that begins during the last ENQ is still accepted.
    if (MonotonicMs() > deadline) {
      return result.Fail(xrLowAnswerTimeout, "Answer receiving timeout");
    }
  }
}

// Success has two forms: ACK means the register is alive and answerStarted stays false, while STX
// means the answer has begun. Only the lack of both leads to another try; a failed send ends the
// call at once.
bool TLowLvl::SendEnq(TXeloresult& result, bool& answerStarted) {
  answerStarted = false;
  const std::string enq(1, static_cast<char>(ENQ));
  const std::string line = "Send " + NameControlChars(enq) + " => " + HexDump(enq);
  for (int attempt = 1; attempt <= timeouts_.EnqTries; ++attempt) {
    if (!port_->Send(enq, timeouts_.WriteMs)) {
      log_.Log(llWarning, "FAIL " + line);
      return result.Fail(xrLowSendError, port_->LastError());
    }
    log_.Log(llTalk, line);
    std::string got;
    bool acked = false;
    uint8_t b = 0;
    while (port_->RecvByte(b, timeouts_.NextByteMs)) {
      if (b == STX) {
        // The answer begins; whatever came before it is part of the raw answer.
        rawAnswer_ = got + static_cast<char>(STX);
        answerStarted = true;
        result.SetResult(xrOk);
        return true;
      }
      got += static_cast<char>(b);
      if (b == ACK) {
        acked = true;
        // Reading stops right at ACK, which leaves a following STX on the line for
        // WaitAnswerStart.
        break;
      }
      if (got.size() >= static_cast<size_t>(timeouts_.MaxAnswerBytes)) break;
    }
    if (!got.empty()) {
      const std::string text = "Recv " + NameControlChars(got) + " => " + HexDump(got, " ");
      if (acked)
        log_.Log(llTalk, text);
      else
        log_.Log(llWarning, "No ACK for ENQ " + text);
    }
    if (acked) {
      result.SetResult(xrOk);
      return true;
    }
  }
  return result.Fail(xrLowAnswerTimeout, "No ACK for ENQ");
}

void TLowLvl::CheckAnswerByte(size_t position, uint8_t b, uint8_t sentCode) {
  if (position >= 6) {
    if (b != ETX) answerData_ += static_cast<char>(b);
    return;
  }
  std::string error;
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t sent = sentCode;
  const char code[2] = {kHex[sent >> 4], kHex[sent & 15]};
  const auto mismatch = [&](const char* what, uint8_t expected) {
    error = StrFormat("Sended packet %s = 0x%s, but in receiving packet it 0x%s", what, Hex2(expected).c_str(),
                      Hex2(b).c_str());
  };
  const auto digit = [&](const char* what) {
    const int v = HexDigitValue(static_cast<char>(b));
    if (v < 0)
      error = StrFormat("Invalid %s HEX symbol: %s", what,
                        NameControlChars(std::string(1, static_cast<char>(b))).c_str());
    return v < 0 ? 0 : v;
  };
  switch (position) {
    case 1:
      if (b != packetId_) mismatch("ID", packetId_);
      break;
    case 2:
      if (b != static_cast<uint8_t>(code[0])) mismatch("CMND SYMB 1", static_cast<uint8_t>(code[0]));
      break;
    case 3:
      if (b != static_cast<uint8_t>(code[1])) mismatch("CMND SYMB 2", static_cast<uint8_t>(code[1]));
      break;
    case 4: errorCode_ = static_cast<uint8_t>(digit("ERRR CODE DIGT 1") * 16); break;
    case 5: errorCode_ = static_cast<uint8_t>(errorCode_ + digit("ERRR CODE DIGT 2")); break;
    default: break;
  }
  if (error.empty()) return;
  log_.Log(llWarning, "Packet Error: " + error);
  if (packetError_.empty()) packetError_ = error;
}

bool TLowLvl::ReceiveAnswer(uint8_t sentCode, TXeloresult& result) {
  body_.clear();
  bool afterEtx = false;
  std::string received;
  const auto fail = [&] {
    log_.Log(llWarning, StrFormat("Fail %s Recv => %s", result.FullText().c_str(), HexDump(rawAnswer_, " ").c_str()));
    return false;
  };
  for (;;) {
    uint8_t b = 0;
    if (!port_->RecvByte(b, timeouts_.NextByteMs)) {
      result.SetResult(xrLowAnswerTimeout, port_->LastError());
      return fail();
    }
    rawAnswer_ += static_cast<char>(b);
    if (!afterEtx) {
      if (body_.size() >= static_cast<size_t>(timeouts_.MaxAnswerBytes)) {
        result.SetResult(xrLowBadAnswer, StrFormat("Answer is longer than %d bytes", timeouts_.MaxAnswerBytes));
        return fail();
      }
      // STX never stands inside an answer: the frame before it lost its ETX
      // on the line and a new one begins here. Glued together, the two can
      // pass the one-byte checksum by chance.
      if (b == STX) {
        log_.Log(llWarning, "Packet Error: answer restarted by STX after " + HexDump(body_, " "));
        body_.clear();
        answerData_.clear();
        errorCode_ = 0;
        packetError_.clear();
        continue;
      }
      body_ += static_cast<char>(b);
      CheckAnswerByte(body_.size(), b, sentCode);
      // ETX ends the body only where data may stand, not inside the header.
      afterEtx = body_.size() >= 6 && b == ETX;
      continue;
    }
    received += static_cast<char>(b);
    if (received.size() < 2) continue;
    if (received != Checksum(body_)) {
      result.SetResult(xrLowBadAnswer, "CRC error");
      return fail();
    }
    log_.Log(llSerial, StrFormat("Recv RES[%s] %s => %s", DeviceErrorCodeText(errorCode_).c_str(),
                                 NameControlChars(Utf8From866(answerData_)).c_str(),
                                 HexDump(rawAnswer_, LongLayout() ? " " : "").c_str()));
    result.SetResult(xrOk);
    return true;
  }
}
