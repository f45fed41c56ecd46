// Identifier validators with real identifiers.
#include <gtest/gtest.h>

#include <string>

#include "fpCommon/document/ufpValidators.h"

namespace {

TEST(Validators, InnOfOrganisationsAndPersons) {
  const std::pair<const char*, bool> cases[] = {
      {"7707083893", true},     // Sberbank
      {"7736207543", true},     // Yandex
      {"7708004767", true},     // Lukoil
      {"7736050003", true},     // Gazprom
      {"0274051582", true},     // Bashneft: leading zero counts as a digit
      {"274051582", false},     // the same without it
      {"500100732259", true},   // the personal INN of the tax service's published sample
      {"500100732269", false},  // first check digit off
      {"500100732258", false},  // second check digit off
      {"7707083894", false},    // check digit off by one
      {"7707083892", false},   {"", false}, {"abc", false}, {"770708389a", false},
      {" 7707083893", false},  // callers trim
      {"77070838930", false},  // 11 digits
      {"0000000000", true},    // all-zero digits pass the arithmetic
  };
  for (const auto& [inn, want] : cases) EXPECT_EQ(IsValidInn(inn), want) << inn;
}

TEST(Validators, Gtin) {
  const std::pair<const char*, bool> cases[] = {
      {"4006381333931", true},   // GTIN-13 of a retail article
      {"4006381333932", false},  // check digit raised by one
      {"4600494000034", true},   // GTIN-13, Russian prefix 460
      {"5901234123457", true},
      {"96385074", true},  // GTIN-8
      {"73513537", true},  // GTIN-8
      {"73513538", false},
      {"036000291452", true},    // GTIN-12 (UPC-A)
      {"10012345678902", true},  // GTIN-14
      {"400638133393A", false},  // 13 bytes with a letter
      {"400638133393", false},   // 12 digits, wrong check
      {"123456789", false},      // length 9
      {"", false},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(IsGtin(code), want) << code;
}

TEST(Validators, Gs1) {
  // A marking code as printed in a DataMatrix of the national marking system:
  // (01) GTIN-14 of a real article, (21) serial, GS, (91) key id, GS, (92)
  // the crypto tail.
  const std::string gtin = "04006381333931";
  const std::string mark = "01" + gtin + "21" + "5-EQs,yT(Nq!a" + "\x1D" + "91" + "EE06" + "\x1D" + "92" +
                           "rOwXF6lW1cGnPVvCb9ghzxq7EHj6Aa+lG2FM8bP6w3I=";
  EXPECT_TRUE(IsGtin(gtin));
  EXPECT_EQ(mark.size(), 85u);
  EXPECT_TRUE(IsGs1(mark));
  EXPECT_FALSE(IsGs1(std::string(19, 'A')));
  EXPECT_TRUE(IsGs1(std::string(19, 'A') + "\x1D"));
  EXPECT_TRUE(IsGs1(std::string(256, '~')));
  EXPECT_FALSE(IsGs1(std::string(257, 'A')));
  EXPECT_FALSE(IsGs1(std::string(20, 'A') + "\x7F"));
  EXPECT_FALSE(IsGs1(std::string(20, 'A') + "\xD0\x96"));  // UTF-8 letter
  EXPECT_FALSE(IsGs1(std::string(20, 'A') + "\x1E"));
  EXPECT_FALSE(IsGs1(mark.substr(0, 25) + std::string(1, '\0')));
  EXPECT_FALSE(IsGtin(mark));  // a GS1 code is not a GTIN
}

}  // namespace
