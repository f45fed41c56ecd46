// Texts shared by the serial port implementations of every system.
#include "platform/pfSerial.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace pf {

// The hexadecimal value comes first, so bits without a name in the table still show; the names of
// the set bits follow in table order, separated by '|'.
std::string CommErrorMaskText(uint32_t mask) {
  static const struct {
    uint32_t Flag;
    const char* Name;
  } kFlags[] = {{ceRxOver, "CE_RXOVER"}, {ceOverrun, "CE_OVERRUN"}, {ceRxParity, "CE_RXPARITY"}, {ceFrame, "CE_FRAME"},
                {ceBreak, "CE_BREAK"},   {ceTxFull, "CE_TXFULL"},   {cePto, "CE_PTO"},           {ceIoe, "CE_IOE"},
                {ceDns, "CE_DNS"},       {ceOop, "CE_OOP"},         {ceMode, "CE_MODE"}};
  char head[16];
  std::snprintf(head, sizeof head, "0x%08X", static_cast<unsigned>(mask));
  std::string out = head;
  for (const auto& f : kFlags)
    if (mask & f.Flag) {
      out += '|';
      out += f.Name;
    }
  return out;
}

std::string SerialHexDump(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A zero or negative count is printed as it is with an empty dump, and the buffer is then not
// read.
std::string SerialReadTrace(const void* buffer, int count) {
  const std::string_view bytes(static_cast<const char*>(buffer), count > 0 ? static_cast<size_t>(count) : 0);
  return SerialFormat("Readed: (%d) '%s'", count, SerialHexDump(bytes).c_str());
}

std::string SerialFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring the length uses up an argument list, so it runs on a copy and the original is kept
  // for the real output.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

// A steady clock, so changes to the system time do not disturb timeouts. Only differences between
// two readings mean anything.
int64_t PortClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds a read may still wait, never negative; 0 means stop waiting.
int ReadWaitMs(int count, int totalMs, int intervalMs, int64_t startMs, int64_t lastByteMs, int readCount,
               int64_t nowMs) {
  if (totalMs == 0) return 0;
  // totalMs < 0: as soon as a byte is there, or after -totalMs.
  if (totalMs < 0)
    return readCount > 0 ? 0 : static_cast<int>(std::max<int64_t>(0, -int64_t{totalMs} - (nowMs - startMs)));
  // A negative interval is derived from the total: 1000 ms for 5 bytes gives 4000 / 8 = 500 ms.
  // The 64-bit product cannot overflow.
  if (intervalMs < 0) intervalMs = static_cast<int>(int64_t{totalMs} * 4 / (count + 3));
  int64_t left = totalMs - (nowMs - startMs);
  // The gap limit applies only once a byte has arrived. With total 1000, interval 500, start 0,
  // last byte at 300 and now 400, the smaller of 600 and 400 remains.
  if (readCount > 0 && intervalMs > 0) left = std::min<int64_t>(left, intervalMs - (nowMs - lastByteMs));
  return static_cast<int>(std::max<int64_t>(0, left));
}

namespace {
constexpr std::string_view kTcpScheme = "tcp://";
}

bool IsTcpPath(std::string_view path) { return path.substr(0, kTcpScheme.size()) == kTcpScheme; }

// On failure `error` holds the reason, and `host` and `port` may already have been overwritten.
bool ParseTcpPath(std::string_view path, std::string& host, std::string& port, std::string& error) {
  if (!IsTcpPath(path)) {
    error = "not a tcp:// address";
    return false;
  }
  std::string_view rest = path.substr(kTcpScheme.size());
  size_t colon;
  // Brackets keep the colons of an IPv6 address apart from the one before the port; `host` is
  // stored without them.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == rest.npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = "expected tcp://[IPv6]:PORT";
      return false;
    }
    host = std::string(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == rest.npos) {
      error = "expected tcp://HOST:PORT";
      return false;
    }
    host = std::string(rest.substr(0, colon));
    if (host.find(':') != host.npos) {
      error = "an IPv6 address goes in brackets: tcp://[ADDRESS]:PORT";
      return false;
    }
  }
  port = std::string(rest.substr(colon + 1));
  if (host.empty()) {
    error = "no host";
    return false;
  }
  long number = 0;
  for (char c : port) {
    // Stopping once the number passes 65535 keeps a long run of digits from overflowing it.
    if (c < '0' || c > '9' || number > 65535) {
      number = -1;
      break;
    }
    number = number * 10 + (c - '0');
  }
  if (port.empty() || number < 1 || number > 65535) {
    error = "port \"" + port + "\" is not a number from 1 to 65535";
    return false;
  }
  return true;
}

}  // namespace pf
