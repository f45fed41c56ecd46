#pragma once
// Printing of the host's status record (XeloStatus of include/Xelo.h).
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Xelo.h"

namespace host {

// Every mask bit the record knows.
constexpr int32_t kAllStatusFields = XeloFieldsAll;

// The record's fields whose mask bit is in `mask`, one per line:
// name, value, and a mark for the fields named in `defaulted` (model names
// such as "Ready", as the driver logs them).
std::string StatusTable(const XeloStatus& status, int32_t mask, const std::set<std::string>& defaulted);
// The same fields for machines: {"fields": {name: value, ...}, "defaulted":
// [names of the fields the driver filled with their defaults]}.
nlohmann::json StatusJson(const XeloStatus& status, int32_t mask, const std::set<std::string>& defaulted);
// "0x... (Ready/Busy, ShiftState, ...)" for a FilledFields value.
std::string MaskText(int32_t mask);
// "yyyy-mm-dd hh:nn:ss" of a record date.
std::string DateTimeText(const XeloDateTime& value);
std::string PaperText(int32_t paper);

}  // namespace host
