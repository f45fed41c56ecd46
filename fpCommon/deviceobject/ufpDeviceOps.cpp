// The device object's document operations: fiscal documents with their
// dispatch by type and plausibility checks, unfiscal printing, the customer
// display and programming.
#include "fpCommon/deviceobject/ufpDeviceOps.h"

#include <cinttypes>
#include <filesystem>
#include <memory>
#include <string>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "fpCommon/deviceobject/ufpDevice_.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpProgramFR.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "fpCommon/document/ufpValidators.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/tlv/uRawTLVattributes.h"

namespace {

// File names of the maker's drivers; this library's own names are among them.
constexpr const char* kMakerDriverNames[16] = {
    "libXeloViki.so", "XeloViki.dll", "libXeloViki",   "XeloViki",   "libXeloPirit", "XeloPirit",
    "libXeloFiscal",  "XeloFiscal",   "libXeloKkt",    "XeloKkt",    "libXeloPrint", "XeloPrint",
    "libXeloFprint",  "XeloFprint",   "libXeloCommon", "XeloCommon",
};
// Every driver of the maker begins with this.
constexpr std::string_view kMakerPrefix = "xelo";

// The protocol operation of each document type (null: nothing to do).
using TDocOperation = bool (TBaseProto::*)(TFiscalDocument_Tag&, TfpStatus&, TXeloresult&);
constexpr TDocOperation kDocOperations[kDocTypeCount] = {
    nullptr,                              // Nothing
    &TBaseProto::PrintFiscalDocument,     // Receipt
    &TBaseProto::PrintFiscalDocument,     // Invoice
    &TBaseProto::PrintFiscalDocument,     // Deletion
    &TBaseProto::PrintFiscalDocument,     // ReturnReceipt
    &TBaseProto::PrintReceiptCopy,        // ReceiptCopy
    &TBaseProto::PrintFiscalDocument,     // Return
    &TBaseProto::PrintFiscalDocument,     // ReturnDeletion
    &TBaseProto::CashInOut,               // CashInOut
    &TBaseProto::CollectAll,              // CollectAll
    &TBaseProto::PrintReport,             // Report
    &TBaseProto::PrintCustom,             // Custom
    &TBaseProto::PrintFiscalDocument,     // Bill
    &TBaseProto::PrintFiscalDocument,     // CreateOrder
    &TBaseProto::PrintFiscalDocument,     // Correction
    &TBaseProto::PrintFiscalDocument,     // CloseOrder
    &TBaseProto::PrintFiscalDocument,     // CancelSeat
    &TBaseProto::PrintLog,                // PrintLog
    &TBaseProto::PrintCorrectionReceipt,  // CorrectionReceipt
    &TBaseProto::PrintFiscalDocument,     // CancelOrder
    &TBaseProto::PrintFiscalDocument,     // CancelBill
    &TBaseProto::CheckMarking,            // CheckMarking
    &TBaseProto::PrintFiscalDocument,     // CorrectionReceipt2
    &TBaseProto::GetDocumentData,         // GetDocumentData
    &TBaseProto::PrintFiscalDocument,     // CancelOrderAsReceipt
};

std::string OwnFileName() { return std::filesystem::path(ModuleFileName()).filename().string(); }

void WarnInn(TLog& log, unsigned tag, const std::string& value, const char* path) {
  if (value.empty() || IsValidInn(TrimBlanks(value))) return;
  log.Logf(llWarning, "Тег %u содержит некорректное значение ИНН: %s (%s)", tag, value.c_str(), path);
}

// Once per document: which text loses characters on the way to the register.
void WarnUnprintable(TLog& log, const std::string& warning) {
  if (!warning.empty()) log.Log(llWarning, warning);
}

// A text attribute of an item's TLV structure, "" when absent.
std::string TlvText(const PTLVtag& tlv, int32_t tag) { return tlv->Find(tag, kOptional)->AsString(); }

}  // namespace

bool IsMakerDriverName(std::string_view fileName) {
  for (const char* name : kMakerDriverNames) {
    const std::string_view n(name);
    if (fileName.size() >= n.size() && SameText(fileName.substr(0, n.size()), n)) return true;
  }
  return fileName.size() >= kMakerPrefix.size() && SameText(fileName.substr(0, kMakerPrefix.size()), kMakerPrefix);
}

void CheckTaxpayerIds(const TFiscalDocument_Tag& doc, TLog& log) {
  try {
    WarnInn(log, 1203, doc.Header(kOptional).Operator(kOptional).TaxPayerIdNum(kOptional).AsString(),
            "FiscalDocument/Header/Operator/TaxPayerIdNum");
    WarnInn(log, 1228, doc.FFD(kOptional).GetTLV(1228, kOptional).AsString(), "FiscalDocument/FFD[Tag=\"1228\"]");
    WarnInn(log, 1228, doc.Invoice(kOptional).INN(kOptional).AsString(), "FiscalDocument/Invoice/INN");
    for (const TItem_Tag& item : doc.Receipt(kOptional).Items()) {
      const PTLVtag tlv = ReadRawTLV(1059, item.RawTLVAttributes());
      const PTLVtag agent = tlv->Find(1223, kOptional);
      if (!agent->IsAbsent())
        WarnInn(log, 1016, TlvText(agent, 1016),
                "FiscalDocument/Receipt/Items/Item/RawTLVAttributes/STLV[Id=\"1223\"]/TLVSTR[Id=\"1016\"]");
      WarnInn(log, 1226, TlvText(tlv, 1226), "FiscalDocument/Receipt/Items/Item/RawTLVAttributes/TLVSTR[Id=\"1226\"]");
    }
  } catch (...) {
    // Only a plausibility check: the document's own reading reports real faults.
  }
}

