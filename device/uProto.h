#pragma once
// The fiscal protocol of the Pirit / Viki Print registers. One object per
// driver instance: it owns the packet link, learns at start-up what kind of
// register it talks to, and expresses every operation as register commands.
//
// The operations live in files of their own, one per area:
//   uProto.cpp              creation, model table, sub-request helpers,
//                           class answers, options, Started
//   uProtoIdentify.cpp      identification at start-up (model, FFD, SNO, firmware)
//   uProtoFirmware.cpp      what a firmware identifier tells (uProtoFirmware.h)
//   uProtoStatus.cpp        GetStatus
//   uProtoOfd.cpp           OFD queue query and the unsent-document check
//   uProtoReceipt.cpp       receipt flow: prepare, open, close, void; corrections
//   uProtoItems.cpp         receipt items: taxes, requisites, AddItem, discounts
//   uProtoItemsMarking.cpp  the marking code of a receipt item
//   uProtoMarking.cpp       marking-code commands and the stand-alone check
//   uProtoPayments.cpp      payments and the customer data of the close
//   uProtoReports.cpp       X/Z reports, cash in and out, drawer, programming
//   uProtoUnfiscal.cpp      non-fiscal printing, alone or inside a document
//
// A document is read whole into its plan (uPlan.h; the readers in
// uPlanRead.h, uPlanRead*.cpp) before the register is touched; the
// operations above send from the plan.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/uLowLvl.h"
#include "device/uPlan.h"
#include "fpCommon/deviceobject/ufpBaseProto_.h"
#include "fpCommon/status/ufpStatusTypes.h"

