#pragma once
// Reading and writing the host interface's record fields: length-prefixed
// short strings, the register's date and time, and text put into the XML
// documents a host hands the driver.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Xelo.h"

namespace hostkit {

// The text of a short string field of `capacity` bytes: a length byte, then
// the characters. A length byte larger than the field holds is read as the
// field's end, so a bad record is never read past.
std::string ShortText(const unsigned char* field, size_t capacity);
template <size_t N>
std::string ShortText(const unsigned char (&field)[N]) {
  return ShortText(field, N);
}

// The text of a NUL-terminated answer the driver wrote into a host buffer
// of `size` bytes: up to the first NUL, and never past the buffer.
std::string BufferText(const char* buffer, size_t size);

// A date and time of the register split into its parts (proleptic
// Gregorian calendar). Milliseconds outside a day read as midnight.
struct TCivilTime {
  int64_t Year = 1899;
  int Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
TCivilTime CivilTime(const XeloDateTime& value);

// ISO 8601 local date and time of the register: "2024-01-01T12:00:00.000".
std::string IsoText(const XeloDateTime& value);
// The reverse, for "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" and
// "YYYY-MM-DDTHH:MM:SS.mmm" (a blank may stand for the 'T'); nothing for
// any other text, an impossible date or time, or a day number out of range.
std::optional<XeloDateTime> FromIsoText(const std::string& text);

// The same local date and time counted in seconds from 1970-01-01 00:00.
int64_t LocalSeconds(const XeloDateTime& value);

// `text` with & < > " ' as XML entities, fit for an attribute or element.
std::string XmlEscape(const std::string& text);
// The reverse for those five entities; any other '&' stays as it stands.
std::string XmlUnescape(const std::string& text);

}  // namespace hostkit
