/*
 * Carries one device object from start to shutdown and runs host calls on it through a common
 * frame. Construction goes through Create, which lets InitDevice build the result, the parameters,
 * the log and the callbacks in that order and then creates the protocol object. An operation here
 * hands its work to RunCall as a closure; RunCall locks the instance, resets the result, logs
 * entry and exit, and turns exceptions into result codes. The closures share result_, and the
 * finished result is copied to last_ and to a per-thread record, from which CallCode reads without
 * taking the operation lock.
 */
#include "fpCommon/deviceobject/ufpDevice_.h"

#include <cassert>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "common/uCommon.h"
#include "common/uCrashDump.h"
#include "common/uLoclz.h"
#include "common/uLog.h"
#include "fpCommon/parameters/ufpOptions.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "fpCommon/result/uHistory.h"
#include "fpCommon/status/ufpStatus.h"
#include "platform/pfMemory.h"

namespace {
// A step that fails says why (TXeloresult::Fail at the failure site). A false
// that leaves no code behind is a fault of the driver: debug builds stop at
// it; release builds still tell the host that the call failed.
void RequireFailureCode(TXeloresult& result) {
  // Both callers enter their steps with an Ok result, so Ok at this point means that nothing on
  // the failing path recorded a code.
  assert(!result.Ok() && "a failed step left no result code");
  if (result.Ok()) result.SetResult(xrLowInternalError, "Unfilled result");
}

// Message and dump text of the exception being handled; the crash-dump
// writer also keeps the dump with a walk of the stack.
std::string DumpCurrentException(const std::string& label, std::string& message) {
  return DumpException(nullptr, label, &message);
}

std::string LibraryFileName() { return std::filesystem::path(ModuleFileName()).filename().string(); }

// Narrows a parameter to 32 bits. A value outside the range throws instead of being cut, so
// 4294967297 is reported and does not turn into 1. In CreateLog that exception leads to the
// fallback log.
int32_t ToInt32(const TParameter& p) {
  const int64_t v = p.GetInt64(0);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw std::range_error(
        StrFormat("Parameter %s value %s is out of integer range", p.Name.c_str(), p.IntegerText.c_str()));
  return static_cast<int32_t>(v);
}

// Writes a length-prefixed short string of at most `maxChars` characters
// (only the low 8 bits of the maximum count); returns the text written.
std::string PutShortString(unsigned char* buffer, int32_t maxChars, const std::string& text) {
  // The mask keeps the count within what the one length byte can express. A maximum of 255 stays
  // 255, but 256 becomes 0 and 260 becomes 4. The buffer must have room for n + 1 bytes, so at
  // least one byte even when the maximum is 0.
  size_t n = static_cast<size_t>(maxChars & 0xFF);
  if (text.size() < n) n = text.size();
  buffer[0] = static_cast<unsigned char>(n);
  // The text starts after the length byte and gets no terminating zero; the reader has to go by
  // the length.
  std::memcpy(buffer + 1, text.data(), n);
  return text.substr(0, n);
}

}  // namespace

// Builds hours:minutes:seconds.milliseconds and then strips everything before the first digit from
// 1 to 9, keeping at least one character. So 65007 ms gives "1:05.007", 1500 ms gives "1.500", 250
// ms gives "250" and 0 gives "0". A number without a dot is therefore plain milliseconds. Negative
// input counts as 0.
std::string FormatElapsed(int64_t milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  const int64_t hours = milliseconds / 3600000;
  std::string text = StrFormat("%02" PRId64 ":%02d:%02d.%03d", hours, static_cast<int>(milliseconds / 60000 % 60),
                               static_cast<int>(milliseconds / 1000 % 60), static_cast<int>(milliseconds % 1000));
  while (text.size() >= 2 && !(text[0] >= '1' && text[0] <= '9')) text.erase(0, 1);
  return text;
}

