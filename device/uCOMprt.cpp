#include "device/uCOMprt.h"

TCOMprt::TCOMprt(int portNumber, int baudRate, TLog* log, const std::string& portPath) : log_(log) {
  pf::TSerialSettings settings;
  settings.PortNumber = portNumber;
  settings.BaudRate = baudRate;
  settings.PortPath = portPath;
  port_ = pf::CreateSerialPort(settings, *this);
  operation_ = "Create";
  if (Open()) lastError_.clear();
}

TCOMprt::~TCOMprt() {
  // Closed here while operation_ is still alive for Trace: it is declared after port_, so it is
  // destroyed before port_.
  if (port_) port_->Close();
}

const std::string& TCOMprt::PortName() const { return port_->Name(); }
bool TCOMprt::IsOpen() const { return port_->IsOpen(); }

bool TCOMprt::TraceEnabled() const { return log_ && log_->Level() > 5; }

void TCOMprt::Trace(const std::string& text) {
  if (TraceEnabled()) log_->Log(llOsFunction, "TCOMprt." + operation_ + "(" + port_->Name() + "): " + text);
}

void TCOMprt::LineErrors(const std::string& maskText) {
  if (log_) log_->Log(llWarning, "ClearCommError = " + maskText);
}

bool TCOMprt::Fail() {
  lastError_ = "TCOMprt." + operation_ + "(" + port_->Name() + ")-> " + port_->ErrorDetail();
  if (log_) log_->Log(llWarning, lastError_);
  operation_.clear();
  return false;
}

bool TCOMprt::Open() {
  if (port_->IsOpen()) {
    lastError_.clear();
    return true;
  }
  const std::string outer = operation_;
  operation_ = "fOpen";
  const bool opened = port_->Open();
  // Some steps may fail with the port left open (Windows); it counts as open.
  if (!opened) return Fail();
  lastError_.clear();
  operation_ = outer;
  if (wasOpen_) ++reopenings_;
  wasOpen_ = true;
  return true;
}

// The system closes the port only when its device went away.
bool TCOMprt::Vanished() const { return wasOpen_ && !port_->IsOpen(); }

bool TCOMprt::Reopen() { return Open(); }

// On failure Open has already filled lastError_ and logged it, so callers just return false
// without calling Fail.
bool TCOMprt::EnsureOpen() { return port_->IsOpen() || Open(); }

bool TCOMprt::Clear() {
  operation_ = "Clear";
  if (!EnsureOpen()) return false;
  if (!port_->Purge()) return Fail();
  lastError_.clear();
  return true;
}

bool TCOMprt::Recv(uint8_t* buffer, int count, int totalMs, int& readCount, int intervalMs) {
  operation_ = "Recv";
  readCount = 0;
  if (!EnsureOpen()) return false;
  if (count <= 0) {
    lastError_.clear();
    return true;
  }
  int got = 0;
  if (!port_->Read(buffer, count, totalMs, intervalMs, got)) {
    readCount += got;
    return Fail();
  }
  readCount += got;
  lastError_.clear();
  return true;
}

bool TCOMprt::RecvByte(uint8_t& byte, int timeoutMs) {
  operation_ = "RecvByte";
  int got = 0;
  if (!Recv(&byte, 1, timeoutMs, got, -1)) return false;
  if (got == 0) {
    // Recv succeeds with no bytes when the time runs out. Here that is a failure, with this exact
    // text and no log entry.
    lastError_ = "Timeout";
    return false;
  }
  lastError_.clear();
  return true;
}

bool TCOMprt::Send(std::string_view bytes, int timeoutMs) {
  operation_ = "Send";
  if (!EnsureOpen()) return false;
  if (bytes.empty()) {
    lastError_.clear();
    return true;
  }
  int written = 0;
  if (!port_->Write(bytes, timeoutMs < 0 ? 0 : timeoutMs, written)) return Fail();
  lastError_.clear();
  return true;
}
