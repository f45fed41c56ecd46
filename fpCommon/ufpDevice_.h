#pragma once
// One driver instance: owns its parameters, log, callbacks, result object and
// protocol object, and turns every exported call into work on the register.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "export/Xelo.h"
#include "fpCommon/ufpResult_.h"

class TLog;

class TXelodevice {
 public:
  // Builds and starts the instance; never raises. The outcome is in Result().
  TXelodevice(int32_t number, const std::string& xmlParams, XeloInterfaceCallback interfaceCallback,
              XeloPropCallback propCallback, char* xmlReturn);
  virtual ~TXelodevice();
  TXelodevice(const TXelodevice&) = delete;
  TXelodevice& operator=(const TXelodevice&) = delete;

  int32_t Number() const { return number_; }
  TXeloresult& Result() { return result_; }
  // The instance's log; null only when even the fallback log failed.
  TLog* Log() { return log_.get(); }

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

  // Class operations of the protocol family.
  static int32_t MaxProtocolSupported();
  static int32_t MinProtocolVersion();

 private:
  int32_t number_;
  std::unique_ptr<TLog> log_;
  TXeloresult result_;
  std::mutex lock_;
};
