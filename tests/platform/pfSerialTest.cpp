// The read time-out rules every port follows (serial and TCP alike).
#include <gtest/gtest.h>

#include "platform/pfSerial.h"

namespace {

// The sign of TotalMs picks the rule: zero never waits, negative waits up to its magnitude for a
// first byte, positive bounds the whole read. The result does not go below 0.
TEST(PortReadWait, TotalAndIntervalRules) {
  struct TCase {
    const char* What;
    int Count, TotalMs, IntervalMs;
    int64_t StartMs, LastByteMs;
    int ReadCount;
    int64_t NowMs;
    int Expected;
  };
  // In the derived row the interval is 4*800/(5+3) = 400 ms. It runs from the last byte at 100, so
  // 400 are left, less than the 700 left of the total.
  const TCase cases[] = {
      {"buffered only", 10, 0, 50, 0, 0, 0, 5, 0},
      {"first byte: what is left of -total", 10, -300, -1, 1000, 1000, 0, 1100, 200},
      {"first byte: the wait is over", 10, -300, -1, 1000, 1000, 0, 1400, 0},
      {"a byte came: return at once", 10, -300, -1, 1000, 1000, 1, 1100, 0},
      {"total: nothing yet, interval does not apply", 1, 1000, 40, 0, 0, 0, 100, 900},
      {"total: the interval since the last byte is shorter", 10, 1000, 40, 0, 90, 3, 100, 30},
      {"total: the total is shorter", 10, 1000, 400, 0, 900, 3, 950, 50},
      {"total: derived interval 4*total/(count+3)", 5, 800, -1, 0, 100, 2, 100, 400},
      {"total: overdue", 10, 1000, 40, 0, 0, 3, 2000, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(pf::ReadWaitMs(c.Count, c.TotalMs, c.IntervalMs, c.StartMs, c.LastByteMs, c.ReadCount, c.NowMs),
              c.Expected)
        << c.What;
}

}  // namespace
