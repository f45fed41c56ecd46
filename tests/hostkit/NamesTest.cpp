// Names of the header's numbers: every listed one by its name, one fallback
// for a number the header does not list.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "hostkit/hkNames.h"

TEST(HostNames, EveryResultCodeOfTheHeaderHasItsName) {
  // Counts the rows the list expands to. If the list ever came out empty, the test would hold no
  // checks at all and still pass; the count at the end prevents that.
  int listed = 0;
#define XELO_EXPECT_RESULT(name, number)         \
  EXPECT_EQ(hostkit::ResultName(number), #name); \
  ++listed;
  XELO_RESULT_LIST(XELO_EXPECT_RESULT)
#undef XELO_EXPECT_RESULT
  EXPECT_GT(listed, 10);
}

// The fallback must print the whole signed range. INT32_MIN is the delicate one, since its
// absolute value does not fit in 32 bits.
TEST(HostNames, ANumberTheHeaderDoesNotListSaysSo) {
  struct TCase {
    int32_t Code;
    const char* Name;
  } cases[] = {{9, "Unknown error: 9"},
               {-1, "Unknown error: -1"},
               {305, "Unknown error: 305"},
               {INT32_MIN, "Unknown error: -2147483648"},
               {INT32_MAX, "Unknown error: 2147483647"}};
  for (const TCase& c : cases) EXPECT_EQ(hostkit::ResultName(c.Code), c.Name) << c.Code;
}

TEST(HostNames, OptionsAndButtonsByBit) {
#define XELO_EXPECT_OPTION(name, bit) EXPECT_STREQ(hostkit::OptionName(bit), #name);
  XELO_OPTION_LIST(XELO_EXPECT_OPTION)
#undef XELO_EXPECT_OPTION
#define XELO_EXPECT_BUTTON(name, bit, answer)    \
  EXPECT_STREQ(hostkit::ButtonName(bit), #name); \
  EXPECT_EQ(hostkit::ButtonAnswer(bit), answer);
  XELO_BUTTON_LIST(XELO_EXPECT_BUTTON)
#undef XELO_EXPECT_BUTTON
  for (int bit : {-1, INT_MIN, hostkit::kOptionCount, 64}) EXPECT_STREQ(hostkit::OptionName(bit), "?") << bit;
  // Both sides of the valid range: negative bits, the first one past the end, and one beyond. An
  // unlisted button must give the answer 0 as well as the name "?".
  for (int bit : {-1, INT_MIN, hostkit::kButtonCount, 16}) {
    EXPECT_STREQ(hostkit::ButtonName(bit), "?") << bit;
    EXPECT_EQ(hostkit::ButtonAnswer(bit), 0) << bit;
  }
}