// Converts the configured rotate size to bytes: up to 1,024 it is in
// megabytes, up to 1,048,576 in kilobytes, above that in bytes.
int64_t LogRotateSizeBytes(int64_t value) {
  // For example 100 gives 104857600 bytes, 2048 gives 2097152 and 2000000 stays as it is. The unit
  // changes at the limits, so the result is not monotonic: 1024 means 1 GB, while 1025 means
  // little more than 1 MB. Zero and negative values take the megabyte branch.
  int64_t unit = 1;
  if (value <= 1024)
    unit = 1048576;
  else if (value <= 1048576)
    unit = 1024;
  // The limits are divided instead of the value being multiplied, because signed overflow is
  // undefined in C++. With the units chosen above only a far negative value can be refused here.
  if (value > std::numeric_limits<int64_t>::max() / unit || value < std::numeric_limits<int64_t>::min() / unit)
    throw std::overflow_error(StrFormat("LogRotateSize value %" PRId64 " is too large", value));
  return value * unit;
}

namespace {
// The outcome of the last operation this thread ran, and on which instance.
struct TThreadCall {
  // Serves as an identity to compare with and is not dereferenced.
  const TXelodevice* Device = nullptr;
  int32_t Code = 0;
};
// Being per thread, the record keeps an operation of another thread from replacing the code this
// thread is about to read. It holds a single entry: after an operation on a second instance,
// CallCode on the first falls back to last_.
thread_local TThreadCall gThreadCall;
}  // namespace

TXelodevice::TXelodevice(int32_t number, const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
                         TPropCallbackProc propCallback, char* xmlReturn)
    : TXelodevice(number, xmlParams, interfaceCallback, propCallback, xmlReturn, RegisteredProtoClass()) {}

// The lock and the protocol class must be in place before Create runs, since Create already asks
// the class for its limits. A start that ends without a protocol object still leaves a usable
// instance: RunCall then answers with xrInvalidHandle and the reason of the failed start.
TXelodevice::TXelodevice(int32_t number, const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
                         TPropCallbackProc propCallback, char* xmlReturn, const TProtoClass& protoClass)
    : number_(number), lock_(std::make_unique<std::recursive_mutex>()), protoClass_(protoClass) {
  Create(xmlParams, interfaceCallback, propCallback, xmlReturn);
}

void TXelodevice::Create(const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
                         TPropCallbackProc propCallback, char* xmlReturn) {
  // LogCallEntry restarts this clock, but it is reached only once the parameters and the log
  // exist. Without a value here, an earlier failure would have no start time for its exit line.
  callStart_ = ClockNow();
  // The return buffer holds a string whatever the outcome; one the host
  // cannot let us write fails later, at the answer's copy.
  std::string answerText, clearError;
  if (xmlReturn) pf::CopyToHostMemory(xmlReturn, "", 1, clearError);
  std::string dump;
  try {
    if (InitDevice(xmlParams, interfaceCallback, propCallback)) {
      result_->SetContext("Device protocol");
      // The protocol receives references to objects this instance owns; the destructor releases
      // proto_ before any of them.
      proto_ = protoClass_.Create(*driverParams_, *result_, *log_, *callBacks_);
      // Creating the protocol reports trouble through result_, so the answer is built only while
      // that is still Ok.
      if (result_->Ok() && FillInitXMLReturn(xmlReturn, answerText)) result_->SetResult(xrOk);
    }
  } catch (...) {
    std::string message;
    dump = DumpCurrentException("Initialization exception", message);
    // The exception may have come before InitDevice made the result. A null history is acceptable
    // here, as it is for a protocol class without history capacity.
    if (!result_) result_ = std::make_unique<TXeloresult>(history_.get());
    result_->SetResult(xrInternalException, message);
  }
  // Depends on the protocol object and not on the result code: when only the answer could not be
  // delivered, proto_ exists and later operations run normally.
  if (!proto_) startFailure_ = result_->FullText();
  LogCallExit("Init", "", dump, xmlReturn ? &answerText : nullptr);
  if (log_) log_->EndInitBlock();
  PublishResult();
  gThreadCall = TThreadCall{this, result_->Code};
}

