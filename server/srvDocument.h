// Checks on a host document before it is stored: the driver takes either XML
// text or a file name, and a client must never be able to name a file.
#pragma once

#include <string>

namespace srv {

// Empty when the text is a well-formed XML document; otherwise why not.
std::string XmlProblem(const std::string& text);

// Empty when the document's root element is the one its task kind takes
// (FiscalDocument for fiscal, Unfiscal for unfiscal and display, ProgramFR
// for program; a menu operation takes any); otherwise why not.
std::string RootProblem(const std::string& text, const std::string& kind);

// A fiscal document whose type closes a receipt (sale, return, correction):
// the register's last closed document number moves when it is stored.
bool ReceiptLike(const std::string& text);

// A client-chosen task id in the 8-4-4-4-12 hexadecimal form; returns it in
// lower case, or empty when it is not one.
std::string NormalUuid(const std::string& id);

}  // namespace srv
