// Checks on a host document before it is stored: the driver takes either XML
// text or a file name, and a client must never be able to name a file.
#pragma once

#include <string>

#include "srvOutcome.h"
#include "srvTaskTypes.h"

namespace srv {

// Empty when the text is a well-formed XML document whose root element is
// the one its task kind takes (FiscalDocument for fiscal, Unfiscal for
// unfiscal and display, ProgramFR for program; a menu operation takes any);
// otherwise why not. With no problem, plan is the document's (PlanOf), from
// the same reading.
std::string DocumentProblem(const std::string& text, TTaskKind kind, TDocPlan& plan);

// How a task's outcome is judged: the class of its document (and a cash
// document's amount) from the task's kind and the document.
TDocPlan PlanOf(TTaskKind kind, const std::string& document);

// The document as the driver is to read it: a JSON text is Unicode whatever
// its XML declaration says, so a declared encoding other than UTF-8 (a POS
// that read its windows-1251 file into JSON keeps encoding="windows-1251")
// is replaced by UTF-8; the driver would otherwise decode the UTF-8 bytes
// as that code page. Everything else is left as it is.
std::string Utf8Declared(const std::string& text);

// The verdict of a marking check: the CheckMarkingInfo element of the
// driver's FiscalDocumentReturn answer.
struct TMarkingVerdict {
  bool Found = false;    // the answer holds a CheckMarkingInfo element
  std::string Result;    // "0" valid, "1" not valid, "2" check failed, "3" check not passed
  std::string Message;   // the verdict's text
  std::string MarkSign;  // "0", "1" or "2"
};
TMarkingVerdict MarkingVerdict(const std::string& answer);

// A fiscal document of type CheckMarking (its answer is the verdict).
bool MarkingCheck(const std::string& text);

// The key of the configuration's default deadline for a task: its kind, and
// for a fiscal task "receipt", "report" or "fiscal" (cash in and out, marking
// checks) by its document's type.
std::string DeadlineKind(TTaskKind kind, const std::string& text);

// A client-chosen task id in the 8-4-4-4-12 hexadecimal form; returns it in
// lower case, or empty when it is not one.
std::string NormalUuid(const std::string& id);

}  // namespace srv