bool TXelodevice::InitDevice(const std::string& xmlParams, TInterfaceCallbackProc interfaceCallback,
                             TPropCallbackProc propCallback) {
  // A capacity of 0 or less leaves history_ null, and the result is then built without a history.
  const int32_t capacity = protoClass_.ErrorHistoryCapacity();
  if (capacity > 0) history_ = std::make_unique<TErrorsHistory>(capacity);
  result_ = std::make_unique<TXeloresult>(history_.get());
  result_->SetContext("Xelo.Init");

  std::string commonError;
  commonParams_ = std::make_unique<TParameters>(xmlParams, CommonParamSpecs(), commonError);
  // Needs result_ and commonParams_, and has to come before every use of log_ below. A failure
  // inside does not end the start: InitDevice goes on and sets the result to Ok if the remaining
  // checks pass.
  CreateLog();

  log_->Logf(llAlways, "======================== Start %s Version %s ===============================",
             FileDescription(kDefaultDriverDescription).c_str(), FileVersionText().c_str());
  LogCallEntry(&xmlParams);
  // The error of the common parameters is examined only now, so that the log, the start banner and
  // the entry line with the XML come before the refusal.
  if (result_->CheckError(xrAssertInvalidXMLInitializationParams, commonError, "CommonParams create")) return false;

  callBacks_ = std::make_unique<TCallBacks>(log_.get());
  callBacks_->SetCallBacks(interfaceCallback, propCallback);

  result_->SetContext("DriverParameters");
  std::string driverError;
  // The same XML is read a second time, now against the driver's own parameter specifications.
  driverParams_ = std::make_unique<TParameters>(xmlParams, DriverParamSpecs(), driverError);
  if (result_->CheckError(xrAssertInvalidXMLInitializationParams, driverError, "Parameters create")) return false;

  const int32_t minProtocol = protoClass_.MinProtocolVersion();
  // A minimum of 0 or less means that the protocol class makes no demand.
  if (minProtocol > 0 && driverParams_->ProtocolVersion < minProtocol) {
    return result_->Fail(xrInternalException,
                         StrFormat("The driver %s requires at least %d Protocol Version (undate Morvane or other)",
                                   LibraryFileName().c_str(), minProtocol),
                         "TXelodevice.Create");
  }

  const std::string minHost = protoClass_.MinHostVersion();
  const std::string& host = driverParams_->HostVersion;
  // An empty minimum accepts any host, even one that names no version. Once a minimum is set, a
  // host with an empty version is refused without a comparison.
  if (minHost.empty() || (!host.empty() && VersionAtLeast(host, minHost))) {
    result_->SetResult(xrOk);
    return true;
  }
  return result_->Fail(xrInternalException,
                       StrFormat("The driver \"%s\" requires at least \"%s\" Host version. Update Quorvex or other. "
                                 "Current Host version is \"%s\"",
                                 LibraryFileName().c_str(), minHost.c_str(), host.c_str()),
                       "TXelodevice.Create");
}

void TXelodevice::CreateLog() {
  std::string dump;
  try {
    // All parameters are read and converted before the log is built, so a bad value leaves log_
    // null and the fallback below takes over. If only SetLanguage throws, the configured log
    // already exists and is kept.
    const TParameters& p = *commonParams_;
    const int32_t level = ToInt32(p.Item(cpLogLevel));
    const int32_t rotateSize = ToInt32(p.Item(cpLogRotateSize));
    const int32_t rotateCount = ToInt32(p.Item(cpLogRotateCount));
    std::string folder = p.Item(cpLogsFolderPath).StringValue;
    const std::string language = p.Item(cpMsgLanguage).StringValue;
    const int64_t rotateBytes = LogRotateSizeBytes(rotateSize);
    if (folder.empty()) folder = protoClass_.DefaultLogsFolder();
    log_ = std::make_unique<TLog>(number_, folder, rotateCount, rotateBytes, level);
    Dictionary().SetLanguage(language);
  } catch (...) {
    std::string message;
    dump = DumpCurrentException("", message);
    result_->SetResult(xrInternalException, message);
  }
  // Fallback with an empty folder, a rotate count of 30 and level 3; 104857600 bytes is what
  // LogRotateSizeBytes returns for 100.
  if (!log_) log_ = std::make_unique<TLog>(number_, std::string(), 30, 104857600, 3);
  // Written once a log exists, so that the fallback log shows why it is used.
  if (!dump.empty()) log_->Log(llError, dump);
}

