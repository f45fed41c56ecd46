#pragma once
// The register's serial port for the packet link: opened lazily (a port that
// was missing or busy at start-up, or that disappeared, is opened again by the
// next operation), every failure turned into one error text, every system call
// traced at the highest log level.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/uLog.h"
#include "platform/pfSerial.h"

// The byte transport the packet link needs; TCOMprt is the real one, tests and
// benchmarks may put their own behind the link.
class TLinkPort {
 public:
  virtual ~TLinkPort() = default;
  // Discards both the receive and the transmit buffer.
  virtual bool Clear() = 0;
  // Writes every byte within the time-out.
  virtual bool Send(std::string_view bytes, int timeoutMs) = 0;
  // One byte within the time-out; false with LastError() "Timeout" when none came.
  virtual bool RecvByte(uint8_t& byte, int timeoutMs) = 0;
  // The last error text; empty after a successful operation.
  virtual const std::string& LastError() const = 0;
  // True when the port was open and the system took it away (unplugged,
  // re-enumerated); every operation then fails at once until it is back.
  virtual bool Vanished() const { return false; }
  // Tries once to open a vanished port again; true when it is open.
  virtual bool Reopen() { return !Vanished(); }
  // How many times the port was opened again after it vanished (by Reopen
  // or by an operation that opened it on its own). Another register may be
  // behind a port that came back.
  virtual uint64_t Reopenings() const { return 0; }
};

class TCOMprt : public TLinkPort, private pf::TSerialObserver {
 public:
  // Builds the port and tries to open it at once; a failed open leaves the
  // object usable (LastError() tells why). `portPath`, when not empty, is the
  // device to open on POSIX instead of /dev/ttyS<portNumber-1>.
  TCOMprt(int portNumber, int baudRate, TLog* log, const std::string& portPath = std::string());
  ~TCOMprt() override;
  TCOMprt(const TCOMprt&) = delete;
  TCOMprt& operator=(const TCOMprt&) = delete;

  // True when the port is open and configured.
  bool Open();
  bool Clear() override;
  // Reads up to `count` bytes: total < 0 returns as soon as a byte is there
  // or after -total ms; total > 0 waits up to total ms with `intervalMs`
  // between bytes (negative: derived); total = 0 returns what is buffered.
  bool Recv(uint8_t* buffer, int count, int totalMs, int& readCount, int intervalMs = -1);
  bool RecvByte(uint8_t& byte, int timeoutMs) override;
  bool Send(std::string_view bytes, int timeoutMs) override;
  const std::string& LastError() const override { return lastError_; }
  bool Vanished() const override;
  bool Reopen() override;
  uint64_t Reopenings() const override { return reopenings_; }

  // "COM3" on Windows, the device path on POSIX.
  const std::string& PortName() const;
  bool IsOpen() const;

 private:
  bool TraceEnabled() const override;
  void Trace(const std::string& text) override;
  void LineErrors(const std::string& maskText) override;
  bool EnsureOpen();
  bool Fail();

  TLog* log_;
  std::unique_ptr<pf::TSerialPort> port_;
  std::string lastError_;
  std::string operation_;
  bool wasOpen_ = false;  // opened at least once: a closed port has vanished
  uint64_t reopenings_ = 0;
};
