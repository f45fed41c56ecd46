#pragma once
// The serial port of the operating system: opened exclusively, set to 8 data
// bits, no parity, one stop bit at a given speed without flow control; reads
// with a total and an interval time-out, writes with a time-out, purges both
// buffers and reports line errors. Every system call can be traced.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pf {

// Line error flags, the same numbers on every system.
enum TCommErrorFlag : uint32_t {
  ceRxOver = 0x1,
  ceOverrun = 0x2,
  ceRxParity = 0x4,
  ceFrame = 0x8,
  ceBreak = 0x10,
  ceTxFull = 0x100,
  cePto = 0x200,
  ceIoe = 0x400,
  ceDns = 0x800,
  ceOop = 0x1000,
  ceMode = 0x8000,
};

// "0x" + 8 uppercase hex digits, then "|" and the name of every set flag.
std::string CommErrorMaskText(uint32_t mask);
// Bytes as two uppercase hex digits separated by single spaces.
std::string SerialHexDump(std::string_view bytes);
// The trace line of a read that got `count` bytes into `buffer`: "Readed: (n) 'hex'".
std::string SerialReadTrace(const void* buffer, int count);
// printf into a std::string (this layer has no access to the common helpers).
std::string SerialFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Milliseconds of a steady clock, for the ports' time-outs.
int64_t PortClockMs();
// Read's time-out rules, shared by the serial ports and the TCP stream: how
// long a read of `count` bytes that began at `startMs`, has `readCount` bytes
// and got the last one at `lastByteMs` may still wait for the next, at `nowMs`.
int ReadWaitMs(int count, int totalMs, int intervalMs, int64_t startMs, int64_t lastByteMs, int readCount,
               int64_t nowMs);

// Receives what the port has to tell while it works; implemented by its owner.
class TSerialObserver {
 public:
  virtual ~TSerialObserver() = default;
  // Whether Trace lines are wanted at all (they cost formatting).
  virtual bool TraceEnabled() const = 0;
  // One system call, e.g. "PurgeComm(0x0000000C)".
  virtual void Trace(const std::string& text) = 0;
  // The line reported errors (framing, overrun, parity...); `maskText` as
  // CommErrorMaskText gives it.
  virtual void LineErrors(const std::string& maskText) = 0;
};

struct TSerialSettings {
  int PortNumber = 1;  // COMn; on POSIX /dev/ttyS<n-1> unless PortPath is set
  int BaudRate = 57600;
  std::string PortPath;         // device to open instead (POSIX only), or tcp://HOST:PORT (every system)
  int ConnectTimeoutMs = 3000;  // tcp:// only: how long one connection attempt may take
};

// One serial port. Operations return false on failure and leave the reason in
// ErrorDetail(): "<call> : <system error> (<message>) ComErr: <mask text>".
class TSerialPort {
 public:
  virtual ~TSerialPort() = default;
  // Name used in messages: "COM3" on Windows, the device path on POSIX.
  virtual const std::string& Name() const = 0;
  virtual bool IsOpen() const = 0;
  // Opens and configures the port; true when it already is open.
  virtual bool Open() = 0;
  // Discards both the receive and the transmit buffer.
  virtual bool Purge() = 0;
  // Reads up to `count` bytes.
  //  totalMs < 0: returns as soon as a byte is there, or after -totalMs;
  //  totalMs > 0: waits up to totalMs in all and up to intervalMs between
  //               bytes (intervalMs < 0: totalMs*4/(count+3));
  //  totalMs = 0: returns what is buffered.
  // True when the system call succeeded, whatever the number of bytes read.
  virtual bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) = 0;
  // Writes every byte within timeoutMs (<= 0: no time-out). `written` is what
  // went out; fewer bytes than given is a failure.
  virtual bool Write(std::string_view bytes, int timeoutMs, int& written) = 0;
  // Closes the port (no-op when closed).
  virtual void Close() = 0;
  // Reason of the last failure.
  virtual const std::string& ErrorDetail() const = 0;
};

// Creates the port object without opening it: a TCP stream when PortPath is
// tcp://HOST:PORT, the system's serial port otherwise.
std::unique_ptr<TSerialPort> CreateSerialPort(const TSerialSettings& settings, TSerialObserver& observer);

// A register behind a serial device server (raw TCP) or on the network: the
// same byte stream as a serial port, opened by connecting. A connection the
// peer closes or resets is dropped, so the next operation connects again.
// Speed and line settings belong to the device server and are not touched.
bool IsTcpPath(std::string_view path);
// Splits "tcp://HOST:PORT" (HOST a name, an IPv4 address or [IPv6]); false
// with `error` naming what is wrong.
bool ParseTcpPath(std::string_view path, std::string& host, std::string& port, std::string& error);
std::unique_ptr<TSerialPort> CreateTcpStream(const TSerialSettings& settings, TSerialObserver& observer);

}  // namespace pf
