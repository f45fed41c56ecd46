#pragma once
// The device status model and the host's packed status record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Xelo.h"
#include "fpCommon/status/ufpStatusTypes.h"

class TXeloresult;

// XeloStatus and XeloDateTime, the host's record, come from include/Xelo.h.

// Bytes of the record the driver knows (120 in 32-bit builds, 124 in 64-bit).
constexpr int32_t kXeloStatusSize = static_cast<int32_t>(sizeof(XeloStatus));

// Field order of the model; every loop over the fields runs in this order.
enum TfpStatusIndex : int {
  sfReady,
  sfBusy,
  sfCanPrintUnfisc,
  sfQueueSize,
  sfDrawerOpened,
  sfShiftState,
  sfSerialNum,
  sfLastShiftNum,
  sfLastDocNum,
  sfLastReceiptNum,
  sfSaledValue,
  sfCashRegValue,
  sfPaperStatus,
  sfXMLbuffer,
  sfEKLZnearEnd,
  sfOFDunSentCount,
  sfOFDoldestUnSent,
  sfInternalDT,
  sfProgramDTmin,
  sfEKLZdaysNearEnd,
  sfCount
};

// Record slot and mask bit of each field.
const TStatusSlot& StatusSlot(TfpStatusIndex index);

#define XELO_STATUS_FIELD(Name, Base)                                                 \
  class TfpStatusField_##Name final : public TfpStatusField##Base {                   \
   public:                                                                            \
    explicit TfpStatusField_##Name(TLog* log)                                         \
        : TfpStatusField##Base(log, "TfpStatusField_" #Name, StatusSlot(sf##Name)) {} \
    void SetDefault() override;                                                       \
  }

XELO_STATUS_FIELD(Ready, BL);
XELO_STATUS_FIELD(Busy, BL);
XELO_STATUS_FIELD(CanPrintUnfisc, BL);
XELO_STATUS_FIELD(QueueSize, I);
XELO_STATUS_FIELD(DrawerOpened, BL);
XELO_STATUS_FIELD(ShiftState, SS);
XELO_STATUS_FIELD(SerialNum, US);
XELO_STATUS_FIELD(LastShiftNum, I);
XELO_STATUS_FIELD(LastDocNum, I);
XELO_STATUS_FIELD(LastReceiptNum, I);
XELO_STATUS_FIELD(SaledValue, I6);
XELO_STATUS_FIELD(CashRegValue, I6);
XELO_STATUS_FIELD(XMLbuffer, US);
XELO_STATUS_FIELD(EKLZnearEnd, BL);
XELO_STATUS_FIELD(OFDunSentCount, I);
XELO_STATUS_FIELD(OFDoldestUnSent, DT);
XELO_STATUS_FIELD(InternalDT, DT);
XELO_STATUS_FIELD(ProgramDTmin, DT);
XELO_STATUS_FIELD(EKLZdaysNearEnd, I);

// PaperStatus shows its flags as words in the log.
class TfpStatusField_PaperStatus final : public TfpStatusFieldI {
 public:
  explicit TfpStatusField_PaperStatus(TLog* log)
      : TfpStatusFieldI(log, "TfpStatusField_PaperStatus", StatusSlot(sfPaperStatus)) {}
  void SetDefault() override;
  std::string ValueText() const override;
};

#undef XELO_STATUS_FIELD

class TfpStatus {
 public:
  explicit TfpStatus(TLog* log);
  ~TfpStatus();
  TfpStatus(const TfpStatus&) = delete;
  TfpStatus& operator=(const TfpStatus&) = delete;

  TLog* Log;  // borrowed

  // Requested := the field's bit is in mask; Filled := false, for every field.
  void SetRequested(uint32_t mask);
  // Defaults for what was asked and not filled, then the filled fields into
  // the host's record (at most min(Size, kXeloStatusSize) bytes, never a
  // field that ends beyond Size). FilledFields, when given, receives the OR
  // of the filled fields' bits. A too small XML buffer sets 304 in result
  // unless FilledFields is given or result already holds an error.
  void FillHostRecord(XeloStatus* record, int32_t* filledFields, TXeloresult& result);
  // Each requested field's name followed by ", ".
  std::string RequestedNames() const;
  // Each filled field as "name: value; ".
  std::string FilledText() const;

