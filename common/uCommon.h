#pragma once
// Small conversions used everywhere: code pages, printable renderings of
// binary data, fixed-point numbers, field splitting, range messages, module
// version information and a date parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// --- text and bytes ---------------------------------------------------------
// The byte order mark of UTF-8 (log files start with it; a host document may).
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
std::string Utf8FromCodePage(int codePage, std::string_view bytes);
std::string Utf8ToCodePage(std::string_view text, int codePage);
inline std::string Utf8From1251(std::string_view bytes) { return Utf8FromCodePage(1251, bytes); }
inline std::string Utf8To1251(std::string_view text) { return Utf8ToCodePage(text, 1251); }
inline std::string Utf8From866(std::string_view bytes) { return Utf8FromCodePage(866, bytes); }
inline std::string Utf8To866(std::string_view text) { return Utf8ToCodePage(text, 866); }

// Control characters as "<STX>" names, or as "<02>" hex codes in hex mode.
std::string NameControlChars(std::string_view bytes, bool hexMode = false);
// Two uppercase hex digits per byte, joined by the separator.
std::string HexDump(std::string_view bytes, std::string_view separator = "");
// Hex text back to bytes; false on a non-hex digit or a missing separator.
bool HexToBytes(std::string_view text, std::string_view separator, std::string& out);
// 0..15, or -1 for a character that is not a hex digit.
int HexDigitValue(char c);
// The n-th piece (from 1) of the text split at the separator.
std::string ExtractField(std::string_view text, char separator, int n);
std::string PackLE16(uint16_t v);
std::string PackLE32(uint32_t v);
// Up to 8 bytes, least significant first; missing bytes count as 0.
uint64_t UnpackLE(std::string_view bytes);

// --- numbers --------------------------------------------------------------
// v / 10^decimals as decimal text; trailing zeros removed unless keepZeros.
std::string FormatFixed(int decimals, char separator, bool keepZeros, int64_t v);
// Decimal text to v * 10^decimals (digits beyond are cut, not rounded).
std::optional<int64_t> ParseFixed(std::string_view text, int decimals, char separator);
// "" when in range, else "Invalid %s value %d, must be in limits [%d...%d]".
std::string RangeError(const std::string& name, int64_t value, int64_t minimum, int64_t maximum);
int64_t ClampRange(int64_t value, int64_t minimum, int64_t maximum);
std::optional<int64_t> TryIntInRange(std::string_view text, int64_t minimum, int64_t maximum);

// --- module information ---------------------------------------------------
std::string ModuleFileName();
// "major.minor.release.build" or "Unknown version".
std::string FileVersionText(const std::string& path = std::string());
// Part 1..4 of the module's version; 0 when unavailable.
int FileVersionPart(int part);
// The FileDescription version string in UTF-8, or the default.
std::string FileDescription(const std::string& defaultText, const std::string& path = std::string());
bool VersionAtLeast(std::string_view current, std::string_view required);

struct TDate {
  int Year = 0, Month = 1, Day = 1;
};
// Parses a date by a pattern of yyyy, yy, mm, dd and *; returns the error
// text ("" on success).
std::string ParseDateByPattern(std::string_view text, std::string_view pattern, TDate& out);

// --- host buffers ---------------------------------------------------------
// Writes a length-prefixed string: one length byte, then at most `maxCount`
// characters, of which only the low 8 bits count. The host supplies
// maxCount + 1 bytes. A null buffer is left alone.
void WriteShortString(unsigned char* buffer, int32_t maxCount, std::string_view text);
// The longest prefix of UTF-8 text of at most `maxBytes` bytes that does not
// split a character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);
