// QR codes on the simulator's tape: the block art keeps the quiet zone and
// draws light modules as blocks, so a finder pattern reads as a ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/simQrArt.h"

namespace {

// Splits a line of block art into its characters (each is one UTF-8 glyph).
std::vector<std::string> Glyphs(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    size_t n = (static_cast<unsigned char>(line[i]) < 0x80) ? 1 : 3;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

const std::string kFull = "\u2588", kLower = "\u2584";

TEST(SimQrArt, SquareWithQuietZoneAndFinderPattern) {
  std::vector<std::string> art = sim::QrArt("https://example.ru/review/1001");
  ASSERT_FALSE(art.empty());
  size_t width = Glyphs(art[0]).size();
  // Two module rows per line: as many lines as half the width, rounded up.
  EXPECT_EQ(art.size(), (width + 1) / 2);
  for (const auto& line : art) EXPECT_EQ(Glyphs(line).size(), width) << line;
  // The first line is quiet zone only: light everywhere.
  for (const auto& g : Glyphs(art[0])) EXPECT_EQ(g, kFull);
  // Rows 2 and 3 hold the top of the top-left finder: a dark row of seven
  // modules over a dark-light-dark row.
  std::vector<std::string> g = Glyphs(art[1]);
  EXPECT_EQ(g[0], kFull);
  EXPECT_EQ(g[1], kFull);
  EXPECT_EQ(g[2], " ");
  for (size_t col = 3; col <= 7; ++col) EXPECT_EQ(g[col], kLower) << col;
  EXPECT_EQ(g[8], " ");
  EXPECT_EQ(g[9], kFull);  // the separator beside the finder is light
}

TEST(SimQrArt, NothingForEmptyOrTooLongText) {
  EXPECT_TRUE(sim::QrArt("").empty());
  EXPECT_TRUE(sim::QrArt(std::string(8000, 'x')).empty());
}

}  // namespace
