#pragma once
// The fiscal protocol as the device object sees it: every operation with a
// neutral default, so a printer family overrides only what it can do. The
// device object creates the protocol through a registered class description
// (TProtoClass), because the concrete protocol lives in a layer above it.
#include <cstdint>
#include <memory>
#include <string>

#include "fpCommon/parameters/ufpOptions.h"
#include "fpCommon/result/ufpResult_.h"

class TParameters;
class TLog;
class TCallBacks;
class TfpStatus;
class TFiscalDocument_Tag;
class TUnfiscal_Tag;
class TProgramFR_Tag;

// Z-report data a protocol may hand back; rendered as XML for the host.
class TZReportData {
 public:
  virtual ~TZReportData() = default;
  virtual std::string GetXml() const = 0;
};

class TBaseProto {
 public:
  // Sets the result to Ok and keeps the three borrowed references.
  TBaseProto(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks);
  virtual ~TBaseProto();
  TBaseProto(const TBaseProto&) = delete;
  TBaseProto& operator=(const TBaseProto&) = delete;

  // --- class answers (asked before an instance exists) ---
  // Minor number of the library's file version.
  static int32_t MaxProtocolSupported();
  // Lowest host protocol version accepted; 0 = any.
  static int32_t MinProtocolVersion() { return 0; }
  // Errors kept in the instance's history; 0 = no history.
  static int32_t ErrorHistoryCapacity() { return 0; }
  // Log folder when the settings give none; empty = the log's own default.
  static std::string DefaultLogsFolder() { return std::string(); }
  // Lowest host version accepted; empty = any.
  static std::string MinHostVersion() { return std::string(); }

  // --- start-up answer ---
  virtual void GetDriverOptions(TDriverOptions& options);
  virtual void FillMenu(TMenu& menu);
  virtual bool FillHardware(THardware_tag& hardware, TXeloresult& result);
  virtual bool FillDataFormat(TDataFormat_tag& dataFormat, TXeloresult& result);
  virtual bool FillChangeFromTypeIndexes(TChangeFromTypeIndexes_tag& indexes, TXeloresult& result);
  // Called when the last instance of the library is released.
  virtual void LastInstanceDone();

  // --- fiscal documents ---
  virtual bool PrintFiscalDocument(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool PrintCorrectionReceipt(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool PrintReceiptCopy(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool PrintReport(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool CashInOut(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool CollectAll(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool PrintCustom(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool PrintLog(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool CheckMarking(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);
  virtual bool GetDocumentData(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result);

  // --- other operations ---
  virtual bool PrintUnfiscal(TUnfiscal_Tag& doc, TXeloresult& result);
  virtual bool CustomerDisplay(TUnfiscal_Tag& doc, TXeloresult& result);
  virtual bool OpenDrawer(int32_t drawer, TXeloresult& result);
  virtual bool Programming(TProgramFR_Tag& doc, TXeloresult& result);
  virtual bool Started(TXeloresult& result);
  virtual bool MenuOperation(TMenuOperation& operation, TMenuOperationResult& operationResult, TXeloresult& result);
  // `data` stays null when the protocol has no Z-report data.
  virtual bool GetZReportData(std::unique_ptr<TZReportData>& data, TXeloresult& result);
  virtual bool GetStatus(TfpStatus& status, TXeloresult& result);

  // The instance's status model: filled by the operations, copied into the
  // host's record by the device object.
  TfpStatus& Status() { return *StatusModel; }

 protected:
  TParameters& Parameters;  // borrowed
  TCallBacks& CallBacks;    // borrowed
  TLog& Log;                // borrowed
  // Outcome of secondary commands whose failure must not replace the caller's.
  std::unique_ptr<TXeloresult> InnerResult;
  std::unique_ptr<TfpStatus> StatusModel;  // owned; freed before InnerResult
};

// A protocol class as the device object needs it: the class answers and
// a way to create an instance. export/ registers the concrete one.
struct TProtoClass {
  const char* Name;
  int32_t (*MaxProtocolSupported)();
  int32_t (*MinProtocolVersion)();
  int32_t (*ErrorHistoryCapacity)();
  std::string (*DefaultLogsFolder)();
  std::string (*MinHostVersion)();
  std::unique_ptr<TBaseProto> (*Create)(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks);
};

// The class description of a protocol type T (T derives from TBaseProto and
// hides the static class answers it changes).
template <class T>
TProtoClass ProtoClassOf(const char* name) {
  return TProtoClass{
      name,
      &T::MaxProtocolSupported,
      &T::MinProtocolVersion,
      &T::ErrorHistoryCapacity,
      &T::DefaultLogsFolder,
      &T::MinHostVersion,
      [](TParameters& p, TXeloresult& r, TLog& l, TCallBacks& c) -> std::unique_ptr<TBaseProto> {
        return std::make_unique<T>(p, r, l, c);
      },
  };
}

// Registers the protocol class new device objects use (at library load,
// before any instance starts).
void SetProtoClass(const TProtoClass& protoClass);
// Drops the registration; TBaseProto stands in again.
void ResetProtoClass();
// The registered class, or TBaseProto's when none is registered.
TProtoClass RegisteredProtoClass();
