#pragma once
// QR codes on the paper tape as Unicode block art, so that a QR code the
// register "prints" can be looked at, and scanned, in a terminal.
#include <string>
#include <vector>

namespace sim {

// The QR code of `text` (error correction M), two module rows per line, with
// a quiet zone. Light modules are drawn as blocks: it reads right on a
// terminal with light text on a dark background. Empty when the text cannot
// be encoded.
std::vector<std::string> QrArt(const std::string& text);

}  // namespace sim
