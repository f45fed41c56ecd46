// Texts shared by the serial port implementations of every system.
#include "platform/pfSerial.h"

#include <cstdarg>
#include <cstdio>

namespace pf {

std::string CommErrorMaskText(uint32_t mask) {
  static const struct {
    uint32_t Flag;
    const char* Name;
  } kFlags[] = {{ceRxOver, "CE_RXOVER"}, {ceOverrun, "CE_OVERRUN"}, {ceRxParity, "CE_RXPARITY"},
                {ceFrame, "CE_FRAME"},   {ceBreak, "CE_BREAK"},     {ceTxFull, "CE_TXFULL"},
                {cePto, "CE_PTO"},       {ceIoe, "CE_IOE"},         {ceDns, "CE_DNS"},
                {ceOop, "CE_OOP"},       {ceMode, "CE_MODE"}};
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

std::string SerialFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace pf
