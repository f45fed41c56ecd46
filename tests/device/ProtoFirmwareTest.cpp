/*
 * Checks two lookups that turn a dotted firmware id into abilities: special modes and VAT rates.
 * Each test walks a table of ids placed on both sides of every threshold, beside malformed ones.
 * The id is streamed into each check, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "device/uProtoFirmware.h"

// Parts compare as numbers: 565 starts at 1.20, 665 at 4.22, and 665 stops needing Fn at 4.26.
// Blanks around an id are ignored, but an id without its third part is unsupported.
TEST(ProtoFirmware, SpecialModes) {
  struct TCase {
    const char* id;
    bool supported, needsFn;
  };
  const TCase cases[] = {
      {"565.1.20", true, false},  {"565.1.19", false, false}, {"564.9.99", false, false}, {"565.0.42", false, false},
      {"665.4.22", true, true},   {"665.4.25", true, true},   {"665.4.26", true, false},  {"665.5.20", true, false},
      {"665.3.99", false, false}, {"664.9.99", false, false}, {"765.9.99", false, false}, {" 665.4.35 ", true, false},
      {"665.4", false, false},    {"665.x.30", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    const auto r = SpecialModesByFirmware(c.id);
    EXPECT_EQ(r.Supported, c.supported) << c.id;
    EXPECT_EQ(r.NeedsFn, c.needsFn) << c.id;
  }
}

// The group is the id's first digit, or -1 when there is none.
TEST(ProtoFirmware, VatRates) {
  struct TCase {
    const char* id;
    int group;
    bool vat5and7, vat22;
  };
  const TCase cases[] = {
      {"565.1.42", 5, true, true},   {"565.1.41", 5, true, false}, {"565.1.32", 5, true, false},
      {"565.1.31", 5, false, false}, {"665.4.42", 6, true, true},  {"665.4.35", 6, true, false},
      {"665.4.22", 6, false, false}, {"665.5", 6, true, true},     {"765.1.1", 7, false, false},
      {"abc", -1, false, false},     {"", -1, false, false},       {"666", 6, true, true},
  };
  for (const auto& c : cases) {
    const auto r = VatByFirmware(c.id);
    EXPECT_EQ(r.Group, c.group) << c.id;
    EXPECT_EQ(r.Vat5and7, c.vat5and7) << c.id;
    EXPECT_EQ(r.Vat22, c.vat22) << c.id;
  }
}
