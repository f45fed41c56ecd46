/*
 * Checks identifiers by length, character set and, for INN and GTIN, by recomputing the check
 * digits from the other digits.
 */
#include "fpCommon/document/ufpValidators.h"

#include <algorithm>

namespace {

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// (sum of weight·digit mod 11) mod 10, over the first N digits.
template <size_t N>
int InnCheckDigit(std::string_view s, const int (&weights)[N]) {
  // Every s[i] must already be a digit. For the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 and nine ones
  // the sum is 51, 51 mod 11 is 7, and the check digit is 7.
  int sum = 0;
  for (size_t i = 0; i < N; ++i) sum += weights[i] * (s[i] - '0');
  return sum % 11 % 10;
}

}  // namespace

bool IsValidInn(std::string_view text) {
  if ((text.size() != 10 && text.size() != 12) || !AllDigits(text)) return false;
  if (text.size() == 10) {
    static const int kW10[9] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    return InnCheckDigit(text, kW10) == text[9] - '0';
  }
  // The second check digit also covers the first one, hence eleven weights instead of ten.
  static const int kW11[10] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  static const int kW12[11] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  return InnCheckDigit(text, kW11) == text[10] - '0' && InnCheckDigit(text, kW12) == text[11] - '0';
}

bool IsGtin(std::string_view bytes) {
  const size_t n = bytes.size();
  if ((n != 8 && n != 12 && n != 13 && n != 14) || !AllDigits(bytes)) return false;
  int sum = 0;
  int weight = 3;
  // Weights alternate 3, 1, 3 from the digit left of the check digit, whatever the length.
  // 12345670 sums to 60, and the outer modulo turns 10 - 0 into the check digit 0.
  for (size_t i = n - 1; i-- > 0;) {
    sum += weight * (bytes[i] - '0');
    weight = 4 - weight;
  }
  return bytes[n - 1] - '0' == (10 - sum % 10) % 10;
}

bool IsGs1(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.size() > 256) return false;
  return std::all_of(bytes.begin(), bytes.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x1D || (c >= 0x20 && c <= 0x7E);
  });
}
