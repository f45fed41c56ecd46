/*
 * Keeps a map from case-folded source texts to target texts and formats messages through it.
 * SetLanguageAt empties the map and fills it again from XLIFF files, where a later file overrides
 * an earlier one in both texts and charset. Translate folds its argument the same way as the keys
 * and falls back to the argument itself. The format methods check a translated format against the
 * original before they hand it the caller's arguments. One mutex covers the map, charset and code
 * page, so a reader waits for a reload to end.
 */
#include "common/uLoclz.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "common/uTextCase.h"
#include "common/uXml.h"
#include "platform/pfCodePage.h"
#include "platform/pfModule.h"

namespace fs = std::filesystem;

namespace {

// Keys compare without regard to case, Latin and Cyrillic letters included.
std::string FoldCase(std::string_view text) {
  // U+0401 becomes U+0451 by the step of 80, and U+0410 becomes U+0430 by the step of 32. Stored
  // keys and lookups must both pass through here or they stop matching.
  std::u16string w = pf::Utf8ToUtf16(text);
  for (char16_t& c : w) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
    else if (c >= 0x0410 && c <= 0x042F)
      c = static_cast<char16_t>(c + 32);
    else if (c >= 0x0400 && c <= 0x040F)
      c = static_cast<char16_t>(c + 80);
  }
  return pf::Utf16ToUtf8(w);
}

// Files named <stem>.*<ext> in the module's folder, in name order.
std::vector<std::string> FindByMask(const std::string& modulePathNoExt, std::string_view ext) {
  std::vector<std::string> found;
  const fs::path base(modulePathNoExt);
  const std::string prefix = base.filename().string() + ".";
  fs::path dir = base.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // With the stem "drv" the size test rejects "drv.xlf" (7 characters against 4 + 4), where
    // prefix and extension would share one dot.
    if (name.size() >= prefix.size() + ext.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        EndsWithNoCase(name, ext) && it->is_regular_file(ec))
      found.push_back(it->path().string());
  }
  // Directory order is unspecified and a later file overrides an earlier one, so the sort fixes
  // which translation wins.
  std::sort(found.begin(), found.end());
  return found;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

// One printf conversion reduced to the argument it reads.
bool ConversionKinds(std::string_view format, std::vector<std::string>& kinds) {
  // "%-5ld of %*d %%" gives "Il", "I", "I": a star reads an int of its own, and "%%" reads
  // nothing.
  kinds.clear();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) return false;
    if (format[i] == '%') continue;
    // Positional arguments cannot be checked against the original order.
    size_t j = i;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && format[j] == '$' && j > i) return false;
    while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) ++i;
    if (i < format.size() && format[i] == '*') {
      kinds.push_back("I");
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        kinds.push_back("I");
        ++i;
      }
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    std::string length;
    while (i < format.size() && std::string_view("hljztLq").find(format[i]) != std::string_view::npos)
      length += format[i++];
    if (i >= format.size()) return false;
    switch (format[i]) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': kinds.push_back("I" + length); break;
      case 'c': kinds.push_back(length.empty() ? "I" : "I" + length); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': kinds.push_back(length == "L" ? "DL" : "D"); break;
      case 's': kinds.push_back("S" + length); break;
      case 'p': kinds.push_back("P"); break;
      default: return false;  // %n and unknown conversions
    }
  }
  return true;
}

}  // namespace

bool FormatConversionsFit(std::string_view original, std::string_view candidate) {
  std::vector<std::string> want, have;
  if (!ConversionKinds(original, want) || !ConversionKinds(candidate, have)) return false;
  // Also keeps std::equal inside want. Surplus arguments are ignored by printf, so for "%d %s" a
  // candidate "%d" fits, but "%s" does not, as it would read the int.
  if (have.size() > want.size()) return false;
  return std::equal(have.begin(), have.end(), want.begin());
}

int CodePageOfCharset(int charset) {
  static const struct {
    int Charset, CodePage;
  } kTable[] = {
      {0, 1252},   {128, 932},  {129, 949},  {130, 1361}, {134, 936},  {136, 950}, {161, 1253}, {162, 1254},
      {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250},
  };
  for (const auto& e : kTable)
    if (e.Charset == charset) return e.CodePage;
  return 0;
}

