#pragma once
// The library's one translation dictionary: source texts to target texts,
// loaded from XLIFF files beside the driver module, with the code page in
// which dialog texts go to the host.
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class TDict {
 public:
  TDict();

  // Reloads the dictionary for a language from the files beside the module.
  void SetLanguage(const std::string& lang);
  // The same with an explicit module path without extension (tests, tools).
  void SetLanguageAt(const std::string& modulePathNoExt, const std::string& lang);

  // The translation of a UTF-8 text, or the text itself.
  std::string Translate(const std::string& text) const;
  std::string Translate1251(std::string_view text1251) const;
  // printf-style formatting with the translated format. When the
  // translation's conversions do not fit the original's arguments it is not
  // used for formatting: the result is the translation, a blank and the
  // formatted original.
  std::string FormatTranslated(const char* format, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  std::string FormatTranslatedV(const char* format, va_list args) const;
  std::string FormatTranslated1251(const char* format1251, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Code page of dialog texts: 65001 for UTF-8, 0 for the system ANSI code
  // page, otherwise a Windows code page (1251 by default).
  int CodePage() const;
  int Charset() const;

 private:
  bool LoadFile(const std::string& path, const std::string* requiredLanguage);
  void SetCharset(int charset);

  mutable std::mutex lock_;
  std::map<std::string, std::string> entries_;  // case-folded source -> target
  int charset_ = 204;
  int codePage_ = 1251;
};

// The dictionary shared by every instance of the library.
TDict& Dictionary();

// Code page Windows gives for a character-set number (0 when unknown).
int CodePageOfCharset(int charset);

// Whether the printf conversions of `candidate` read the arguments that
// `original`'s conversions describe (same kinds in the same order; fewer is
// fine). "%n" is never accepted.
bool FormatConversionsFit(std::string_view original, std::string_view candidate);
