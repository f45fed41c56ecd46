#pragma once
// Well-formedness tests of identifiers of Russian fiscal practice. Pure: they
// never raise and never log; callers decide what a failure means.
#include <string_view>

// A 10-digit INN of an organisation or a 12-digit INN of a person with
// correct check digits. Callers remove surrounding blanks first.
bool IsValidInn(std::string_view text);
// A GTIN-8, GTIN-12, GTIN-13 or GTIN-14 with a correct check digit.
bool IsGtin(std::string_view bytes);
// 20 to 256 bytes, each GS (0x1D) or printable ASCII (0x20..0x7E).
bool IsGs1(std::string_view bytes);
