/*
 * Parses the programming document into doc_ and wraps its root in an element tree.
 */
#include "fpCommon/document/ufpProgramFR.h"

TProgramFR::TProgramFR(const char* xmlText, std::string& error) {
  const TXmlLoadStep step = LoadHostXml(xmlText, "ProgramFR", doc_, error, &unprintable_);
  // Any other step leaves root_ null.
  if (step == TXmlLoadStep::Ok || step == TXmlLoadStep::WrongRoot)
    root_ = std::make_unique<TProgramFR_Tag>(doc_.Root(), nullptr);
}

TProgramFR::~TProgramFR() = default;
