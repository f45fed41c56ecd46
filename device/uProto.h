#pragma once
// The fiscal protocol of the Pirit / Viki Print registers. One object per
// driver instance: it owns the packet link, learns at start-up what kind of
// register it talks to, and expresses every operation as register commands.
//
// The operations live in files of their own, one per area:
//   uProto.cpp          creation, class answers, options, Started
//   uProtoIdentify.cpp  identification at start-up (model, FFD, SNO, firmware)
//   uProtoStatus.cpp    GetStatus
//   uProtoOfd.cpp       OFD queue query and the unsent-document check
// Receipts, reports, non-fiscal printing and marking add their overrides
// below and their bodies in files of their own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/uLowLvl.h"
#include "fpCommon/ufpBaseProto_.h"
#include "fpCommon/ufpStatusTypes.h"

class TProto : public TBaseProto {
 public:
  // Opens the port and identifies the register. `result` is Ok when a
  // register answered, else 200 "Неправильный номер СОМ-порта или
  // устройство не найдено" (the object stays, without a usable register).
  TProto(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks);
  ~TProto() override;

  // --- class answers ---
  static int32_t MinProtocolVersion() { return 32; }

  // --- start-up answer ---
  void GetDriverOptions(TDriverOptions& options) override;

  // --- operations ---
  // OFD check with the warning forced and shown here; always Ok.
  bool Started(TXeloresult& result) override;
  // Queries only what the status model asks for.
  bool GetStatus(TfpStatus& status, TXeloresult& result) override;
  // Receipts, reports, cash, drawer, programming, non-fiscal printing and
  // marking: overrides are added here as they are built.

  // --- OFD unsent documents ---
  // Documents not yet sent and the date of the oldest (only when count != 0).
  bool GetOFDQueue(TXeloresult& result, int64_t& count, TfpDateTime& oldest);
  // The blocking error dialog and the one-time warning (force arms it).
  bool CheckOFDQueue(bool force, bool showHere, TXeloresult& result);

  // --- what the register is (set at start-up, read by every operation) ---
  std::unique_ptr<TLowLvl> Link;
  std::string DefCustomerEmailPhone;
  bool OFDWarningArmed = false;
  uint8_t ModelIndex = 0;       // row of the model table; 0 = "Пирит 2Ф"
  int32_t SubLineWidth = 41;    // price lines printed for item children
  uint64_t RegisteredSNO = 0;   // bit n = taxation system n
  bool Ffd11 = false;           // FN works in FFD 1.1 or later
  bool Ffd12 = false;           // FN works in FFD 1.2
  bool SpecialModes = false;    // marking codes may skip the online check (ОПТ, ОБЩЕПИТ, АВТОМАТ)
  bool Vat5and7 = false;
  bool Vat22 = false;
  bool Vat20Remap = true;       // VAT indexes 0 and 4 go out as 100 and 101

  // Link time-outs for every protocol object created afterwards (tests
  // shrink them); nullopt restores the link's defaults.
  static void SetLinkTimeoutsOverride(const std::optional<TLinkTimeouts>& timeouts);

  // Model table: code reported by GetKKTinfo 21 for each row.
  static int ModelCode(int row);
  static const char* ModelName(int row);

 protected:
  // BeginCommand plus the sub-request field of the command's table.
  TLowLvl& DeviceInfo(int number);
  TLowLvl& FNInfo(int number);
  TLowLvl& ShiftData(int number);
  TLowLvl& ReceiptData(int number);

 private:
  // Identification steps of the constructor.
  void Identify(TXeloresult& result);
  void ReadFfdVersion();
  void ReadRegisteredSno();
  void ReadModel();
  std::string ReadFirmwareId();
  void CheckSpecialModes(const std::string& firmwareId);
  bool RegistrationNamesSpecialModes();
  void CheckVatSupport(const std::string& firmwareId);
};