bool TXelodevice::FillInitXMLReturn(char* xmlReturn, std::string& answerText) {
  // Without a buffer the host wants no answer, so the protocol is not asked for its description
  // and the start counts as successful.
  if (!xmlReturn) {
    result_->SetResult(xrOk);
    return true;
  }
  result_->SetContext("XML return buffer processing");
  TDriverOptions options;
  proto_->GetDriverOptions(options);
  TXeloInitXMLReturn answer(options, FileVersionText(), FileDescription(kDefaultDriverDescription),
                            protoClass_.MaxProtocolSupported());
  proto_->FillMenu(*answer.Menu);
  // Stays false unless all three nested steps succeed. The first failing step ends the chain, and
  // the context set just before it names that step in the result.
  bool ok = false;
  result_->SetContext("Hardware");
  if (proto_->FillHardware(*answer.Hardware, *result_)) {
    result_->SetContext("DataFormat");
    if (proto_->FillDataFormat(*answer.DataFormat, *result_)) {
      result_->SetContext("ChangeFromTypeIndexes");
      ok = proto_->FillChangeFromTypeIndexes(*answer.ChangeFromTypeIndexes, *result_);
    }
  }
  if (!ok) {
    RequireFailureCode(*result_);
    return false;
  }
  const std::string xml = answer.GetXml();
  std::string error;
  if (!CopyXmlAnswer(xml, xmlReturn, error))
    return result_->Fail(xrAssertInsufficientBufferSize, CopyExceptionMessage("XeloInitXML.XmlReturn", error));
  // Set only after the copy succeeded, so the exit line does not show an answer the host did not
  // get.
  answerText = XmlAnswerText(xml);
  result_->SetResult(xrOk);
  return true;
}

// No call may still be running on the instance, because RunCall holds lock_ until it returns. The
// order of release follows the pointers handed out at the start: the protocol goes first, the
// result before the history it was built with, and the callbacks before the log they were given.
TXelodevice::~TXelodevice() {
  // Keeps a later instance at the same address from finding this one's code through CallCode on
  // this thread.
  if (gThreadCall.Device == this) gThreadCall = TThreadCall{};
  proto_.reset();
  result_.reset();
  history_.reset();
  driverParams_.reset();
  callBacks_.reset();
  commonParams_.reset();
  if (log_) log_->Log(llCall, "XeloDone() Stop driver");
  log_.reset();
  lock_.reset();
}

// --- the operation frame -------------------------------------------------------

void TXelodevice::LogCallEntry(const std::string* entryText) {
  // Taken before the level check, since the exit line needs the start time even when no entry line
  // is written.
  callStart_ = ClockNow();
  if (!log_ || !log_->Enabled(llCall)) return;
  try {
    std::string line = "call " + result_->Context;
    if (entryText) line += " " + *entryText;
    log_->Log(llCall, line);
  } catch (...) {
    // If building or writing the full line throws, a shorter line without the XML still marks the
    // call.
    log_->Log(llError, "call " + result_->Context + " (logging XML data exception)");
  }
}

// Writes the exception dump first, then the answer text, then the exit line, for example "exit
// Xelo.GetStatus[1.500](...) = ..." for a call of 1500 ms.
void TXelodevice::LogCallExit(const std::string& exitName, const std::string& exitExtra, const std::string& dump,
                              const std::string* answerText) {
  if (!log_) return;
  if (!dump.empty()) log_->Log(llError, dump);
  if (answerText) log_->Log(llCall, *answerText);
  if (!result_) {
    log_->Log(llError, "XeloResult class is not created\r\n\r\n\r\n");
    return;
  }
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ClockNow() - callStart_).count();
  log_->Logf(result_->Ok() ? llCall : llError, "exit Xelo.%s[%s](%s) = %s%s", exitName.c_str(),
             FormatElapsed(elapsed).c_str(), exitExtra.c_str(), result_->FullText().c_str(), "\r\n\r\n\r\n");
}

int32_t TXelodevice::CallCode() {
  // The thread's own record comes first, so a thread gets the code of its own last operation even
  // if another thread has since used the instance.
  if (gThreadCall.Device == this) return gThreadCall.Code;
  // lastLock_ guards only last_. Reading it does not wait for an operation that holds lock_,
  // however long the register takes.
  std::lock_guard<std::mutex> guard(lastLock_);
  return last_.Code;
}

