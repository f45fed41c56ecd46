/*
 * Builds, searches and prints binary TLV, where a record is a two-byte tag, a two-byte length
 * (both little-endian) and the value. TlvRecord writes one record, FindTlvValue returns the first
 * value with a given tag, and TlvToText renders a whole buffer for the log. Both walks ask the tag
 * dictionary which tags hold nested records and keep their own stack instead of recursing. Damaged
 * lengths are cut to the enclosing range, so reading does not run past the data.
 */
#include "fpCommon/tlv/uTLVUtils.h"

#include <cstdio>
#include <vector>

#include "common/uCommon.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"
#include "fpCommon/tlv/uTLVTagInfo.h"

namespace {

constexpr size_t kHeaderSize = 4;

// Does no bounds check: the caller must have two bytes left at pos. The unsigned casts stop bytes
// from 0x80 up being sign-extended into the high half.
uint16_t ReadU16(std::string_view data, size_t pos) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[pos]) |
                               (static_cast<unsigned char>(data[pos + 1]) << 8));
}

// A tag missing from the dictionary counts as plain, so its bytes are not searched for nested
// records.
bool IsStructureTag(uint16_t tag) {
  TTagInfo info;
  return TagInfo(tag, info) && info.Kind == TFfdKind::fkStructure;
}

// Unsigned value with exactly `decimals` digits after ".".
std::string FormatUnsignedFixed(uint64_t v, int decimals) {
  std::string digits = std::to_string(v);
  if (decimals <= 0) return digits;
  // Padding guarantees a digit before the point: 5 with two decimals becomes "005" and then
  // "0.05".
  if (digits.size() < static_cast<size_t>(decimals) + 1)
    digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
  return digits;
}

// "dd.mm.yyyy hh:nn" of seconds since 1970-01-01 00:00.
std::string FormatUnixTime(uint32_t seconds) {
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date from a day count (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  // The count is split into 400-year cycles of 146097 days, with years starting on 1 March so that
  // a leap day comes last. The input is unsigned, so no negative cycle can occur.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February and belong to the next
  // calendar year. Day 0 gives mp 10, day 1 and year 1969 + 1, that is 01.01.1970.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2d.%.2d.%.4d %.2d:%.2d", static_cast<int>(day), static_cast<int>(month),
                static_cast<int>(year), static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60));
  return buf;
}

// The value as text by its dictionary kind; "??" when too short (or too long
// for a number) for that kind.
std::string ValueText(TFfdKind kind, std::string_view v) {
  switch (kind) {
    case TFfdKind::fkByte: return v.empty() ? "??" : std::to_string(static_cast<unsigned char>(v[0]));
    case TFfdKind::fkU16: return v.size() < 2 ? "??" : std::to_string(UnpackLE(v.substr(0, 2)));
    case TFfdKind::fkU32: return v.size() < 4 ? "??" : std::to_string(UnpackLE(v.substr(0, 4)));
    case TFfdKind::fkBitSet: {
      if (v.empty()) return "??";
      std::string out;
      // The last byte is printed first, so the flags read as one number: bytes 34 12 give "1234h
      // ".
      for (size_t i = v.size(); i-- > 0;) out += HexDump(v.substr(i, 1));
      return out + "h ";
    }
    // Eight bytes is the most a 64-bit integer holds. Bytes 39 30 are 12345 and print as "123.45".
    case TFfdKind::fkMoney: return v.empty() || v.size() > 8 ? "??" : FormatUnsignedFixed(UnpackLE(v), 2);
    case TFfdKind::fkDecimal:
      // Nine bytes are one for the decimals and eight for the number: 03 DC 05 is 1500 with three
      // decimals, "1.500".
      return v.empty() || v.size() > 9 ? "??"
                                       : FormatUnsignedFixed(UnpackLE(v.substr(1)), static_cast<unsigned char>(v[0]));
    case TFfdKind::fkUnixTime:
      return v.size() < 4 ? "??" : FormatUnixTime(static_cast<uint32_t>(UnpackLE(v.substr(0, 4))));
    case TFfdKind::fkString: return Utf8From866(v);
    case TFfdKind::fkBytes: return HexDump(v, " ");
    case TFfdKind::fkInteger: return v.empty() || v.size() > 8 ? "??" : std::to_string(UnpackLE(v));
    case TFfdKind::fkStructure:  // expanded by the caller
    case TFfdKind::fkNone: break;
  }
  return "??";
}

}  // namespace

