// Arbitrary register bytes into the binary TLV readers: they must neither
// read past the input nor raise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fpCommon/uTLVUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string value;
  // The tag sought comes from the input's last two bytes, so nested records
  // are found as often as top-level ones.
  const uint16_t tag = size >= 2 ? static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8)) : 1290;
  FindTlvValue(tag, bytes, value);
  FindTlvValue(1290, bytes, value);
  (void)TlvToText(bytes);
  return 0;
}
