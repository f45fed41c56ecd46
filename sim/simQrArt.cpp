/*
 * Encodes a text with libqrencode and packs pairs of module rows into lines of half-block
 * characters, giving no lines when the text is empty or the encoding fails.
 */
#include "sim/simQrArt.h"

#include <qrencode.h>

#include <memory>

namespace sim {

std::vector<std::string> QrArt(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return lines;
  constexpr int kQuiet = 2;
  const int width = code->width;
  const int size = width + 2 * kQuiet;
  auto dark = [&](int row, int col) {
    row -= kQuiet;
    col -= kQuiet;
    if (row < 0 || col < 0 || row >= width || col >= width) return false;
    return (code->data[row * width + col] & 1) != 0;
  };
  // A QR code's width is odd, so the last line has no lower row: width 21 gives size 25 and 13
  // lines.
  for (int row = 0; row < size; row += 2) {
    std::string line;
    for (int col = 0; col < size; ++col) {
      bool top = !dark(row, col);
      bool bottom = row + 1 < size ? !dark(row + 1, col) : false;
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace sim
