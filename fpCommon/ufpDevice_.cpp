// Interim device object: every operation answers "not supported yet" until
// the start-up and operation code lands.
#include "fpCommon/ufpDevice_.h"

#include "common/uCommon.h"
#include "common/uLog.h"

// The XML parameters and both callbacks are ignored; construction only stores the number and
// records success.
TXelodevice::TXelodevice(int32_t number, const std::string&, XeloInterfaceCallback, XeloPropCallback,
                         char* xmlReturn)
    : number_(number) {
  // The answer buffer is optional; when given, it becomes an empty string, so the caller does not
  // read stale bytes.
  if (xmlReturn) xmlReturn[0] = '\0';
  result_.SetResult(0, "", "Xelo.Init");
}

TXelodevice::~TXelodevice() = default;

namespace {
// Sets code 106 under the operation's name, so OpenDrawer reads back as "LowInternalError -
// Unfilled result in Xelo.OpenDrawer()".
void NotYet(TXeloresult& r, const char* context) { r.SetResult(xrLowInternalError, "Unfilled result", context); }
}  // namespace

void TXelodevice::CustomerDisplay(const char*, int32_t) { NotYet(result_, "Xelo.CustomerDisplay"); }
// Output arguments stay untouched here and in the operations below, so callers must check the
// result code before reading them.
void TXelodevice::GetStatus(XeloStatus*, int32_t) { NotYet(result_, "Xelo.GetStatus"); }
void TXelodevice::UnfiscalPrint(const char*, int32_t) { NotYet(result_, "Xelo.UnfiscalPrint"); }
void TXelodevice::FiscalDocument(const char*, XeloStatus*, int32_t*) { NotYet(result_, "Xelo.FiscalDocument"); }
void TXelodevice::Program(const char*) { NotYet(result_, "Xelo.Program"); }
void TXelodevice::OpenDrawer(int32_t) { NotYet(result_, "Xelo.OpenDrawer"); }
void TXelodevice::GetZReportData(void*, int32_t*) { NotYet(result_, "Xelo.GetZReportData"); }
void TXelodevice::GetOptions(uint64_t*, unsigned char*, int32_t, unsigned char*, int32_t, unsigned char*, int32_t) {
  NotYet(result_, "Xelo.GetOptions");
}
// Unlike the other operations, this one records success, replacing any earlier failure.
void TXelodevice::Started() { result_.SetResult(0, "", "Xelo.Started"); }
void TXelodevice::MenuOperation(const char*, char*) { NotYet(result_, "Xelo.MenuOperation"); }

int32_t TXelodevice::MaxProtocolSupported() { return FileVersionPart(2); }
int32_t TXelodevice::MinProtocolVersion() { return 32; }
