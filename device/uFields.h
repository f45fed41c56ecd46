#pragma once
// Inputs of the field builders that come from host documents and from the
// FFD dictionary. The builders need only integer values and whether an
// optional attribute is present, so the protocol reads them from its document
// objects (where a malformed value raises as the document model says) and
// hands them over here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The caption a field carries into the log. Only a string literal makes one,
// so a text value and its caption cannot change places unnoticed: every
// builder takes the value first and the caption last.
class TFieldCaption {
 public:
  template <size_t N>
  consteval TFieldCaption(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: literals convert
  std::string_view Text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// What the quantity, item-subject and payment-method fields read from a
// receipt item.
struct TItemFieldValues {
  int64_t Quantity = 0;                // thousandths of a unit
  int64_t QuantityUnitType = 0;        // tag 2108, 0 = pieces
  int64_t PartsPerPackage = 0;         // denominator for a fraction of a package
  int64_t ForAdvance = 0;              // non-zero: advance payment
  std::optional<int64_t> ItemKind;     // tag 1212 when the item gives one
  std::optional<int64_t> PaymentKind;  // tag 1214 when the item gives one
};

// What the correction-type field reads from a correction document.
struct TCorrectionFieldValues {
  int64_t CorrectionType = 0;   // tag 1173: 0 self-initiated, else by order
  int64_t CalculationSign = 1;  // tag 1054: 1 income, 2 return of income, 3 expense, 4 return of expense
};

// Names of FFD values shown in field descriptions and warnings. Each takes the
// value and gives its UTF-8 name; an unset function shows an empty name. The
// link starts with the FFD dictionary's texts (DefaultFfdValueTexts).
struct TFfdValueTexts {
  std::function<std::string(int64_t)> TaxSystemName;      // taxation system 0..5 (tag 1055)
  std::function<std::string(int64_t)> ItemSubjectName;    // tag 1212
  std::function<std::string(int64_t)> PaymentMethodName;  // tag 1214
  std::function<std::string(int64_t)> UnitShortName;      // tag 2108, the unit sent ("шт" for 0)
  std::function<std::string(int64_t)> UnitLogName;        // tag 2108 as the log shows it ("шт/ед" for 0)
};
// The texts of the FFD dictionary.
TFfdValueTexts DefaultFfdValueTexts();

// Calls `fn` when it is set, otherwise gives "".
inline std::string FfdText(const std::function<std::string(int64_t)>& fn, int64_t value) {
  return fn ? fn(value) : std::string();
}
