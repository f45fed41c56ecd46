// Checks on a host document before it is stored: the driver takes either XML
// text or a file name, and a client must never be able to name a file.
#pragma once

#include <string>

#include "srvOutcome.h"

namespace srv {

// Empty when the text is a well-formed XML document; otherwise why not.
std::string XmlProblem(const std::string& text);

// How a task's outcome is judged: the class of its document (and a cash
// document's amount) from the task's kind and the document.
TDocPlan PlanOf(const std::string& kind, const std::string& document);

// A client-chosen task id in the 8-4-4-4-12 hexadecimal form; returns it in
// lower case, or empty when it is not one.
std::string NormalUuid(const std::string& id);

}  // namespace srv
