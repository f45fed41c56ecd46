/*
 * Builds the JSON records for the host's results and errors and writes them to standard output,
 * one per line.
 */
#include "tools/hostJson.h"

#include <cstdio>
#include <iostream>

#include "tools/hostNames.h"

namespace host {

void EmitJson(const nlohmann::json& record) {
  std::cout << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

nlohmann::json ResultJson(int32_t code, const std::string& message) {
  return {{"code", code}, {"name", ResultName(code)}, {"message", message}};
}

nlohmann::json ErrorJson(const std::string& message, int exitCode) {
  return {{"type", "error"}, {"message", message}, {"exit", exitCode}};
}

std::string MaskHex(int32_t mask) {
  char hex[16];
  // The cast to unsigned makes a negative mask print as its 32-bit pattern, so -1 gives
  // 0xFFFFFFFF.
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(mask));
  return hex;
}

std::ostream& NullStream() {
  static std::ostream null(nullptr);
  return null;
}

}  // namespace host