TXeloresult TXelodevice::LastResult() {
  std::lock_guard<std::mutex> guard(lastLock_);
  return last_;
}

// Callers run it once the result is final; result_ itself is not protected by lastLock_, only the
// copy is.
void TXelodevice::PublishResult() {
  std::lock_guard<std::mutex> guard(lastLock_);
  last_.Code = result_->Code;
  last_.Message = result_->Message;
  last_.Context = result_->Context;
}

// RunCall has already counted the current call, so depth 1 is the outermost one and uses the
// protocol's own model. A nested call gets a separate model, otherwise it would overwrite the
// fields the outer call is filling. The caller owns scratch and passes the same variable from the
// step and from the exit closure, so both see one model.
TfpStatus& TXelodevice::CallStatusModel(std::unique_ptr<TfpStatus>& scratch) {
  if (callDepth_ <= 1) return proto_->Status();
  if (!scratch) scratch = std::make_unique<TfpStatus>(log_.get());
  return *scratch;
}

// The step decides the outcome: true sets the result to Ok whatever was recorded before, false
// must leave a code. The step is skipped when a buffer is missing or no protocol exists, but
// exitExtra runs in those cases too and has to check proto_ and its pointers itself.
void TXelodevice::RunCall(const TCallNames& names, const std::string* entryText, const std::function<bool()>& step,
                          const std::function<std::string()>& exitExtra, const std::string* answerText,
                          const char* missingBuffer) {
  // Recursive, so that a host callback on the same thread can call in again. A call from another
  // thread waits until the running one has ended.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  // A call from a host callback inside another call on this instance: the
  // outer call goes on afterwards with its result and start time as they were.
  struct TNesting {
    TXelodevice& Device;
    std::unique_ptr<TXeloresult> Outer;
    TClockPoint OuterStart;
    explicit TNesting(TXelodevice& d) : Device(d), OuterStart(d.callStart_) {
      // Only a nested call saves a copy; the outermost one finds depth 0 and has nothing to
      // restore.
      if (d.callDepth_ > 0) Outer = std::make_unique<TXeloresult>(*d.result_);
      ++d.callDepth_;
    }
    // Runs when RunCall returns, after the nested result has been logged and published but before
    // the lock is released, as nesting is declared after guard. CallCode therefore gives the
    // nested call's code until the outer call ends and publishes its own.
    ~TNesting() {
      --Device.callDepth_;
      if (!Outer) return;
      *Device.result_ = *Outer;
      Device.callStart_ = OuterStart;
    }
  } nesting(*this);
  // A step that fails without a code must not report the previous call's code.
  result_->SetResult(xrOk, "", names.EntryContext);
  LogCallEntry(entryText);
  std::string dump;
  try {
    // Tested before proto_, so a null pointer from the host is reported as such even on a device
    // that did not start.
    if (missingBuffer) {
      result_->SetResult(xrAssertInsufficientBufferSize, StrFormat("%s is a null pointer", missingBuffer));
    } else if (!proto_) {
      // The start failed before the protocol existed: nothing can reach the register.
      result_->SetResult(xrInvalidHandle, "Device is not started: " + startFailure_, names.EntryContext);
    } else {
      result_->SetContext(names.StepContext);
      if (step())
        result_->SetResult(xrOk);
      else
        RequireFailureCode(*result_);
    }
  } catch (...) {
    std::string message;
    dump = DumpCurrentException("", message);
    result_->SetResult(xrInternalException, message);
  }
  std::string extra;
  try {
    // Has to precede the exit line and the publishing, because closures that fill the host's
    // record are handed result_ and may still change it. An exception here leaves the extra text
    // empty and the result as it stands.
    if (exitExtra) extra = exitExtra();
  } catch (...) {
  }
  LogCallExit(names.ExitName, extra, dump, answerText);
  PublishResult();
  gThreadCall = TThreadCall{this, result_->Code};
}

// --- operations ----------------------------------------------------------------

