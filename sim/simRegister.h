// The register proper: executes one decoded command against the state and
// prints on the tape. Knows nothing of frames, faults or threads; the caller
// holds the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/simState.h"

namespace sim {

// Outcome of one command.
struct TReply {
  uint8_t Error = 0;                // device error code, 0 = success
  int Extended = 0;                 // extended code for 0x01 / 0x03
  std::vector<std::string> Fields;  // answer fields, code page 866
};

// Request fields with the register's parsing rules.
class TArgs {
 public:
  explicit TArgs(const std::vector<std::string>& fields) : Fields(fields) {}
  size_t Count() const { return Fields.size(); }
  const std::string& Raw(size_t n) const;  // field n (from 1) as received, empty when missing
  std::string Text(size_t n) const;        // field n in UTF-8
  bool Has(size_t n) const { return n >= 1 && n <= Fields.size(); }
  bool Int(size_t n, int64_t& value) const;     // decimal integer
  bool Amount(size_t n, int64_t& value) const;  // fixed point with up to 2 decimals

 private:
  const std::vector<std::string>& Fields;
};

class TRegister {
 public:
  using TPrinter = std::function<void(const std::string&)>;
  TRegister(TRegisterState& state, TPrinter print, bool extendedErrorText);
  TReply Execute(uint8_t command, const std::vector<std::string>& fields);  // one command
  void PowerCycle();                                                        // power came back: the FN kept its state
  time_t Now() const;                                                       // register clock

  // Command handlers, one per command (see the table in simRegister.cpp).
  TReply StatusFlags(const TArgs& a);
  TReply ShiftData(const TArgs& a);
  TReply KktInfo(const TArgs& a);
  TReply RecData(const TArgs& a);
  TReply PrinterState(const TArgs& a);
  TReply ExtendErrInfo(const TArgs& a);
  TReply BeginWork(const TArgs& a);
  TReply GetSetting(const TArgs& a);
  TReply SetSetting(const TArgs& a);
  TReply GetDateTime(const TArgs& a);
  TReply SetDateTime(const TArgs& a);
  TReply XReport(const TArgs& a);
  TReply ZReport(const TArgs& a);
  TReply OpenShift(const TArgs& a);
  TReply ItemRequisites(const TArgs& a);
  TReply OpenDoc(const TArgs& a);
  TReply CloseDoc(const TArgs& a);
  TReply VoidDoc(const TArgs& a);
  TReply CutDoc(const TArgs& a);
  TReply PrintText(const TArgs& a);
  TReply PrintBarcode(const TArgs& a);
  TReply AddItem(const TArgs& a);
  TReply Subtotal(const TArgs& a);
  TReply Discount(const TArgs& a);
  TReply Markup(const TArgs& a);
  TReply Payment(const TArgs& a);
  TReply CashInOut(const TArgs& a);
  TReply PrintReq(const TArgs& a);
  TReply CorrectionReceipt(const TArgs& a);
  TReply FnInfo(const TArgs& a);
  TReply Marking(const TArgs& a);
  TReply OpenDrawer(const TArgs& a);
  TReply DrawerState(const TArgs& a);
  TReply Beep(const TArgs& a);

 private:
  TRegisterState& S;
  TPrinter Print;
  bool ExtendedErrorText;
  std::string RegistrationData;  // TLV being read with GetFNinfo 20/21
  size_t RegistrationPos = 0;
  bool RegistrationReading = false;

  TReply Fail(uint8_t error, int extended = 0);
  TReply Adjust(const TArgs& a, bool markup);
  TReply CommitFiscal(int64_t change);
  TReply FinishPrint();
  TReply CloseAnswer() const;
  TReply CloseCash();
  TReply OneShotCorrection(const TArgs& a);
  std::string BuildRegistrationTlv() const;
  bool ShiftExpired() const;
  int DocStateByte() const;
  bool IsReceipt() const;
  std::string TaxName(int tax) const;
  std::string PaymentName(int type) const;
  void PrintHeader(const std::string& title);
  void PrintTotals(int64_t change);
  void PrintShiftReport(const std::string& title);
  void ClearShiftTotals();
};

}  // namespace sim
