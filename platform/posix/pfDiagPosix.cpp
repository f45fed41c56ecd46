#include <syslog.h>

#include <cstdio>
#include <mutex>

#include "platform/pfDiag.h"

namespace pf {
namespace {
std::mutex gStderrLock;

void ToStderr(const std::string& text) {
  std::lock_guard<std::mutex> g(gStderrLock);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}
}  // namespace

void DebugOutput(const std::string& text) { ToStderr(text); }

void ErrorMessageBox(const std::string& caption, const std::string& text) {
  ToStderr(caption + ": " + text);
  syslog(LOG_USER | LOG_ERR, "%s: %s", caption.c_str(), text.c_str());
}

void ErrorBoxAndDebugOutput(const std::string& caption, const std::string& text) { ErrorMessageBox(caption, text); }

void ReportErrorEvent(const std::string& source, const std::string& text) {
  // The ident pointer must stay valid while the log is open, so the call
  // opens and closes it around the one message.
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  openlog(source.c_str(), LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

}  // namespace pf