class TFiscalDocument_Tag;
class TUnfiscal_Tag;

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
  // marking follow, by area (bodies in the files of the map above).

  // --- receipts (uProtoReceipt.cpp) ---
  // Sale, return and FFD 1.1+ correction receipts: taxes checked, register
  // prepared, document opened, filled, paid and closed; voided on failure.
  bool PrintFiscalDocument(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) override;
  // FFD 1.05 correction receipt in one command.
  bool PrintCorrectionReceipt(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) override;
  // The receipt between its open and its close, the close included.
  bool SendReceiptBody(const TReceiptPlan& plan, TfpStatus& status, TXeloresult& result);
  // Refuses, before anything is sent, a document type or item taxes the
  // register cannot take.
  bool CheckDocumentTaxes(const TFiscalDocument_Tag& doc, TXeloresult& result);
  // Work begun, no document left open, OFD queue checked and a shift open
  // (the last two only when a cashier is named; a name the document could
  // not give raises its failure when the shift must be opened).
  // `shiftIsDocument`: the shift's opening is what the call stores (the
  // open-shift report), so an opening whose outcome no answer tells says
  // that the shift may have been opened.
  bool PrepareDevice(const TPlanCashier* cashier, bool forceWarning, TXeloresult& result, bool shiftIsDocument = false);
  // OpenShift on a closed shift; should it fail, the register's shift state
  // decides whether the shift opened.
  bool OpenShift(const std::string& cashier, bool shiftIsDocument, TXeloresult& result);
  bool OpenDocument(const TReceiptPlan& plan, TXeloresult& result);
  // What the document being closed is: how a failed close is judged.
  //   Receipt  its close answer carries the number later closes are judged
  //            by; a failed close is judged here when `buyer` is given;
  //   Cash     judged by the caller (the drawer tells);
  //   Service  a slip: judged here by the register's state.
  enum class TClosing { Receipt, Cash, Service };
  // Closes the open document (with the customer data of a receipt's plan,
  // `buyer`, when given) and refreshes the document and shift numbers of `status`
  // when given. A close whose answer was lost is judged by asking the
  // register; when no answer tells, the failure says that the document may
  // have been stored.
  bool CloseDocument(const TPlanCustomer* buyer, TfpStatus* status, TXeloresult& result, TClosing closing);
  // The close's request: the customer's contact and data from the plan.
  TRequest CloseRequest(const TPlanCustomer* buyer);
  // A close's answer: the numbers it carries for the status and the next close.
  void NoteClosedNumbers(const TAnswer& answer, TfpStatus* status, TClosing closing);
  // A receipt's close that failed: stored or not, by what the register holds now.
  bool JudgeFailedReceiptClose(const TAnswer& answer, int64_t lastBefore, TfpStatus* status, TXeloresult& result);
  // A failure of the link rather than a refusal of the register: the
  // register may have carried out the request.
  static bool OutcomeUnknown(const TXeloresult& failure);
  // Where a check of the reading stopped the document: its result, false.
  static bool StopAt(const TPlanStop& stop, TXeloresult& result) { return result.Fail(stop.Code, stop.Message); }
  // Logs the register's state and voids the open document (InnerResult).
  bool CancelDocument();
  // VoidDoc alone: how a failed service or cash document ends.
  bool VoidDocument();
  // After a close whose answer was lost: the last closed receipt's document
  // number (also kept for the next close) and, when `status` is given, the
  // shift number, read from the register.
  void RefreshClosedNumbers(TfpStatus* status);
  // The document number of the last closed receipt, from the register
  // (InnerResult); -1 when it did not answer.
  void ReadLastClosedReceipt();
  // The same question, answered into `number`; false when unanswered.
  bool LastClosedReceipt(int64_t& number);
  // Asks `question` (true once answered) up to three times. The questions
  // after a failed close decide between a stored document and a failed one,
  // so an answer lost on the line (the trouble that may have taken the
  // close's answer) is not taken for either.
  template <class TQuestion>
  static bool AskUntilAnswered(TQuestion&& question) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round)
      if (question()) return true;
    return false;
  }
  // The state of the register's document (status flags, third field;
  // InnerResult).
  bool DocumentState(int64_t& state);
  // The current flags and document state of the status flags (InnerResult),
  // asked until answered.
  bool RegisterStatus(int64_t& flags, int64_t& docState);
  // The cash in the register's drawer, in hundredths (InnerResult).
  bool CashInDrawer(int64_t& hundredths);
  // What the register did with a document whose close failed.
  enum class TCloseOutcome { Closed, NotClosed, Unknown };
  // After a failed close of a cash document: closed (and logged) when the
  // register holds no open document and its drawer moved by `change` since
  // `cashBefore` (cash documents are not stored in the FN, so no FN counter
  // tells); unknown when the register does not answer or the drawer was not
  // known before.
  TCloseOutcome CashCloseOutcome(bool cashKnown, int64_t cashBefore, int64_t change, const TXeloresult& failure);
  // After a slip's close failed on the link: not closed while the slip is
  // still open; closed when no document is open and the register did not
  // restart; not closed after a restart (it voids an open slip, and nothing
  // in the register counts slips, so one printed just before the restart
  // looks the same and is reported failed: printed again rather than lost);
  // unknown when the register does not answer.
  TCloseOutcome ServiceCloseOutcome(const TXeloresult& failure);
  // After a failure that may hide a stored receipt while no document is
  // open: closed when the last closed receipt's number moved since
  // `lastBefore` (kept for the next close), not closed when it did not,
  // unknown when either number is unknown.
  TCloseOutcome ReceiptOutcomeByNumber(int64_t lastBefore);
  // After a failed X or Z report: printed when the register's number of
  // the next X report moved past `nextXBefore` (X) or its shift, open before
  // the command, is now closed (Z); not printed when it did not; unknown
  // when the register does not answer or the X number was not known before.
  // `deviceError`: the error code the register answered the report with.
  TCloseOutcome ReportOutcome(bool zReport, int64_t nextXBefore, const TXeloresult& failure, uint8_t deviceError);
  // The number the register gives its next X report (InnerResult).
  bool NextXReport(int64_t& number);
  // Whether the register's shift is open (InnerResult).
  bool ShiftIsOpen(bool& open);
  // The warning of a close that failed while the register holds the
  // document as closed.
  void LogClosedDespiteFailure(const TXeloresult& failure, int64_t docState);
  // The text of a close whose outcome no answer of the register told: the
  // host must ask the register before it prints the document again.
  static const char* const kCloseOutcomeUnknown;
  // `result` = `failure` with that text in front of its message; false.
  bool CloseOutcomeUnknown(const TXeloresult& failure, TXeloresult& result);

  // What the readers of uPlanRead.h need to know of this register.
  TPlanRegister PlanRegister() const;

  // --- receipt items (uProtoItems.cpp) ---
  // The register's tax number for the host's VAT index.
  int64_t TaxIndexForDevice(int64_t taxRateIndex, bool isReturn, bool isCorrection);
  bool AddReceiptItem(const TItemPlan& item, int index, int64_t tax, TXeloresult& result);
  // SetItemAdditReq; Ok without a command when the item gives no requisites.
  bool SendItemRequisites(const std::optional<TrecRawTLVtags>& requisites, TXeloresult& result);
  // A price line (name ... amount) of an informational discount.
  bool PrintItemChildLine(const TPlanChildLine& line, TXeloresult& result);
  // The receipt discount (none: Ok).
  bool SendReceiptDiscount(const std::optional<TPlanDiscount>& discount, TXeloresult& result);

  // --- marking codes (uProtoMarking.cpp; the receipt step in uProtoItemsMarking.cpp) ---
  // Checks the item's code in the FN (InnerResult): verdict 0..3, the check
  // value (0 when the check failed) and the verdict text.
  int CheckMarkingCode(const TMarkingCheckValues& item, int64_t& checkValue, std::string& verdictText);
  bool AcceptMarkingCode(bool accept, TXeloresult& result);
  bool ClearMarkingCodes(TXeloresult& result);
  // Check, accept and hand the code to the receipt before its AddItem.
  bool SendItemMarking(const TMarkingCheckValues& marking, TXeloresult& result);

  // --- payments and customer (uProtoPayments.cpp) ---
  bool SendPayment(const TPlanPayment& payment, TXeloresult& result);
  struct TCustomerContact {
    std::string Contact;      // e-mail or phone (tag 1008)
    bool Electronic = false;  // the receipt goes out electronically
  };
  // None: the close of a document that is not a receipt.
  TCustomerContact GetCustomerContact(const TPlanCustomer* customer);
  struct TCustomerData {
    std::string Name;     // tag 1227
    std::string Inn;      // tag 1228, 12 characters or empty
    std::string Address;  // tag 1254
  };
  TCustomerData GetCustomerData(const TPlanCustomer* customer);

  // --- reports, cash, drawer, programming (uProtoReports.cpp) ---
  // X and Z reports; OpenShiftReport only opens the shift; other types 4.
  bool PrintReport(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) override;
  // Cash paid in (Value >= 0, type 4) or taken out (type 5); voided on failure.
  bool CashInOut(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) override;
  // One 150 ms pulse; the drawer number is not used.
  bool OpenDrawer(int32_t drawer, TXeloresult& result) override;
  // Clock, tax names and rates, department names, in this order.
  bool Programming(TProgramFR_Tag& doc, TXeloresult& result) override;

  // --- non-fiscal printing (uProtoUnfiscal.cpp) ---
  // A stand-alone service document; voided on failure.
  bool PrintUnfiscal(TUnfiscal_Tag& doc, TXeloresult& result) override;
  // The instructions of a block's plan (none: Ok); `inside` an open fiscal
  // document lines go out with PrintReq, else with PrintTEXT.
  bool PrintUnfiscalContent(const TUnfiscalPlan& plan, bool inside, TXeloresult& result);
  bool PrintTextLine(const TPlanTextLine& line, bool inside, TXeloresult& result);
  bool PrintBarcode(const TPlanBarcode& barcode, TXeloresult& result);

  // --- stand-alone marking check (uProtoMarking.cpp) ---
  // The verdict goes to the host in the XML buffer; the code does not stay
  // accepted in the FN.
  bool CheckMarking(TFiscalDocument_Tag& doc, TfpStatus& status, TXeloresult& result) override;

  // --- OFD unsent documents ---
  // Documents not yet sent and the date of the oldest (only when count != 0).
  bool GetOFDQueue(TXeloresult& result, int64_t& count, TfpDateTime& oldest);
  // GetStatus's questions: the factory number and the counters; the shift, drawer, FN and OFD states.
  bool AskStatusCounters(TfpStatus& status, TXeloresult& result);
  bool AskStatusStates(TfpStatus& status, TXeloresult& result);
  // The blocking error dialog and the one-time warning (force arms it).
  bool CheckOFDQueue(bool force, bool showHere, TXeloresult& result);

  // --- what the register is (set at start-up, read by every operation) ---
  std::unique_ptr<TLowLvl> Link;
  std::string DefCustomerEmailPhone;
  bool OFDWarningArmed = false;
  uint8_t ModelIndex = 0;      // row of the model table; 0 = "Пирит 2Ф"
  int32_t SubLineWidth = 41;   // price lines printed for item children
  uint64_t RegisteredSNO = 0;  // bit n = taxation system n
  bool Ffd11 = false;          // FN works in FFD 1.1 or later
  bool Ffd12 = false;          // FN works in FFD 1.2
  bool SpecialModes = false;   // marking codes may skip the online check (ОПТ, ОБЩЕПИТ, АВТОМАТ)
  bool Vat5and7 = false;
  bool Vat22 = false;
  bool Vat20Remap = true;         // VAT indexes 0 and 4 go out as 100 and 101
  int64_t LastClosedDocNum = -1;  // document number of the last closed receipt, as the register last told; -1 unknown
  // The register the work began with: its FN number as start-up read it,
  // its factory number once the register told it ("" until then).
  std::string FactoryNumber;
  std::string FnNumber;
  // Whether the register behind a port opened again is that one (the link's
  // check, TLowLvl::SetRegisterCheck). Only reads.
  TLowLvl::TRegisterVerdict CheckRegister(TXeloresult& result);

  // Link time-outs for every protocol object created afterwards (tests
  // shrink them); nullopt restores the link's defaults.
  static void SetLinkTimeoutsOverride(const std::optional<TLinkTimeouts>& timeouts);

  // Model table: code reported by GetKKTinfo 21 for each row.
  static int ModelCode(int row);
  static const char* ModelName(int row);

 protected:
  // A request of the link; its fields are added with TRequest's builders.
  TRequest Request(TCommand command) const { return Link->Request(command); }
  // Sends a request built whole and gives its answer: every command of the
  // protocol goes through here.
  TAnswer Execute(const TRequest& request, TXeloresult& result);
  // Requests of an information command with the sub-request field of its table.
  TRequest DeviceInfo(int number) const;
  TRequest FNInfo(int number) const;
  TRequest ShiftData(int number) const;
  TRequest ReceiptData(int number) const;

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
