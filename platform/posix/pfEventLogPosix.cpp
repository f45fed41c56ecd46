#include <syslog.h>
#include <unistd.h>

#include <mutex>

#include "platform/pfEventLog.h"

namespace pf {

void ReportErrorEvent(const std::string& source, const std::string& text) {
  // openlog keeps the pointer, so the identity must outlive the library's use.
  static std::string ident;
  static std::once_flag once;
  std::call_once(once, [&] {
    ident = source;
    openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
  });
  syslog(LOG_ERR, "%s", text.c_str());
}

void DebuggerOutput(const std::string& text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace pf
