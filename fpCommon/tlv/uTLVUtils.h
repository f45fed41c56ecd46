#pragma once
// Binary TLV records of the FFD format: tag and length as 16-bit
// little-endian numbers, then the value. The readers here take bytes from the
// register and never read past them; truncation shows in the text or as
// "not found", never as an exception.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// A TLV value that cannot be read or written; what() is the message.
class TTlvError : public std::exception {
 public:
  explicit TTlvError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Tag and length (both little-endian) followed by the value. A value longer
// than 65535 bytes cannot be written and raises TTlvError.
std::string TlvRecord(uint16_t tag, std::string_view value);

// Finds the first record with the tag, searching nested structures of the
// dictionary depth-first. Returns false when absent or cut off before it.
bool FindTlvValue(uint16_t tag, std::string_view data, std::string& value);

// The records as readable text for the log: "тег <n> (<name>) = <value>"
// entries joined by ", ", structures expanded in place.
std::string TlvToText(std::string_view data);
