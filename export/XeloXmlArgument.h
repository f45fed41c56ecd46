#pragma once
// XML arguments of the exported functions: the XML text itself or the name of
// a file that holds it.
#include <string>

// The argument's XML text: when a file of that name exists, its lines each
// followed by CR LF; otherwise the argument as given. Null reads as "".
std::string LoadXmlArgument(const char* argument);
