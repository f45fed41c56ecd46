#pragma once
// The rig of the host-document tests: a document loaded from text with its
// loader's error kept beside it, and the message a reader raises.
#include <functional>
#include <string>

#include "fpCommon/document/uXMLcommon.h"
#include "support/ErrorOf.h"

namespace support {

// A host document (TFiscalDocument, TUnfiscal, TProgramFR, ...) loaded from
// `xml`; Error is the loader's message, empty when it loaded.
template <class TDocument>
struct TLoaded {
  std::string Error;
  TDocument Doc;
  explicit TLoaded(const std::string& xml) : Doc(xml.c_str(), Error) {}
  const auto& Root() const { return *Doc.Root(); }
  // Child `i` of the root as the element class `T`.
  template <class T>
  const T& At(size_t i) const {
    return static_cast<const T&>(Root().Children()[i]);
  }
};

// The message of the EXmlTagError `f` raises, or "no error".
inline std::string ErrorOf(const std::function<void()>& f) { return ErrorOf<EXmlTagError>(f); }

}  // namespace support