void CheckMarkingCodes(const TFiscalDocument_Tag& doc, TLog& log) {
  try {
    for (const TItem_Tag& item : doc.Receipt(kOptional).Items()) {
      const TMarkingData_Tag* marking = item.MarkingData();
      if (!marking) continue;
      const std::string name = item.Name(kOptional).AsString();
      const std::string base64 = marking->Value(kOptional).AsString();
      std::string code;
      if (!xml::Base64Decode(base64, code)) {
        log.Logf(llWarning, "Маркировка %s содержит некорректное base64 значение (у товара \"%s\")", base64.c_str(),
                 name.c_str());
        continue;
      }
      if (!IsGtin(code) && !IsGs1(code))
        log.Logf(llWarning, "Маркировка %s содержит некорректное значение \"%s\" - не GTIN и не GS1 (у товара \"%s\")",
                 base64.c_str(), Utf8From1251(code).c_str(), name.c_str());
    }
  } catch (...) {
    // Only a plausibility check.
  }
}

void TXelodevice::FiscalDocument(const char* xmlDoc, XeloStatus* status, int32_t* filledFields) {
  const std::string text = xmlDoc ? xmlDoc : "";
  std::unique_ptr<TfpStatus> scratch;
  RunCall(
      {"Xelo.FiscalDocument", "FiscalDocument", "FiscalDocument"}, &text,
      [&] {
        TfpStatus& model = CallStatusModel(scratch);
        model.SetRequested(0);
        std::string error;
        const TFiscalDocument document(xmlDoc, error);
        if (result_->CheckError(xrAssertInvalidXMLParams, error, "FiscalDocument.Create")) return false;
        WarnUnprintable(*log_, document.Unprintable());
        // The document model is read-only; the protocol interface takes it by reference.
        auto& root = const_cast<TFiscalDocument_Tag&>(*document.Root());
        if (IsMakerDriverName(OwnFileName())) {
          CheckTaxpayerIds(root, *log_);
          CheckMarkingCodes(root, *log_);
        }
        const T_Attr docType = root.DocType(kRequired);
        const int type = docType.AsDocType();
        // Only "Nothing" asks for nothing: a misspelt type would otherwise
        // succeed without printing, and the host would take the sale as done.
        if (type == dtNothing && docType.Value() != kDocTypeTable[dtNothing].Text) {
          return result_->Fail(xrAssertInvalidXMLParams, "Неподдерживаемый тип документа: " + docType.AsString(),
                               "FiscalDocument.Create");
        }
        if (type < 0 || type >= kDocTypeCount) {
          return result_->Fail(xrLowInternalError, "Unsupported Fiscal document type");
        }
        result_->SetContext(DocTypeText(type));
        const TDocOperation operation = kDocOperations[type];
        return operation == nullptr || (proto_.get()->*operation)(root, model, *result_);
      },
      [&] {
        // Closing work whatever the outcome: the model goes to the host. An
        // instance without a protocol has filled nothing.
        if (!proto_ || !status) {
          if (filledFields) *filledFields = 0;
          return std::string("Status[]");
        }
        TfpStatus& model = CallStatusModel(scratch);
        model.FillHostRecord(status, filledFields, *result_);
        return "Status[" + model.FilledText() + "]";
      },
      nullptr, status ? nullptr : "Status");
}

void TXelodevice::UnfiscalPrint(const char* xmlDoc, int32_t flags) {
  const std::string text = xmlDoc ? xmlDoc : "";
  constexpr TCallNames kNames{"Xelo.UnfiscalPrint", "PrintUnfiscal", "UnfiscalPrint"};
  RunCall(
      kNames, &text,
      [&] {
        std::string error;
        const TUnfiscal document(xmlDoc, error);
        // The document is read before its step begins.
        if (result_->CheckError(xrAssertInvalidXMLParams, error, kNames.EntryContext)) return false;
        WarnUnprintable(*log_, document.Unprintable());
        result_->SetContext("PrintUnfiscal");
        return proto_->PrintUnfiscal(const_cast<TUnfiscal_Tag&>(*document.Root()), *result_);
      },
      [&] { return StrFormat("%08X", static_cast<uint32_t>(flags)); });
}

void TXelodevice::CustomerDisplay(const char* xmlDoc, int32_t flags) {
  const std::string text = xmlDoc ? xmlDoc : "";
  RunCall(
      {"Xelo.CustomerDisplay", "Display", "CustomerDisplay"}, &text,
      [&] {
        std::string error;
        const TUnfiscal document(xmlDoc, error);
        if (result_->CheckError(xrAssertInvalidXMLParams, error, "CustomerDisplay")) return false;
        result_->SetContext("Display");
        return proto_->CustomerDisplay(const_cast<TUnfiscal_Tag&>(*document.Root()), *result_);
      },
      [&] { return StrFormat("%08X", static_cast<uint32_t>(flags)); });
}

void TXelodevice::Program(const char* xmlDoc) {
  const std::string text = xmlDoc ? xmlDoc : "";
  constexpr TCallNames kNames{"Xelo.Programming", "Programming", "Program_"};
  RunCall(kNames, &text, [&] {
    std::string error;
    const TProgramFR document(xmlDoc, error);
    // The document is read before its step begins.
    if (result_->CheckError(xrAssertInvalidXMLParams, error, kNames.EntryContext)) return false;
    WarnUnprintable(*log_, document.Unprintable());
    result_->SetContext("Programming");
    return proto_->Programming(const_cast<TProgramFR_Tag&>(*document.Root()), *result_);
  });
}
