/*
 * Runs the connect, read and write sequences of a TCP connection on top of system calls that a
 * derived class supplies. Open splits the path and hands host and port to ConnectTo, while Read
 * and Write alternate between nonblocking transfers and WaitSocket, timed by PortClockMs. Failures
 * leave their reason in detail_, and Fail also closes a connection whose code says it is gone.
 */
#include "platform/pfTcpStream.h"

#include <algorithm>

namespace pf {

bool TTcpStream::Open() {
  if (IsOpen()) return true;
  if (!StartSockets()) return false;
  std::string host, port, why;
  if (!ParseTcpPath(name_, host, port, why)) {
    detail_ = "address " + name_ + ": " + why;
    return false;
  }
  Trace(SerialFormat("getaddrinfo(%s, %s)", host.c_str(), port.c_str()));
  return ConnectTo(host, port);
}

// Counts from the moment of the call, so one limit for several steps means calling it once and
// keeping the result. Settings below 1 become 1 ms.
int64_t TTcpStream::ConnectDeadline() const { return PortClockMs() + std::max(connectMs_, 1); }

bool TTcpStream::Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) {
  readCount = 0;
  if (count <= 0) return true;
  if (!IsOpen()) return Fail("recv", NotConnectedCode());
  if (observer_.TraceEnabled()) Trace(SerialFormat("recv(%d)", count));
  const int64_t start = PortClockMs();
  int64_t lastByte = start;
  while (readCount < count) {
    // Worked out afresh on each pass from the fixed start, so interrupted waits do not begin the
    // total time again.
    const int waitMs = ReadWaitMs(count, totalMs, intervalMs, start, lastByte, readCount, PortClockMs());
    int error = 0;
    const TWait w = WaitSocket(false, waitMs, error);
    if (w == TWait::Interrupted) continue;
    if (w == TWait::Failed) return Fail(WaitCallName(), error);
    if (w == TWait::TimedOut) break;  // the bytes so far are the result
    const int n = ReceiveSome(buffer + readCount, count - readCount, error);
    // A close by the peer brings no error code, so the reset code stands in; readCount still holds
    // what arrived before.
    if (n == 0) return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), ResetCode());
    if (n < 0) {
      if (TryAgain(error)) continue;
      return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), error);
    }
    readCount += n;
    lastByte = PortClockMs();
    if (totalMs < 0) break;
  }
  if (observer_.TraceEnabled()) Trace(SerialReadTrace(buffer, readCount));
  return true;
}

bool TTcpStream::Write(std::string_view bytes, int timeoutMs, int& written) {
  written = 0;
  if (!IsOpen()) return Fail("send", NotConnectedCode());
  const int size = static_cast<int>(bytes.size());
  if (observer_.TraceEnabled()) Trace(SerialFormat("send (%d) '%s'", size, SerialHexDump(bytes).c_str()));
  const int64_t deadline = PortClockMs() + (timeoutMs > 0 ? timeoutMs : 0);
  while (written < size) {
    int error = 0;
    const int n = SendSome(bytes.data() + written, size - written, error);
    if (n > 0) {
      written += n;
      continue;
    }
    if (n < 0 && !TryAgain(error)) return Fail(SerialFormat("send (%d). Writed: %d", size, written), error);
    int waitMs = -1;
    if (timeoutMs > 0) {
      waitMs = static_cast<int>(deadline - PortClockMs());
      // Time is checked only when the socket takes nothing: with a limit of 500 ms and 480 gone,
      // the wait is 20 ms.
      if (waitMs <= 0) break;
    }
    const TWait w = WaitSocket(true, waitMs, error);
    // A wait that failed ends the write as one that ran out of time: sending
    // again into a socket that cannot be waited on would spin.
    if (w == TWait::TimedOut || w == TWait::Failed) break;
  }
  if (written < size) {
    detail_ = SerialFormat("send %d bytes but sended %d", size, written) + WriteTimeoutText();
    return false;
  }
  return true;
}

// Returns false so that callers can pass the result straight on.
bool TTcpStream::Fail(const std::string& call, int error, bool mayDrop) {
  detail_ = call + " : " + CodeText(error);
  if (mayDrop && ConnectionGone(error)) Close();
  return false;
}

void TTcpStream::Trace(const std::string& text) {
  if (observer_.TraceEnabled()) observer_.Trace(text);
}

}  // namespace pf
