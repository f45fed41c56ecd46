#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "platform/pfCodePage.h"

namespace pf {
namespace {

// The converter's name for a code page number; most are "CP" and the number.
std::string IconvName(int codePage) {
  static const struct {
    int CodePage;
    const char* Name;
  } kNames[] = {
      {1200, "UTF-16LE"},
      {1201, "UTF-16BE"},
      {10000, "MACINTOSH"},
      {10007, "MAC-CYRILLIC"},
      {10029, "MAC-CENTRALEUROPE"},
      {12000, "UTF-32LE"},
      {12001, "UTF-32BE"},
      {20127, "ASCII"},
      {20866, "KOI8-R"},
      {20932, "EUC-JP"},
      {21866, "KOI8-U"},
      {28591, "ISO-8859-1"},
      {28592, "ISO-8859-2"},
      {28593, "ISO-8859-3"},
      {28594, "ISO-8859-4"},
      {28595, "ISO-8859-5"},
      {28596, "ISO-8859-6"},
      {28597, "ISO-8859-7"},
      {28598, "ISO-8859-8"},
      {28599, "ISO-8859-9"},
      {28603, "ISO-8859-13"},
      {28605, "ISO-8859-15"},
      {38598, "ISO-8859-8"},
      {50220, "ISO-2022-JP"},
      {51932, "EUC-JP"},
      {51949, "EUC-KR"},
      {54936, "GB18030"},
      {65000, "UTF-7"},
  };
  for (const auto& n : kNames)
    if (n.CodePage == codePage) return n.Name;
  char name[16];
  std::snprintf(name, sizeof name, "CP%d", codePage);
  return name;
}

// One conversion descriptor for one call: iconv keeps shift state in it, so
// it is never shared between threads.
class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (ok()) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts what is left of `in` onto `out`; false at a sequence the other
  // side has no form for (EILSEQ) or at an incomplete one at the end (EINVAL),
  // with `in` at that sequence. A null `in` writes the closing shift sequence.
  bool Convert(std::string_view* in, std::string& out) {
    char buf[256];
    for (;;) {
      char* src = in ? const_cast<char*>(in->data()) : nullptr;
      size_t srcLeft = in ? in->size() : 0;
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      const size_t n = iconv(cd_, in ? &src : nullptr, in ? &srcLeft : nullptr, &dst, &dstLeft);
      const int error = n == static_cast<size_t>(-1) ? errno : 0;
      out.append(buf, sizeof buf - dstLeft);
      if (in) *in = in->substr(in->size() - srcLeft);
      if (error == E2BIG) continue;
      return error == 0;
    }
  }

 private:
  iconv_t cd_;
};

// UTF-16 in little-endian bytes, whatever the machine's order, and back.
std::string Utf16LeBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::u16string FromUtf16LeBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return out;
}

}  // namespace

// POSIX systems speak UTF-8; hosts there get the same bytes as the UTF-8 text.
int AnsiCodePage() { return kCodePageUtf8; }

bool SystemConvertsCodePage(int codePage) {
  if (codePage <= 0) return false;
  return TIconv("UTF-16LE", IconvName(codePage)).ok() && TIconv(IconvName(codePage), "UTF-16LE").ok();
}

bool SystemUtf8FromCodePage(int codePage, std::string_view bytes, std::string& out) {
  out.clear();
  if (codePage <= 0) return false;
  TIconv cd("UTF-16LE", IconvName(codePage));
  if (!cd.ok()) return false;
  std::string wide;
  std::string_view in = bytes;
  // A byte without a character, or a sequence cut off at the end, reads as
  // U+FFFD, as in the built-in tables.
  while (!cd.Convert(&in, wide)) {
    wide += "\xFD\xFF";
    if (in.empty()) break;
    in.remove_prefix(1);
  }
  out = Utf16ToUtf8(FromUtf16LeBytes(wide));
  return true;
}

bool SystemUtf8ToCodePage(std::string_view utf8, int codePage, std::string& out) {
  out.clear();
  if (codePage <= 0) return false;
  TIconv cd(IconvName(codePage), "UTF-16LE");
  if (!cd.ok()) return false;
  const std::string wide = Utf16LeBytes(Utf8ToUtf16(utf8));
  std::string_view in = wide;
  while (!cd.Convert(&in, out)) {
    if (in.size() < 2) break;
    // A character without a mapping becomes '?', written through the
    // converter so that a code page with shift states stays in step.
    const bool pair = in.size() >= 4 && (static_cast<unsigned char>(in[1]) & 0xFC) == 0xD8;
    in.remove_prefix(pair ? 4 : 2);
    std::string_view mark("?\0", 2);
    cd.Convert(&mark, out);
  }
  cd.Convert(nullptr, out);
  return true;
}
}  // namespace pf
