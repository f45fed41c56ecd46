#pragma once
// Plausibility checks the device object runs over a fiscal document before
// printing it. They only write warnings: the register, not the driver, is
// the judge of what it accepts.
#include <string_view>

class TFiscalDocument_Tag;
class TLog;

// True for the file names of this maker's drivers (this library's own among
// them), compared without regard to case.
bool IsMakerDriverName(std::string_view fileName);

// Warns about INN values (tags 1203, 1228, 1016, 1226) that are not valid INNs.
void CheckTaxpayerIds(const TFiscalDocument_Tag& doc, TLog& log);

// Warns about marking codes that are not Base64 or neither GTIN nor GS1.
void CheckMarkingCodes(const TFiscalDocument_Tag& doc, TLog& log);