void TXelodevice::GetStatus(XeloStatus* status, int32_t neededFields) {
  // Going through uint32_t avoids sign extension when the mask is widened: -1 becomes
  // 0x00000000ffffffff and does not set the upper 32 bits.
  const uint32_t mask = static_cast<uint32_t>(neededFields);
  // The entry line names the requested fields; a scratch model gives the
  // names without touching the instance's model outside the lock.
  TfpStatus names(nullptr);
  names.SetRequested(mask);
  int32_t size = 0, xmlBufferSize = 0;
  if (status) {
    // The host must have filled in Size. XMLBufferSize is read only if that size covers the whole
    // field; for a shorter record it is logged as 0.
    size = status->Size;
    if (size >= static_cast<int32_t>(offsetof(XeloStatus, XMLBufferSize) + sizeof(int32_t)))
      xmlBufferSize = status->XMLBufferSize;
  }
  const std::string entry = StrFormat("(%s) needs 0x%.16" PRIx64 " requested size: %d XMLBuffer[%d]",
                                      names.RequestedNames().c_str(), static_cast<uint64_t>(mask), size, xmlBufferSize);
  std::unique_ptr<TfpStatus> scratch;
  RunCall(
      {"Xelo.GetStatus", "GetStatus", "GetStatus"}, &entry,
      [&] {
        TfpStatus& model = CallStatusModel(scratch);
        model.SetRequested(mask);
        return proto_->GetStatus(model, *result_);
      },
      [&] {
        // Closing work whatever the outcome: the model goes to the host.
        if (!proto_ || !status) return StrFormat("[] internal size %d", kXeloStatusSize);
        // Returns the model the step worked on: the protocol's own at depth 1, otherwise the one
        // already held in scratch.
        TfpStatus& model = CallStatusModel(scratch);
        model.FillHostRecord(status, nullptr, *result_);
        return StrFormat("[%s] internal size %d", model.FilledText().c_str(), kXeloStatusSize);
      },
      nullptr, status ? nullptr : "Status");
}

void TXelodevice::OpenDrawer(int32_t drawer) {
  const std::string text = std::to_string(drawer);
  RunCall(
      {"Xelo.OpenDrawer", "OpenDrawer", "OpenDrawer"}, &text, [&] { return proto_->OpenDrawer(drawer, *result_); },
      [&] { return text; });
}

