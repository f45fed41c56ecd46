#pragma once
// The FFD tag dictionary: for every tag the driver may meet in binary TLV, how
// its value is laid out and its Russian requisite name (UTF-8, for the log).
#include <cstdint>
#include <span>
#include <string_view>

// How a tag's value bytes are read when rendered as text.
enum class TFfdKind : uint8_t {
  fkNone,       // unknown layout: rendered as "??"
  fkStructure,  // nested TLV records
  fkString,     // text in code page 866
  fkByte,       // one unsigned byte
  fkU16,        // 2 bytes little-endian
  fkU32,        // 4 bytes little-endian
  fkBitSet,     // flags: bytes from last to first in hexadecimal
  fkMoney,      // VLN: little-endian integer in hundredths
  fkDecimal,    // FVLN: first byte = number of decimals, the rest an integer
  fkUnixTime,   // 4 bytes, seconds since 1970-01-01
  fkBytes,      // raw bytes in hexadecimal
  fkInteger,    // little-endian integer of any length up to 8 bytes
};

struct TTagInfo {
  uint16_t Tag = 0;
  TFfdKind Kind = TFfdKind::fkNone;
  std::string_view Name;  // UTF-8
};

// The dictionary row of a tag. Not found: returns false and gives the first
// row (tag 0, kind none, "неопределён").
bool TagInfo(int64_t tag, TTagInfo& info);
// The dictionary name of a tag, "??" when the tag is unknown.
std::string_view TagName(int64_t tag);
// All rows, ascending by tag; the first is the "not found" row.
std::span<const TTagInfo> TagDictionary();
