#pragma once
// Driver options, the start-up answer "XeloInitXMLReturn" and the menu
// operation documents.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Xelo.h"
#include "common/uXml.h"

// Options the protocol supports: bit n is option n (only 0..53 have names).
using TDriverOptions = std::bitset<56>;

inline constexpr int kDriverOptionCount = XeloOptionCount;
// Name of option n (0..53), or "" outside the table.
const char* DriverOptionName(int n);
// The host's 64-bit option mask: bit n for every named option n in the set.
uint64_t DriverOptionMask(const TDriverOptions& options);
// Names of the named options in the set, in number order, joined by ", ".
std::string DriverOptionNames(const TDriverOptions& options);

// One entry of the service menu; renders itself under the "MENU" element.
class TMenuItem_tag {
 public:
  virtual ~TMenuItem_tag() = default;
  virtual void Render(xml::TXmlNode menu) const = 0;
};

class TMenu {
 public:
  std::vector<std::unique_ptr<TMenuItem_tag>> Items;
};

class TFiscal_tag {
 public:
  std::string EndDate;  // written only when not empty
};

class THardware_tag {
 public:
  TFiscal_tag Fiscal;
};

class TRounding_tag {
 public:
  int64_t Multiplier = 1;  // hundredths: 1 means 0.01
};

class TDataFormat_tag {
 public:
  TRounding_tag Rounding;
};

class TChangeFromTypeIndexes_tag {
 public:
  std::vector<int32_t> Items;
};

// What the driver tells the host about itself at start-up.
class TXeloInitXMLReturn {
 public:
  TXeloInitXMLReturn(const TDriverOptions& options, const std::string& versionInfo, const std::string& driverName,
                     int32_t maxProtocolSupported);

  // The "XeloInitXMLReturn" document as text.
  std::string GetXml() const;

  int32_t MaxProtocolSupported;
  std::string VersionInfo;
  std::string DriverName;
  TDriverOptions Options;
  std::unique_ptr<TMenu> Menu;
  std::unique_ptr<THardware_tag> Hardware;
  std::unique_ptr<TDataFormat_tag> DataFormat;
  std::unique_ptr<TChangeFromTypeIndexes_tag> ChangeFromTypeIndexes;
};

class TDialogInfo_oper_tag {
 public:
  std::string From;
  std::string To;
};

// A parsed MenuOperation document.
class TMenuOperation {
 public:
  // errorText is empty on success.
  TMenuOperation(const std::string& text, std::string& errorText);

  std::string OperationId;
  std::string Parameter;
  std::unique_ptr<TDialogInfo_oper_tag> DialogInfo;  // null when the document has none
  std::string Text;
};

// The answer to a menu operation; the protocol may add to its root.
class TMenuOperationResult {
 public:
  explicit TMenuOperationResult(const std::string& operationId);

  // The root element "MENUOPERATIONRESULT".
  xml::TXmlNode Root() const { return doc_.Root(); }
  std::string OperationId() const { return Root().Attr("operationId"); }
  // The "MENUOPERATIONRESULT" document as text.
  std::string GetXml() const { return doc_.Render(); }

 private:
  xml::TXmlDoc doc_;
};

// Largest answer the host's XML buffers take, including the closing NUL.
inline constexpr size_t kXmlAnswerBufferSize = XeloXmlAnswerSize;
// The answer as a host buffer of kXmlAnswerBufferSize bytes holds it: the
// text cut so that it and its NUL fit.
std::string XmlAnswerText(const std::string& text);
// Copies the answer (cut as XmlAnswerText) and a NUL into a host buffer;
// nothing for a null buffer. False when the host's memory cannot be
// written, with the system's reason in `error`.
bool CopyXmlAnswer(const std::string& text, char* buffer, std::string& error);