TDict::TDict() { SetCharset(204); }

// Takes no lock: SetLanguageAt and LoadFile call it with lock_ already held.
void TDict::SetCharset(int charset) {
  charset_ = charset;
  codePage_ = charset == 85 ? pf::kCodePageUtf8 : CodePageOfCharset(charset);
}

void TDict::SetLanguage(const std::string& lang) {
  const fs::path module(pf::ModuleFileName());
  SetLanguageAt((module.parent_path() / module.stem()).string(), lang);
}

void TDict::SetLanguageAt(const std::string& modulePathNoExt, const std::string& lang) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
  SetCharset(204);
  for (const std::string& path : FindByMask(modulePathNoExt, ".xlf")) LoadFile(path, &lang);
  for (const std::string& path : FindByMask(modulePathNoExt, ".xliff")) LoadFile(path, &lang);
  // The files named after the language come last and skip the language test, so they override the
  // files found by mask, even when the same file was already loaded there.
  LoadFile(modulePathNoExt + "." + lang + ".xlf", nullptr);
  LoadFile(modulePathNoExt + "." + lang + ".xliff", nullptr);
}

// Each failing test returns before entries_ or the charset change, so a rejected file leaves what
// earlier files loaded. Runs with lock_ held by SetLanguageAt.
bool TDict::LoadFile(const std::string& path, const std::string* requiredLanguage) {
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  xml::TXmlDoc doc;
  if (!doc.Parse(text).empty()) return false;
  const xml::TXmlNode root = doc.Root();
  if (root.Name() != "xliff") return false;
  const xml::TXmlNode file = root.Child("file");
  if (!file) return false;
  if (requiredLanguage && file.Attr("target-language") != *requiredLanguage) return false;
  const auto charset = TryIntInRange(file.Attr("ozmilng:charset"), INT32_MIN, INT32_MAX);
  // A file with no usable charset puts 204 back, even after an earlier file set another.
  SetCharset(charset ? static_cast<int>(*charset) : 204);
  for (const xml::TXmlNode& unit : file.Child("body").Children("trans-unit")) {
    const std::string source = unit.Child("source").Text();
    if (source.empty()) continue;
    // Sources that differ only in case share a key, and the last one read wins.
    entries_[FoldCase(source)] = unit.Child("target").Text();
  }
  return true;
}

std::string TDict::Translate(const std::string& text) const {
  if (text.empty()) return text;
  const std::string key = FoldCase(text);
  std::lock_guard<std::mutex> g(lock_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? text : it->second;
}

std::string TDict::Translate1251(std::string_view text1251) const { return Translate(Utf8From1251(text1251)); }

std::string TDict::FormatTranslatedV(const char* format, va_list args) const {
  va_list copy;
  // Formatting consumes a va_list, and the arguments may be needed twice: the copy serves the
  // original format, args the translated one.
  va_copy(copy, args);
  std::string plain = StrFormatV(format, copy);
  va_end(copy);
  const std::string translated = Translate(format);
  if (translated == format) return plain;
  if (FormatConversionsFit(format, translated)) return StrFormatV(translated.c_str(), args);
  // Reached when the conversions do not fit: "Count %d" translated as "Total %s" with 5 gives
  // "Total %s Count 5", the translation's own conversions staying unread.
  return translated.empty() ? plain : translated + " " + plain;
}

std::string TDict::FormatTranslated(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string s = FormatTranslatedV(format, args);
  va_end(args);
  return s;
}

std::string TDict::FormatTranslated1251(const char* format1251, ...) const {
  // Only the format is converted; string arguments go in as passed.
  const std::string format = Utf8From1251(format1251);
  va_list args;
  va_start(args, format1251);
  std::string s = FormatTranslatedV(format.c_str(), args);
  va_end(args);
  return s;
}

int TDict::CodePage() const {
  std::lock_guard<std::mutex> g(lock_);
  return codePage_;
}

int TDict::Charset() const {
  std::lock_guard<std::mutex> g(lock_);
  return charset_;
}

TDict& Dictionary() {
  // Built on the first call and empty until a language is set, so texts come back unchanged till
  // then.
  static TDict dict;
  return dict;
}
