#pragma once
// One driver instance: owns its parameters, log, callbacks, result object and
// protocol object, and turns every exported call into work on the register.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/uCallbacks.h"
#include "common/uClock.h"
#include "fpCommon/deviceobject/ufpBaseProto_.h"
#include "fpCommon/result/ufpResult_.h"

class TLog;
class TParameters;
class TErrorsHistory;
class TfpStatus;
struct XeloStatus;

// Default driver description when the module carries none.
inline constexpr const char* kDefaultDriverDescription = "Xelo driver for Viki Print fiscal printer";

// Elapsed time of a call as the exit line shows it: h:mm:ss.zzz without
// leading zeros and separators (45 ms -> "45", 2.5 s -> "2.500").
std::string FormatElapsed(int64_t milliseconds);
// The configured log rotate size in bytes (megabytes up to 1,024, kilobytes
// up to 1,048,576, bytes above); throws on overflow.
int64_t LogRotateSizeBytes(int64_t value);

class TXelodevice {
 public:
  // Builds and starts the instance with the registered protocol class; never
  // raises. The outcome is in Result().
  TXelodevice(int32_t number, const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
              TPropCallbackProc propCallback, char* xmlReturn);
  // The same with an explicit protocol class.
  TXelodevice(int32_t number, const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
              TPropCallbackProc propCallback, char* xmlReturn, const TProtoClass& protoClass);
  virtual ~TXelodevice();
  TXelodevice(const TXelodevice&) = delete;
  TXelodevice& operator=(const TXelodevice&) = delete;

  int32_t Number() const { return number_; }
  TXeloresult& Result() { return *result_; }
  // The code the calling thread's last operation on this instance left. When
  // two threads share an instance, Result() may already hold the other
  // thread's outcome.
  int32_t CallCode();
  // Code and message of the last call that ended on the instance. Never
  // waits for a call in progress: the copy is kept under a lock of its own.
  TXeloresult LastResult();
  // Makes the result object's present state what LastResult() gives; every
  // call does it as it ends.
  void PublishResult();
  // The instance's log; null only when even the fallback log failed.
  TLog* Log() { return log_.get(); }
  // Null when the start failed before the protocol object was made.
  TBaseProto* Proto() { return proto_.get(); }
  const TParameters* CommonParams() const { return commonParams_.get(); }
  const TParameters* DriverParams() const { return driverParams_.get(); }
  TCallBacks* CallBacks() { return callBacks_.get(); }
  TErrorsHistory* History() { return history_.get(); }

  // One operation per exported function; each leaves its outcome in Result().
  virtual void CustomerDisplay(const char* xmlDoc, int32_t flags);
  virtual void GetStatus(XeloStatus* status, int32_t neededFields);
  virtual void UnfiscalPrint(const char* xmlDoc, int32_t flags);
  virtual void FiscalDocument(const char* xmlDoc, XeloStatus* status, int32_t* filledFields);
  virtual void Program(const char* xmlDoc);
  virtual void OpenDrawer(int32_t drawer);
  virtual void GetZReportData(void* buffer, int32_t* size);
  virtual void GetOptions(uint64_t* options, unsigned char* driverName, int32_t driverNameMax,
                          unsigned char* versionInfo, int32_t versionInfoMax, unsigned char* message,
                          int32_t messageMax);
  virtual void Started();
  virtual void MenuOperation(const char* xmlDoc, char* answer);
  // MenuOperation with the answer buffer read through the host's pointer
  // variable; a null variable fails the call with 304.
  void MenuOperationAt(const char* xmlDoc, char** answer);

  // Class operations of the registered protocol class.
  static int32_t MaxProtocolSupported();
  static int32_t MinProtocolVersion();

 protected:
  // Names under which an operation logs and reports.
  struct TCallNames {
    const char* EntryContext;  // "Xelo.OpenDrawer"
    const char* StepContext;   // "OpenDrawer"
    const char* ExitName;      // "OpenDrawer"
  };
  // The frame of every operation: lock, entry line, guarded step (false =
  // failure, which must have set a code: a debug build stops where one did
  // not, a release build reports "Unfilled result"), exit line with the extra
  // text `exitExtra` computes and, for a call with an answer buffer, the text
  // `answerText` points to (what the buffer holds, never read back from the
  // host's memory). An instance
  // without a protocol object refuses the step.
  // `missingBuffer` names a host buffer the call needs and did not get: the
  // call then fails with 304 before anything else.
  void RunCall(const TCallNames& names, const std::string* entryText, const std::function<bool()>& step,
               const std::function<std::string()>& exitExtra = {}, const std::string* answerText = nullptr,
               const char* missingBuffer = nullptr);
  // The status model of the running call: the protocol's own, or for a call
  // made from a host callback inside another call on this instance a scratch
  // model in `scratch`, so that the outer call's marks stay as they were.
  TfpStatus& CallStatusModel(std::unique_ptr<TfpStatus>& scratch);
  void LogCallEntry(const std::string* entryText);
  void LogCallExit(const std::string& exitName, const std::string& exitExtra, const std::string& dump,
                   const std::string* answerText);

 private:
  void Create(const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback, TPropCallbackProc propCallback,
              char* xmlReturn);
  bool InitDevice(const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
                  TPropCallbackProc propCallback);
  void CreateLog();
  void RunMenuOperation(const char* xmlDoc, char* answer, const char* missingBuffer);
  bool FillInitXMLReturn(char* xmlReturn, std::string& answerText);

  int32_t number_;
  std::unique_ptr<TParameters> commonParams_;
  std::unique_ptr<TParameters> driverParams_;
  std::unique_ptr<TCallBacks> callBacks_;
  std::unique_ptr<TLog> log_;
  std::unique_ptr<TXeloresult> result_;
  std::unique_ptr<TBaseProto> proto_;
  // Held by every operation for its whole run. A host callback inside an
  // operation runs on the caller's thread and may enter the instance again.
  std::unique_ptr<std::recursive_mutex> lock_;
  int callDepth_ = 0;  // operations of the lock's holder in progress (nested from callbacks)
  // The published outcome of the last call, and its own short lock.
  std::mutex lastLock_;
  TXeloresult last_;
  std::unique_ptr<TErrorsHistory> history_;
  TClockPoint callStart_{};
  TProtoClass protoClass_;
  std::string startFailure_;  // full text of a start that left no protocol object
};
