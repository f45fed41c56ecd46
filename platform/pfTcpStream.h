#pragma once
// What the TCP streams of every system share: opening by the path, the read
// and write loops that keep the serial port's total and per-byte time-outs
// over a nonblocking socket, the trace lines and the failure record. Each
// system's file keeps only its calls (look-up and connect, wait, receive,
// send, close) and its error texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pfSerial.h"

namespace pf {

class TTcpStream : public TSerialPort {
 public:
  TTcpStream(const TSerialSettings& settings, TSerialObserver& observer)
      : name_(settings.PortPath), connectMs_(settings.ConnectTimeoutMs), observer_(observer) {}

  const std::string& Name() const override { return name_; }
  const std::string& ErrorDetail() const override { return detail_; }
  // Connects to the host and port of the path (when not connected yet).
  bool Open() override;
  bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) override;
  bool Write(std::string_view bytes, int timeoutMs, int& written) override;

 protected:
  // What the system needs before its first socket; false (with the failure
  // recorded) when it cannot be had.
  virtual bool StartSockets() { return true; }
  // Resolves `host` and `port` and connects to the first address that
  // answers within the connect time-out (ConnectDeadline, counted from the
  // end of the look-up).
  virtual bool ConnectTo(const std::string& host, const std::string& port) = 0;
  int64_t ConnectDeadline() const;

  // How a wait for the socket ended.
  enum class TWait { Ready, TimedOut, Interrupted, Failed };

  // Waits until the socket can be read (`write` false) or written, at most
  // `ms` (no limit when negative); on Failed `error` is the system's code.
  virtual TWait WaitSocket(bool write, int ms, int& error) = 0;
  // One receive of up to `count` bytes without blocking: the bytes received,
  // 0 when the peer closed the connection, negative with `error` set.
  virtual int ReceiveSome(uint8_t* buffer, int count, int& error) = 0;
  // One send without blocking: the bytes taken, negative with `error` set.
  virtual int SendSome(const char* bytes, int count, int& error) = 0;
  // Whether a failed receive or send is only "not now" (would block,
  // interrupted) and is tried again.
  virtual bool TryAgain(int error) const = 0;
  // Whether the code means the connection is gone (it is closed then).
  virtual bool ConnectionGone(int error) const = 0;
  // The system's codes for a socket not connected and for a connection
  // reset by the peer.
  virtual int NotConnectedCode() const = 0;
  virtual int ResetCode() const = 0;
  // The name of the wait call, for the failure record.
  virtual const char* WaitCallName() const = 0;
  // "<label>: <n> (<text>)" for a system code, as this system words it.
  virtual std::string CodeText(int error) const = 0;
  // What a write that ran out of time adds to its record.
  virtual std::string WriteTimeoutText() const = 0;

  // Records a failed call: "<call> : <code text>"; a connection that is gone
  // is closed so the next operation connects again.
  bool Fail(const std::string& call, int error, bool mayDrop = true);
  void Trace(const std::string& text);

  std::string name_;
  int connectMs_;
  TSerialObserver& observer_;
  std::string detail_;
};

}  // namespace pf
