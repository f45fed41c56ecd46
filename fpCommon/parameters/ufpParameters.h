#pragma once
// Driver parameters: one XML text read into named settings by index, in
// either of the two accepted forms ("DriverParameters" with "Parameter"
// children, or "xmlConfig"-style elements named after the parameters).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One setting as read from the XML or made from its built-in default.
struct TParameter {
  std::string Name;
  std::string IntegerText;  // the text read as the integer value
  std::string StringValue;  // the text value
  int64_t IntValue = 0;     // IntegerText as an integer; 0 when that fails
  bool IsInteger = false;   // IntegerText was a valid integer
  bool IsDefault = false;   // made from the built-in default

  // IntValue when IsInteger, else the default.
  int64_t GetInt64(int64_t defaultValue) const { return IsInteger ? IntValue : defaultValue; }
};

enum class TParamType { Integer, Text };

// The name, default and type of one setting of a set; an integer outside
// [Low, High] fails the build naming the setting and its value (a value
// the driver would otherwise cut to fit an int, or one that names no port).
struct TParamSpec {
  const char* Name;
  const char* Default;
  TParamType Type;
  int64_t Low = INT64_MIN;
  int64_t High = INT64_MAX;
};

// Integer syntax of the settings: leading blanks, an optional sign, then
// decimal digits or hex digits after "$" or "0x"; nothing may follow.
std::optional<int64_t> ParseParamInteger(std::string_view text);

class TParameters {
 public:
  // Builds the set from the XML text; errorText is empty on success.
  TParameters(const std::string& xmlText, const std::vector<TParamSpec>& paramList, std::string& errorText);

  // The item at `index`; throws std::out_of_range outside the set or for a
  // slot left empty by a failed build.
  const TParameter& Item(size_t index) const;
  // Replaces the item at `index`.
  void SetItem(size_t index, const TParameter& item);
  size_t Count() const { return Items.size(); }

  std::vector<std::unique_ptr<TParameter>> Items;
  std::string XmlText;
  int32_t ProtocolVersion = 0;
  std::string HostVersion;

 private:
  void Build(const std::vector<TParamSpec>& paramList, std::string& errorText);
};

// Indexes of the common parameters (logging and language).
enum TCommonParam : size_t {
  cpLogLevel = 0,
  cpLogRotateSize = 1,
  cpLogRotateCount = 2,
  cpLogsFolderPath = 3,
  cpMsgLanguage = 4,
};

// Indexes of the driver parameters (read by the protocol object).
enum TDriverParam : size_t {
  dpCOMnum = 0,
  dpBaudRate = 1,
  dpOFDunSendErr = 2,
  dpOFDunSendWrn = 3,
  dpDefCustomerEmailPhone = 4,
  dpPortPath = 5,            // serial device to open instead of the one COMnum names
  dpConnectionPassword = 6,  // password of the register's connection
};

const std::vector<TParamSpec>& CommonParamSpecs();
const std::vector<TParamSpec>& DriverParamSpecs();

// Built-in default of the customer contact for electronic receipts.
inline constexpr const char* kDefCustomerEmailPhone = "noreply@example.com";

// The configuration schema that hosts use to edit the settings (UTF-8 XSD).
const std::string& DeviceConfigXsd();
