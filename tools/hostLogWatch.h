#pragma once
// Reads what the driver wrote to its log during one call, to show which
// status fields it had to fill with their default values.
#include <cstdint>
#include <set>
#include <string>

namespace host {

class TLogWatch {
 public:
  // folder: the LogsFolderPath given to the driver, or empty for the
  // library's own folder; library: the driver's path; instance: its number.
  void Setup(const std::string& folder, const std::string& library, int32_t instance);
  // Remembers where the log ends now.
  void Begin();
  // The log text written since Begin, waiting briefly for the line that
  // ends the call ("exit Xelo.<operation>") since the log is written behind.
  std::string End(const std::string& operation);
  // The newest log file of the instance, or empty.
  std::string CurrentFile() const;
  // Where the log went, for the user, once the instance has started: the
  // file, beside the library when the logs folder could not be made, or why
  // there is none.
  std::string Where() const;

 private:
  // The folder the driver writes into (with a trailing '/'): the logs folder
  // when it exists (the driver makes it at the start), else the library's.
  std::string LogDir() const;

  std::string Folder_;      // as given, or empty
  std::string LibraryDir_;  // with a trailing '/'
  std::string Stem_;        // <module>_<instance>_
  std::string File_;
  int64_t Offset_ = 0;
};

// Model field names from "Status.<name> set default value" lines.
std::set<std::string> DefaultedFields(const std::string& logText);

}  // namespace host
