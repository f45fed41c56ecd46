/*
 * Gives each protocol operation a default that does nothing and reports success, and keeps the one
 * class description from which device objects create their protocol. A concrete protocol registers
 * itself through SetProtoClass; RegisteredProtoClass hands out a copy, or describes TBaseProto
 * itself when nothing is registered. The registration is shared by the whole library and guarded
 * by its own lock.
 */
#include "fpCommon/deviceobject/ufpBaseProto_.h"

#include <mutex>
#include <optional>

#include "common/uCommon.h"
#include "fpCommon/status/ufpStatus.h"

// `result` is only set to Ok here and not kept; later calls bring their own. The status model gets
// the log's address.
TBaseProto::TBaseProto(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks)
    : Parameters(parameters),
      CallBacks(callBacks),
      Log(log),
      InnerResult(std::make_unique<TXeloresult>()),
      StatusModel(std::make_unique<TfpStatus>(&log)) {
  result.SetResult(xrOk);
}

// Defined here because the header only declares TfpStatus, and destroying the owned status model
// needs the full type.
TBaseProto::~TBaseProto() = default;

int32_t TBaseProto::MaxProtocolSupported() { return FileVersionPart(2); }

void TBaseProto::GetDriverOptions(TDriverOptions& options) { options.reset(); }
void TBaseProto::FillMenu(TMenu&) {}

namespace {
// Overwrites whatever code the result held, so an operation that a protocol does not override
// counts as done, not as an error.
bool Neutral(TXeloresult& result) {
  result.SetResult(xrOk);
  return true;
}
}  // namespace

bool TBaseProto::FillHardware(THardware_tag&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::FillDataFormat(TDataFormat_tag&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::FillChangeFromTypeIndexes(TChangeFromTypeIndexes_tag&, TXeloresult& result) { return Neutral(result); }
void TBaseProto::LastInstanceDone() {}

bool TBaseProto::PrintFiscalDocument(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::PrintCorrectionReceipt(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) {
  return Neutral(result);
}
bool TBaseProto::PrintReceiptCopy(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::PrintReport(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::CashInOut(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::CollectAll(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::PrintCustom(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::PrintLog(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::CheckMarking(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::GetDocumentData(TFiscalDocument_Tag&, TfpStatus&, TXeloresult& result) { return Neutral(result); }

bool TBaseProto::PrintUnfiscal(TUnfiscal_Tag&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::CustomerDisplay(TUnfiscal_Tag&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::OpenDrawer(int32_t, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::Programming(TProgramFR_Tag&, TXeloresult& result) { return Neutral(result); }
bool TBaseProto::Started(TXeloresult& result) { return Neutral(result); }
bool TBaseProto::MenuOperation(TMenuOperation&, TMenuOperationResult&, TXeloresult& result) { return Neutral(result); }
// Drops any data the caller passed in: the result is Ok here too, so only the null pointer tells
// that there is no data.
bool TBaseProto::GetZReportData(std::unique_ptr<TZReportData>& data, TXeloresult& result) {
  data.reset();
  return Neutral(result);
}
bool TBaseProto::GetStatus(TfpStatus&, TXeloresult& result) { return Neutral(result); }

namespace {
// Both objects have constexpr constructors and are ready before any dynamic initialization, so a
// static initializer in another source file can already register a class.
std::mutex gProtoClassLock;
std::optional<TProtoClass> gProtoClass;
}  // namespace

void SetProtoClass(const TProtoClass& protoClass) {
  std::lock_guard<std::mutex> g(gProtoClassLock);
  gProtoClass = protoClass;
}

void ResetProtoClass() {
  std::lock_guard<std::mutex> g(gProtoClassLock);
  gProtoClass.reset();
}

// Returned by value, so a later SetProtoClass or ResetProtoClass does not change a description
// already handed out.
TProtoClass RegisteredProtoClass() {
  std::lock_guard<std::mutex> g(gProtoClassLock);
  if (gProtoClass) return *gProtoClass;
  return ProtoClassOf<TBaseProto>("TBaseProto");
}
