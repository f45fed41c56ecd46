#pragma once
// What a working firmware identifier ("665.4.32") tells about the register:
// the special modes of marking and the VAT rates it accepts.
#include <string>

// Whether the firmware can skip the online check of marking codes for
// wholesale, catering and vending, and whether it needs the FN's support
// for that.
struct TSpecialModesFirmware {
  bool Supported = false;
  bool NeedsFn = false;
};
TSpecialModesFirmware SpecialModesByFirmware(const std::string& firmwareId);

// The register family the firmware belongs to and the VAT rates it accepts.
struct TVatFirmware {
  int Group = -1;         // first part div 100: 5 Pirit, 6 Viki Print; -1 when unreadable
  bool Vat5and7 = false;  // 5 %, 7 %, 5/105, 7/107
  bool Vat22 = false;     // 22 %, 22/122
};
TVatFirmware VatByFirmware(const std::string& firmwareId);
