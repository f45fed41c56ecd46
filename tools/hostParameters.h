#pragma once
// The driver parameters text the host hands XeloInit: settings from the
// command line added to what the user gave, and values read back from it.
#include <string>
#include <utility>
#include <vector>

namespace host {

using TSettings = std::vector<std::pair<std::string, std::string>>;

// The parameters a run starts with when the user gives none.
extern const char kEmptyParameters[];

// Adds settings to a parameters text so that they win over what it has: in
// the "DriverParameters" form the first matching Parameter counts, in the
// element form the last one. The text comes back unchanged when it has
// neither form's element.
std::string AddParameters(const std::string& text, const TSettings& values);

// The value of a parameter in either form, or empty; enough to find the log.
std::string ParameterValue(const std::string& text, const std::string& name);

}  // namespace host
