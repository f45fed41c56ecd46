/*
 * Turns text between UTF-8, UTF-16 and code pages. UpperHalf picks the route: with a table,
 * characters are mapped here one at a time; without one, the text goes to the system's conversion
 * and comes back unchanged if that reports failure or the page is UTF-8 itself. NextCodePoint
 * steps through the UTF-8 input of the table and UTF-16 conversions, and AppendUtf8 builds their
 * UTF-8 output.
 */
#include "platform/pfCodePage.h"

#include <vector>

#include "platform/pfCodePageTables.h"

namespace pf {
namespace {

// Null means no built-in table, which is also the answer for UTF-8. Entry k belongs to byte 0x80 +
// k; bytes below 0x80 are ASCII and need no entry.
const char16_t* UpperHalf(int codePage) {
  switch (codePage) {
    case 866: return kUpperHalf866;
    case 1251: return kUpperHalf1251;
    case 1252: return kUpperHalf1252;
    default: return nullptr;
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at `i`, advancing it; malformed input yields U+FFFD.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // The caller guarantees i < s.size(). Every path moves i forward by at least one, so loops over
  // the text always end.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so a valid character after a broken sequence survives: E2 82
    // 41 gives U+FFFD, U+FFFD, 'A'.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  // Well-formed by its bits but not allowed: overlong forms, surrogates and values above U+10FFFF.
  // The whole sequence becomes a single U+FFFD, since i has already passed it.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  return cp;
}

}  // namespace

bool IsKnownCodePage(int codePage) { return codePage == kCodePageUtf8 || UpperHalf(codePage) != nullptr; }

bool CanConvertCodePage(int codePage) { return IsKnownCodePage(codePage) || SystemConvertsCodePage(codePage); }

std::string Utf8ToCodePageCut(std::string_view utf8, int codePage, size_t maxBytes) {
  std::string bytes = Utf8ToCodePage(utf8, codePage);
  if (bytes.size() <= maxBytes) return bytes;
  // These results are still UTF-8. With "aЖ" (61 D0 96) and maxBytes 2, byte 2 is a continuation
  // byte, so the cut moves back to 1 and leaves "a".
  if (codePage == kCodePageUtf8 || !CanConvertCodePage(codePage)) {
    // The text itself: cut before a character that does not fit whole.
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    bytes.resize(n);
    return bytes;
  }
  // One byte per character in the tables.
  if (UpperHalf(codePage)) {
    bytes.resize(maxBytes);
    return bytes;
  }
  // Elsewhere a character may take several bytes (and a code page with shift
  // states closes its text with some): the longest prefix of whole
  // characters whose conversion fits. The bytes grow with the prefix.
  std::vector<size_t> starts;
  for (size_t i = 0; i < utf8.size();) {
    starts.push_back(i);
    NextCodePoint(utf8, i);
  }
  size_t fits = 0, tooLong = starts.size();  // counts of characters
  std::string best;
  // Binary search: a prefix of `fits` characters fits, one of `tooLong` does not. The whole text
  // is already known to be too long, so with 5 characters the first try is 2 and the longest
  // possible is 4.
  while (tooLong - fits > 1) {
    const size_t mid = fits + (tooLong - fits) / 2;
    std::string candidate = Utf8ToCodePage(utf8.substr(0, starts[mid]), codePage);
    if (candidate.size() <= maxBytes) {
      fits = mid;
      best = std::move(candidate);
    } else {
      tooLong = mid;
    }
  }
  // Empty when not even the first character fits.
  return best;
}

std::string Utf8FromCodePage(int codePage, std::string_view bytes) {
  const char16_t* table = UpperHalf(codePage);
  if (!table) {
    std::string out;
    return codePage != kCodePageUtf8 && SystemUtf8FromCodePage(codePage, bytes, out) ? out : std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      const char16_t cp = table[b - 0x80];
      // A zero entry marks a byte without a character.
      AppendUtf8(out, cp ? cp : 0xFFFD);
    }
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
  const char16_t* table = UpperHalf(codePage);
  if (!table) {
    std::string out;
    return codePage != kCodePageUtf8 && SystemUtf8ToCodePage(utf8, codePage, out) ? out : std::string(utf8);
  }
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Stays '?' when the search finds no entry. Zero entries cannot match, because cp is at least
    // 0x80 here.
    char mapped = '?';
    for (int k = 0; k < 128; ++k) {
      if (table[k] == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = NextCodePoint(utf8, i);
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate counts only with a low one right after it; an unpaired half of either kind
    // becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace pf
