#include "fpCommon/parameters/ufpOptions.h"

#include <cstring>
#include <iterator>

#include "common/uCommon.h"
#include "platform/pfMemory.h"

namespace {
#define XELO_OPTION_NAME(name, bit) #name,
const char* const kOptionNames[kDriverOptionCount] = {XELO_OPTION_LIST(XELO_OPTION_NAME)};
#undef XELO_OPTION_NAME
// The names are indexed by bit: the list must run 0, 1, 2, ... without gaps.
#define XELO_OPTION_BIT(name, bit) bit,
constexpr int kOptionBits[] = {XELO_OPTION_LIST(XELO_OPTION_BIT)};
#undef XELO_OPTION_BIT
constexpr bool BitsInOrder() {
  for (int i = 0; i < static_cast<int>(std::size(kOptionBits)); ++i)
    if (kOptionBits[i] != i) return false;
  // The count is compared as well, since a list that is too short would leave null pointers at the
  // end of kOptionNames.
  return std::size(kOptionBits) == kDriverOptionCount;
}
static_assert(BitsInOrder(), "option list in bit order");
}  // namespace

const char* DriverOptionName(int n) { return n >= 0 && n < kDriverOptionCount ? kOptionNames[n] : ""; }

// The set is wider than the table, so bits without a name are left out of the mask. Options 0 and
// 33 give 0x200000001; the one is widened to 64 bits because shifting a 32-bit int that far is
// undefined.
uint64_t DriverOptionMask(const TDriverOptions& options) {
  uint64_t mask = 0;
  for (int n = 0; n < kDriverOptionCount; ++n)
    if (options.test(static_cast<size_t>(n))) mask |= uint64_t{1} << n;
  return mask;
}

std::string DriverOptionNames(const TDriverOptions& options) {
  std::string names;
  for (int n = 0; n < kDriverOptionCount; ++n) {
    if (!options.test(static_cast<size_t>(n))) continue;
    if (!names.empty()) names += ", ";
    names += kOptionNames[n];
  }
  return names;
}

// The four sub-objects are created here because GetXml dereferences them without a null test; code
// that replaces one must keep it non-null.
TXeloInitXMLReturn::TXeloInitXMLReturn(const TDriverOptions& options, const std::string& versionInfo,
                                       const std::string& driverName, int32_t maxProtocolSupported)
    : MaxProtocolSupported(maxProtocolSupported),
      VersionInfo(versionInfo),
      DriverName(driverName),
      Options(options),
      Menu(std::make_unique<TMenu>()),
      Hardware(std::make_unique<THardware_tag>()),
      DataFormat(std::make_unique<TDataFormat_tag>()),
      ChangeFromTypeIndexes(std::make_unique<TChangeFromTypeIndexes_tag>()) {}

std::string TXeloInitXMLReturn::GetXml() const {
  xml::TXmlDoc doc;
  doc.Create("XeloInitXMLReturn");
  xml::TXmlNode root = doc.Root();
  root.SetAttrInt("MaxProtocolSupported", MaxProtocolSupported);
  root.SetAttr("DriverName", DriverName);
  root.SetAttr("VersionInfo", VersionInfo);

  xml::TXmlNode options = root.AppendChild("Options");
  // Only options that are set get an element, in bit order.
  for (int n = 0; n < kDriverOptionCount; ++n)
    if (Options.test(static_cast<size_t>(n))) options.AppendChild("Option").SetAttr("Name", kOptionNames[n]);

  xml::TXmlNode menu = root.AppendChild("MENU");
  for (const auto& item : Menu->Items) item->Render(menu);

  xml::TXmlNode fiscal = root.AppendChild("Hardware").AppendChild("Fiscal");
  if (!Hardware->Fiscal.EndDate.empty()) fiscal.SetAttr("EndDate", Hardware->Fiscal.EndDate);

  root.AppendChild("DataFormat")
      .AppendChild("Rounding")
      .SetAttr("Multiplier", FormatFixed(2, '.', false, DataFormat->Rounding.Multiplier));

  // The numbers are joined by single blanks, so 1, 5 and 7 become "1 5 7". An empty list still
  // gives the element, but without text.
  std::string indexes;
  for (int32_t v : ChangeFromTypeIndexes->Items) {
    if (!indexes.empty()) indexes += ' ';
    indexes += std::to_string(v);
  }
  xml::TXmlNode change = root.AppendChild("ChangeFromTypeIndexes");
  if (!indexes.empty()) change.SetText(indexes);
  return doc.Render();
}

// Text keeps the input even when parsing fails; the other members then stay empty and DialogInfo
// stays null.
TMenuOperation::TMenuOperation(const std::string& text, std::string& errorText) : Text(text) {
  errorText.clear();
  xml::TXmlDoc doc;
  const std::string parseError = doc.Parse(text);
  // A parse without an error message but also without a root counts as a failure, so the reads
  // below have an element to work on.
  if (!parseError.empty() || !doc.Root()) {
    errorText = "MenuOperation xml loading syntax error: " +
                (parseError.empty() ? std::string("No document element found") : parseError);
    return;
  }
  const xml::TXmlNode root = doc.Root();
  OperationId = root.Attr("operationId");
  Parameter = root.Attr("parameter");
  if (const xml::TXmlNode info = root.Child("DIALOGINFO")) {
    DialogInfo = std::make_unique<TDialogInfo_oper_tag>();
    DialogInfo->From = info.Attr("from");
    DialogInfo->To = info.Attr("to");
  }
}

TMenuOperationResult::TMenuOperationResult(const std::string& operationId) {
  doc_.Create("MENUOPERATIONRESULT");
  doc_.Root().SetAttr("operationId", operationId);
}

std::string XmlAnswerText(const std::string& text) {
  return text.size() < kXmlAnswerBufferSize ? text : text.substr(0, kXmlAnswerBufferSize - 1);
}

bool CopyXmlAnswer(const std::string& text, char* buffer, std::string& error) {
  error.clear();
  if (!buffer) return true;
  const std::string answer = XmlAnswerText(text);
  return pf::CopyToHostMemory(buffer, answer.c_str(), answer.size() + 1, error);
}