std::string TlvRecord(uint16_t tag, std::string_view value) {
  // A longer value would wrap in the two-byte length field and make everything after it
  // unreadable.
  if (value.size() > 0xFFFF)
    throw TTlvError("TLV tag " + std::to_string(tag) + " value of " + std::to_string(value.size()) +
                    " bytes is longer than 65535");
  std::string out = PackLE16(tag);
  out += PackLE16(static_cast<uint16_t>(value.size()));
  out.append(value);
  return out;
}

bool FindTlvValue(uint16_t tag, std::string_view data, std::string& value) {
  // Nested structures lie inside their parent's range, so a stack of range
  // ends is all the walk needs; no recursion, whatever the nesting depth.
  std::vector<size_t> ends;
  size_t pos = 0;
  size_t end = data.size();
  for (;;) {
    // pos does not pass end, so the subtraction cannot wrap. A tail too short for a header closes
    // the level, and the search resumes in the parent just after the structure.
    if (end - pos < kHeaderSize) {
      if (ends.empty()) return false;
      pos = end;
      end = ends.back();
      ends.pop_back();
      continue;
    }
    const uint16_t recTag = ReadU16(data, pos);
    // Cutting the length to the current range keeps a nested record inside its parent and the
    // substr within the data.
    const size_t len = std::min<size_t>(ReadU16(data, pos + 2), end - pos - kHeaderSize);
    const size_t valuePos = pos + kHeaderSize;
    if (recTag == tag) {
      value.assign(data.substr(valuePos, len));
      return true;
    }
    pos = valuePos + len;
    if (IsStructureTag(recTag)) {
      ends.push_back(end);
      // pos already stands after the structure, so it serves both as the end of the nested range
      // and as the place where the parent resumes. That is why only range ends are stacked.
      end = pos;
      pos = valuePos;
    }
  }
}

std::string TlvToText(std::string_view data) {
  struct TLevel {
    size_t End;
    bool First;
  };
  std::string out;
  std::vector<TLevel> levels;
  size_t pos = 0;
  TLevel cur{data.size(), true};
  for (;;) {
    if (pos >= cur.End) {
      if (levels.empty()) return out;
      cur = levels.back();
      levels.pop_back();
      continue;
    }
    // First belongs to a level, so a nested list starts without a comma while the parent's next
    // record gets one.
    if (!cur.First) out += ", ";
    cur.First = false;
    if (cur.End - pos < 2) {
      out += " ? too short tag field ?";
      pos = cur.End;
      continue;
    }
    const uint16_t tag = ReadU16(data, pos);
    pos += 2;
    TTagInfo info;
    const bool known = TagInfo(tag, info);
    out += "тег " + std::to_string(tag) + " (" + std::string(known ? info.Name : "??") + ")";
    if (cur.End - pos < 2) {
      out += " ? too short length field ?";
      pos = cur.End;
      continue;
    }
    size_t len = ReadU16(data, pos);
    pos += 2;
    if (cur.End - pos < len) {
      out += " ? too short length field ?";
      // The bytes that are there are still shown after the note, and the level ends with them.
      len = cur.End - pos;
    }
    const std::string_view value = data.substr(pos, len);
    out += " = ";
    if (info.Kind == TFfdKind::fkStructure) {
      // The nested records follow in place; the parent goes on after them.
      levels.push_back({cur.End, false});
      // pos is at the first nested byte. When this level ends, pos stands at the parent's next
      // record, so restoring the level is enough; an empty structure closes at once.
      cur = {pos + len, true};
      continue;
    }
    out += ValueText(info.Kind, value);
    // The meaning is looked up from the raw little-endian number, whatever kind the value was
    // printed as; a value of 1 under tag 1212 adds " (ТОВАР)".
    const std::string meaning = TagValueMeaning(tag, static_cast<int64_t>(UnpackLE(value)));
    if (!meaning.empty()) out += " (" + meaning + ")";
    pos += len;
  }
}