// On entry size holds the buffer's capacity, on return the bytes needed including the terminating
// zero. A host can ask for the size first: with 99 bytes of XML and a capacity of 50 it gets 100
// in size, xrAssertInsufficientBufferSize and an untouched buffer. A failure before the XML exists
// leaves size at 0.
void TXelodevice::GetZReportData(void* buffer, int32_t* size) {
  const char* missing = size ? nullptr : "Size";
  int32_t dummy = 0;
  // Lets the code below and the exit line dereference size; the step itself does not run, since
  // missing is set.
  if (!size) size = &dummy;
  const int32_t capacity = *size;
  *size = 0;
  RunCall(
      {"Xelo.GetZReportData", "GetZReportData", "GetZReportData"}, nullptr,
      [&] {
        std::unique_ptr<TZReportData> data;
        if (!proto_->GetZReportData(data, *result_)) return false;
        // The protocol may report success without delivering an object, which is treated as a
        // failure.
        if (!data) {
          return result_->Fail(xrLowInternalError, "ZReportData is nil, possibly not supported");
        }
        const std::string text = data->GetXml();
        if (!text.empty()) log_->Log(llCall, text);
        // The size is reported as a 32-bit signed number, so the text and its terminator together
        // must fit in one.
        if (text.size() + 1 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
          return result_->Fail(xrAssertInsufficientBufferSize);
        }
        *size = static_cast<int32_t>(text.size() + 1);
        // The needed size is already stored by now, so the host learns it from this failure.
        if (!buffer || capacity < *size) {
          return result_->Fail(xrAssertInsufficientBufferSize);
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
      },
      [&] { return StrFormat("%d -> %d", capacity, *size); }, nullptr, missing);
}

void TXelodevice::GetOptions(uint64_t* options, unsigned char* driverName, int32_t driverNameMax,
                             unsigned char* versionInfo, int32_t versionInfoMax, unsigned char* message,
                             int32_t messageMax) {
  // Names only the first missing pointer. With any of the four missing the step does not run, and
  // nothing is written to the others.
  const char* missing = !options       ? "Options"
                        : !driverName  ? "DriverName"
                        : !versionInfo ? "VersionInfo"
                        : !message     ? "Message"
                                       : nullptr;
  // Declared outside the step because the exit closure reads them too; if the step did not run,
  // the exit line shows empty texts and a zero mask.
  std::string names;
  uint64_t mask = 0;
  // The texts as the host receives them, cut to its maxima, for the exit line.
  std::string description;
  std::string version;
  std::string messageText;
  RunCall(
      {"Xelo.GetOptions", "DriverOptions", "GetOptions"}, nullptr,
      [&] {
        TDriverOptions set;
        proto_->GetDriverOptions(set);
        mask = DriverOptionMask(set);
        names = DriverOptionNames(set);
        *options = mask;
        std::string fullDescription = FileDescription(kDefaultDriverDescription);
        if (fullDescription.size() > 255) fullDescription.resize(255);
        description = PutShortString(driverName, driverNameMax, fullDescription);
        version = PutShortString(versionInfo, versionInfoMax, FileVersionText());
        // There is no message to give, so the host receives a length byte of 0.
        messageText = PutShortString(message, messageMax, "");
        return true;
      },
      [&] {
        return StrFormat("[%s]: 0x%.16" PRIx64 ", %s, %s, %s", names.c_str(), mask, description.c_str(),
                         version.c_str(), messageText.c_str());
      },
      nullptr, missing);
}

void TXelodevice::Started() {
  RunCall({"Xelo.Started", "Started", "Started"}, nullptr, [&] { return proto_->Started(*result_); });
}

void TXelodevice::MenuOperation(const char* xmlDoc, char* answer) { RunMenuOperation(xmlDoc, answer, nullptr); }

// A null answer is refused before the step, so the menu operation is not carried out. A null
// buffer behind a valid pointer is not refused here: the step runs, and the matter is left to the
// copy of the answer.
void TXelodevice::MenuOperationAt(const char* xmlDoc, char** answer) {
  if (answer)
    MenuOperation(xmlDoc, *answer);
  else
    RunMenuOperation(xmlDoc, nullptr, "Answer");
}

void TXelodevice::RunMenuOperation(const char* xmlDoc, char* answer, const char* missingBuffer) {
  const std::string text = xmlDoc ? xmlDoc : "";
  // The answer buffer holds a string even when nothing is answered; one the
  // host cannot let us write fails at the answer's copy. The exit line logs
  // what the buffer holds.
  std::string answerText, clearError;
  if (answer) pf::CopyToHostMemory(answer, "", 1, clearError);
  RunCall(
      {"Xelo.MenuOperation", "MenuOperation.Create", "MenuOperation"}, &text,
      [&] {
        std::string error;
        // Parsed inside the step, so a fault in the XML is reported under the context
        // "MenuOperation.Create" and does not reach the protocol.
        TMenuOperation operation(text, error);
        if (result_->CheckError(xrAssertInvalidXMLParams, error)) return false;
        TMenuOperationResult operationResult(operation.OperationId);
        result_->SetContext("MenuOperation");
        if (!proto_->MenuOperation(operation, operationResult, *result_)) return false;
        const std::string xml = operationResult.GetXml();
        std::string reason;
        // The operation has already been carried out at this point; a failure here means only that
        // its answer did not reach the host.
        if (!CopyXmlAnswer(xml, answer, reason))
          return result_->Fail(xrAssertInsufficientBufferSize,
                               CopyExceptionMessage("XeloMenuOperation.Answer", reason));
        answerText = XmlAnswerText(xml);
        return true;
      },
      {}, answer ? &answerText : nullptr, missingBuffer);
}

// Both ask the registered protocol class, not protoClass_, which can differ when an instance was
// built with a class of its own.
int32_t TXelodevice::MaxProtocolSupported() { return RegisteredProtoClass().MaxProtocolSupported(); }
int32_t TXelodevice::MinProtocolVersion() { return RegisteredProtoClass().MinProtocolVersion(); }
