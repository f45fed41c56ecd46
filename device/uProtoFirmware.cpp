/*
 * Derives from a dotted firmware identifier which special modes and VAT rates the register
 * supports. Both functions trim the text, then use the hundreds of its first number to choose the
 * rules to apply.
 */
#include "device/uProtoFirmware.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "common/uCommon.h"

namespace {
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text has no first character to cut from; substr at npos would throw.
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Part n (from 1) of the dotted identifier as an integer.
std::optional<int64_t> Part(const std::string& id, int n) {
  const std::string piece = ExtractField(id, '.', n);
  if (piece.empty()) return std::nullopt;
  return TryIntInRange(piece, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}
}  // namespace

TSpecialModesFirmware SpecialModesByFirmware(const std::string& firmwareId) {
  TSpecialModesFirmware r;
  const std::string id = Trimmed(firmwareId);
  const auto a = Part(id, 1), b = Part(id, 2), c = Part(id, 3);
  // A missing or non-numeric part leaves the result at its defaults.
  if (!a || !b || !c) return r;
  if (*a / 100 == 5) {
    r.Supported = *a > 564 && *b > 0 && *c > 19;
  } else if (*a / 100 == 6 && *a > 664) {
    // For example, 665.4.20 is supported but needs the FN, while 665.4.26 and 665.5.20 are
    // supported without it.
    r.Supported = *b > 3 && *c > 19;
    // Early 4th-series firmware accepts the modes only with the FN's help.
    r.NeedsFn = r.Supported && *b == 4 && *c < 26;
  }
  return r;
}

TVatFirmware VatByFirmware(const std::string& firmwareId) {
  TVatFirmware r;
  const std::string id = Trimmed(firmwareId);
  if (id.empty()) return r;
  const auto a = Part(id, 1);
  if (!a) return r;
  // Integer division: 565 gives group 5. Other groups are still reported, with the VAT flags left
  // at their defaults.
  r.Group = static_cast<int>(*a / 100);
  if (r.Group == 5) {
    r.Vat5and7 = VersionAtLeast(id, "565.1.32");
    r.Vat22 = VersionAtLeast(id, "565.1.42");
  } else if (r.Group == 6) {
    r.Vat5and7 = VersionAtLeast(id, "665.4.32");
    r.Vat22 = VersionAtLeast(id, "665.4.42");
  }
  return r;
}
