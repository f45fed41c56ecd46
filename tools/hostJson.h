#pragma once
// The host's machine-readable output: one JSON object per line on standard
// output ("type": "result", "dialog", "error", "port", "probe", "preview").
#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

// Prints `record` as one line on standard output; bytes that are not UTF-8
// become U+FFFD rather than ending the program.
void EmitJson(const nlohmann::json& record);
// {"code": N, "name": "Ok", "message": "..."}
nlohmann::json ResultJson(int32_t code, const std::string& message);
// A failure of the host itself, with the exit code it leads to.
nlohmann::json ErrorJson(const std::string& message, int exitCode);
// "0x7FF3E"
std::string MaskHex(int32_t mask);
// A stream that swallows everything (the person's text in JSON mode).
std::ostream& NullStream();

}  // namespace host
