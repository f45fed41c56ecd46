#pragma once
// The plan of a document: every value an operation takes from a host
// document, read whole (uPlanRead.h) before the first command and kept as
// plain values in the order the register gets them. The protocol sends from
// the plan alone, so a document the driver cannot read fails before the
// register is touched, and nothing is read twice.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/uCommon.h"
#include "device/uFields.h"

// What the reading needs to know of the register.
struct TPlanRegister {
  uint8_t ModelIndex = 0;  // row of the model table; 0 = the Pirit, which takes requisites before marking
  bool Ffd12 = false;
  int32_t SubLineWidth = 41;  // width of the price lines of informational discounts
};

// A check made on the way (a pause too long, a second receipt discount, a
// payment type out of range) ends the reading where it ends the document:
// the document goes to the register up to that point and fails there with
// this result. What lies behind it is never read.
struct TPlanStop {
  int32_t Code = 0;
  std::string Message;
};

// The cashier a preparation opens a closed shift with. A document that
// needs the name only then keeps a name it cannot give as the failure of its
// reading, raised when the name is used.
struct TPlanCashier {
  std::string Name;
  std::exception_ptr Unreadable;
};

// --- non-fiscal blocks (header, footer, around items, slips) ---------------
// One printed line: the text as sent (never empty) and the attribute byte
// with its note for the log.
struct TPlanTextLine {
  std::string Text;
  int64_t Attributes = 0;
  std::string Note;
};
// Blank lines of a Pass, each one blank without attributes.
struct TPlanBlankLines {
  int64_t Count = 0;
};
// A barcode with the register's codes and their log names; width and
// height within the register's limits.
struct TPlanBarcode {
  int Position = 2;
  const char* PositionName = "";
  int64_t Width = 2;
  int64_t Height = 100;
  int Type = 2;
  const char* TypeName = "";
  std::string Value;
};
// A drawer pulse.
struct TPlanDrawer {};
// A pause, within the bound a Wait may ask for.
struct TPlanWait {
  int64_t Ms = 0;
};
using TPlanUnfiscalStep = std::variant<TPlanTextLine, TPlanBlankLines, TPlanBarcode, TPlanDrawer, TPlanWait>;
// The instructions of an Unfiscal element in document order (none for an
// absent element, or one not printed at that place).
struct TUnfiscalPlan {
  std::vector<TPlanUnfiscalStep> Steps;
  std::optional<TPlanStop> Stop;  // after the steps
};

// --- receipt items -----------------------------------------------------------
// The item's additional requisites as SetItemAdditReq sends them.
struct TrecRawTLVtags {
  std::string Code;
  std::string Extra;
  int64_t AgentSign = 0;
  std::string SupplierInn;
  std::string SupplierPhone;
  std::string SupplierName;
  std::string TransferOperatorAddress;
  std::string TransferOperatorInn;
  std::string TransferOperatorName;
  std::string TransferOperatorPhone;
  std::string AgentOperation;
  std::string AgentPhone;
  std::string PaymentOperatorPhone;
  std::string FoivId;
  std::string BasisDate;
  std::string BasisNumber;
  std::string IndustryValue;
};
// What a check takes from a marked item: the code, the planned status, the
// quantity and whether to skip the online check.
struct TMarkingCheckValues {
  std::string Code;  // the code's bytes, decoded from Base64
  int64_t Status = 255;
  TItemFieldValues Quantity;
  bool NoOnline = false;
};
// The fields of AddItem.
struct TAddItemValues {
  std::string Name;
  std::string Code;
  TItemFieldValues Fields;
  int64_t Price = 0;
  int64_t Department = 1;  // within the register's sections 1..16
};
// The price line of an informational discount, with the text around it.
struct TPlanChildLine {
  TUnfiscalPlan Before;
  std::string Line;  // name, fill and amount, SubLineWidth characters at most
  TUnfiscalPlan After;
};
struct TItemPlan {
  TUnfiscalPlan Before;
  std::optional<TrecRawTLVtags> Requisites;    // none: no SetItemAdditReq
  std::optional<TMarkingCheckValues> Marking;  // FFD 1.2 and a marked item only
  TAddItemValues Values;
  int64_t TaxRateIndex = 0;  // the host's VAT index, 0..11
  TUnfiscalPlan After;
  std::vector<TPlanChildLine> ChildLines;
};

// --- the rest of a receipt ---------------------------------------------------
struct TPlanDiscount {
  std::string Name;
  int64_t Value = 0;  // 0 or below
};
struct TPlanPayment {
  int64_t Type = 0;  // 0..15
  int64_t Value = 0;
  std::string Name;
};
// What the close takes from the document as it stands there; the defaults
// and corrections of the customer data are made when the receipt closes.
struct TPlanCustomer {
  std::string Contact;     // first-choice property
  std::string ContactAlt;  // used when the first is empty
  bool Electronic = false;
  bool HasInvoice = false;
  std::string Name;
  std::string Inn;
  std::string Address;
};
// How a correction receipt is opened (FFD 1.1+) or sent (FFD 1.05).
struct TPlanCorrection {
  TCorrectionFieldValues Type;
  TDate BasisDate;          // tag 1178
  std::string BasisNumber;  // tag 1179 and one blank
};
// Sale, return and FFD 1.1+ correction receipts.
struct TReceiptPlan {
  bool IsReturn = false;
  bool IsCorrection = false;
  TPlanCashier Cashier;
  int Sno = 0;                 // the receipt's taxation system
  TPlanCorrection Correction;  // a correction only
  bool ClearMarking = false;   // FFD 1.2 and a marked item: codes left in the FN go first
  TUnfiscalPlan Header;
  std::vector<TItemPlan> Items;
  std::optional<TPlanDiscount> Discount;
  std::vector<TPlanPayment> Payments;  // in sending order: non-cash first, then cash
  std::optional<TPlanStop> Stop;       // a check of the discount or a payment: after the payments above
  TUnfiscalPlan Footer;
  TPlanCustomer Customer;
};

// The FFD 1.05 correction receipt, one command.
struct TCorrectionPlan {
  TPlanCashier Cashier;
  std::optional<TPlanStop> Stop;  // no or several taxation systems: after the preparation
  int Sno = 0;
  std::array<int64_t, 5> Payments{};  // tags 1031, 1081, 1215, 1216, 1217
  TPlanCorrection Correction;
  std::string BasisName;         // tag 1177 and one blank
  std::array<int64_t, 6> Vat{};  // tags 1102 to 1107
};

// Cash paid in (Value >= 0) or taken out.
struct TCashPlan {
  TPlanCashier Cashier;
  int64_t Value = 0;
  std::optional<TPlanStop> Stop;  // a value with no magnitude: before anything
};