  TfpStatusField& Field(TfpStatusIndex index) { return *fields_[static_cast<size_t>(index)]; }
  const TfpStatusField& Field(TfpStatusIndex index) const { return *fields_[static_cast<size_t>(index)]; }

  TfpStatusField_Ready& Ready() { return Typed<TfpStatusField_Ready>(sfReady); }
  TfpStatusField_Busy& Busy() { return Typed<TfpStatusField_Busy>(sfBusy); }
  TfpStatusField_CanPrintUnfisc& CanPrintUnfisc() { return Typed<TfpStatusField_CanPrintUnfisc>(sfCanPrintUnfisc); }
  TfpStatusField_QueueSize& QueueSize() { return Typed<TfpStatusField_QueueSize>(sfQueueSize); }
  TfpStatusField_DrawerOpened& DrawerOpened() { return Typed<TfpStatusField_DrawerOpened>(sfDrawerOpened); }
  TfpStatusField_ShiftState& ShiftState() { return Typed<TfpStatusField_ShiftState>(sfShiftState); }
  TfpStatusField_SerialNum& SerialNum() { return Typed<TfpStatusField_SerialNum>(sfSerialNum); }
  TfpStatusField_LastShiftNum& LastShiftNum() { return Typed<TfpStatusField_LastShiftNum>(sfLastShiftNum); }
  TfpStatusField_LastDocNum& LastDocNum() { return Typed<TfpStatusField_LastDocNum>(sfLastDocNum); }
  TfpStatusField_LastReceiptNum& LastReceiptNum() { return Typed<TfpStatusField_LastReceiptNum>(sfLastReceiptNum); }
  TfpStatusField_SaledValue& SaledValue() { return Typed<TfpStatusField_SaledValue>(sfSaledValue); }
  TfpStatusField_CashRegValue& CashRegValue() { return Typed<TfpStatusField_CashRegValue>(sfCashRegValue); }
  TfpStatusField_PaperStatus& PaperStatus() { return Typed<TfpStatusField_PaperStatus>(sfPaperStatus); }
  TfpStatusField_XMLbuffer& XMLbuffer() { return Typed<TfpStatusField_XMLbuffer>(sfXMLbuffer); }
  TfpStatusField_EKLZnearEnd& EKLZnearEnd() { return Typed<TfpStatusField_EKLZnearEnd>(sfEKLZnearEnd); }
  TfpStatusField_OFDunSentCount& OFDunSentCount() { return Typed<TfpStatusField_OFDunSentCount>(sfOFDunSentCount); }
  TfpStatusField_OFDoldestUnSent& OFDoldestUnSent() { return Typed<TfpStatusField_OFDoldestUnSent>(sfOFDoldestUnSent); }
  TfpStatusField_InternalDT& InternalDT() { return Typed<TfpStatusField_InternalDT>(sfInternalDT); }
  TfpStatusField_ProgramDTmin& ProgramDTmin() { return Typed<TfpStatusField_ProgramDTmin>(sfProgramDTmin); }
  TfpStatusField_EKLZdaysNearEnd& EKLZdaysNearEnd() { return Typed<TfpStatusField_EKLZdaysNearEnd>(sfEKLZdaysNearEnd); }

 private:
  template <class T>
  T& Typed(TfpStatusIndex index) {
    return static_cast<T&>(*fields_[static_cast<size_t>(index)]);
  }
  void MergeErrorHistory(const XeloStatus& local, size_t known, bool forFiscalDocument, TXeloresult& result);
  void CopyXmlBuffer(XeloStatus& local, size_t known, bool filledFieldsGiven, TXeloresult& result);

  std::array<std::unique_ptr<TfpStatusField>, sfCount> fields_;
};
