#include "fpCommon/status/ufpStatus.h"

#include <cstring>

#include "common/uLog.h"
#include "common/uXml.h"
#include "fpCommon/result/uHistory.h"
#include "fpCommon/result/ufpResult_.h"
#include "platform/pfMemory.h"

namespace {
// Offset and width come from the record's own declaration, so they follow a change of its layout.
// The inverted flag is set for NotReady and CannotPrintUnfisc, whose fields hold the opposite
// sense.
#define SLOT(field, mask, inverted) \
  TStatusSlot { mask, static_cast<uint32_t>(offsetof(XeloStatus, field)), sizeof(XeloStatus::field), inverted }

// In model order.
const TStatusSlot kSlots[sfCount] = {
    SLOT(NotReady, XeloFieldNotReadyBusy, true),
    SLOT(Busy, XeloFieldNotReadyBusy, false),
    SLOT(CannotPrintUnfisc, XeloFieldCannotPrintUnfisc, true),
    SLOT(QueueSize, XeloFieldQueueSize, false),
    SLOT(DrawerOpened, XeloFieldDrawerOpened, false),
    SLOT(ShiftState, XeloFieldShiftState, false),
    SLOT(SerialNum, XeloFieldSerialNum, false),
    SLOT(LastShiftNum, XeloFieldLastShiftNum, false),
    SLOT(LastDocNum, XeloFieldLastDocNum, false),
    SLOT(LastReceiptNum, XeloFieldLastReceiptNum, false),
    SLOT(SaledValue, XeloFieldSaledValue, false),
    SLOT(CashRegValue, XeloFieldCashRegValue, false),
    SLOT(PaperStatus, XeloFieldPaperStatus, false),
    TStatusSlot{0, static_cast<uint32_t>(offsetof(XeloStatus, XMLBuffer)), 0, false},
    SLOT(EKLZnearEnd, XeloFieldEKLZnearEndOFDunSent, false),
    SLOT(OFDunSentCount, XeloFieldEKLZnearEndOFDunSent, false),
    SLOT(OFDoldestUnSent, XeloFieldEKLZnearEndOFDunSent, false),
    SLOT(InternalDT, XeloFieldInternalDT, false),
    SLOT(ProgramDTmin, XeloFieldProgramDTmin, false),
    SLOT(EKLZdaysNearEnd, XeloFieldEKLZdaysNearEnd, false),
};
#undef SLOT

// Whether the first `known` bytes of the record hold the whole member.
bool Covers(size_t known, size_t offset, size_t width) { return offset + width <= known; }
}  // namespace

// The index is not checked, so it must lie below sfCount.
const TStatusSlot& StatusSlot(TfpStatusIndex index) { return kSlots[index]; }

void TfpStatusField_Ready::SetDefault() {
  Value = true;
  TfpStatusFieldBL::SetDefault();
}
void TfpStatusField_Busy::SetDefault() {
  Value = false;
  TfpStatusFieldBL::SetDefault();
}
void TfpStatusField_CanPrintUnfisc::SetDefault() {
  Value = true;
  TfpStatusFieldBL::SetDefault();
}
void TfpStatusField_QueueSize::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_DrawerOpened::SetDefault() {
  Value = false;
  TfpStatusFieldBL::SetDefault();
}
void TfpStatusField_ShiftState::SetDefault() {
  Value = ssClosed;
  TfpStatusFieldSS::SetDefault();
}
void TfpStatusField_SerialNum::SetDefault() {
  Value.clear();
  TfpStatusFieldUS::SetDefault();
}
void TfpStatusField_LastShiftNum::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_LastDocNum::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_LastReceiptNum::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_SaledValue::SetDefault() {
  Value = 0;
  TfpStatusFieldI6::SetDefault();
}
void TfpStatusField_CashRegValue::SetDefault() {
  Value = 0;
  TfpStatusFieldI6::SetDefault();
}
void TfpStatusField_PaperStatus::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_XMLbuffer::SetDefault() {
  Value.clear();
  TfpStatusFieldUS::SetDefault();
}
void TfpStatusField_EKLZnearEnd::SetDefault() {
  Value = false;
  TfpStatusFieldBL::SetDefault();
}
void TfpStatusField_OFDunSentCount::SetDefault() {
  Value = 0;
  TfpStatusFieldI::SetDefault();
}
void TfpStatusField_OFDoldestUnSent::SetDefault() {
  Value = TfpDateTime::Now();
  TfpStatusFieldDT::SetDefault();
}
void TfpStatusField_InternalDT::SetDefault() {
  Value = TfpDateTime::Now();
  TfpStatusFieldDT::SetDefault();
}
void TfpStatusField_ProgramDTmin::SetDefault() {
  Value = TfpDateTime{};
  TfpStatusFieldDT::SetDefault();
}
void TfpStatusField_EKLZdaysNearEnd::SetDefault() {
  Value = 365;
  TfpStatusFieldI::SetDefault();
}

// Only the first matching bit is named, so 0x03 reads "Out" although the bit for "Low" is set too.
std::string TfpStatusField_PaperStatus::ValueText() const {
  const uint32_t v = static_cast<uint32_t>(Value);
  if (v & 0x01) return "Out";
  if (v & 0x02) return "Low";
  if (v & 0x04) return "The door is open";
  if (v & 0x80) {
    std::string s = "Other printer error";
    // The bits above the lowest byte carry a number: 0x0580 gives "Other printer error: 5", and a
    // plain 0x80 gives no number.
    if (v / 256 != 0) s += ": " + std::to_string(v / 256);
    return s;
  }
  return "Ok";
}

// The loops in the other methods use every element without a null test, so a new index needs its
// object here as well as its row in kSlots.
TfpStatus::TfpStatus(TLog* log) : Log(log) {
  fields_[sfReady] = std::make_unique<TfpStatusField_Ready>(log);
  fields_[sfBusy] = std::make_unique<TfpStatusField_Busy>(log);
  fields_[sfCanPrintUnfisc] = std::make_unique<TfpStatusField_CanPrintUnfisc>(log);
  fields_[sfQueueSize] = std::make_unique<TfpStatusField_QueueSize>(log);
  fields_[sfDrawerOpened] = std::make_unique<TfpStatusField_DrawerOpened>(log);
  fields_[sfShiftState] = std::make_unique<TfpStatusField_ShiftState>(log);
  fields_[sfSerialNum] = std::make_unique<TfpStatusField_SerialNum>(log);
  fields_[sfLastShiftNum] = std::make_unique<TfpStatusField_LastShiftNum>(log);
  fields_[sfLastDocNum] = std::make_unique<TfpStatusField_LastDocNum>(log);
  fields_[sfLastReceiptNum] = std::make_unique<TfpStatusField_LastReceiptNum>(log);
  fields_[sfSaledValue] = std::make_unique<TfpStatusField_SaledValue>(log);
  fields_[sfCashRegValue] = std::make_unique<TfpStatusField_CashRegValue>(log);
  fields_[sfPaperStatus] = std::make_unique<TfpStatusField_PaperStatus>(log);
  fields_[sfXMLbuffer] = std::make_unique<TfpStatusField_XMLbuffer>(log);
  fields_[sfEKLZnearEnd] = std::make_unique<TfpStatusField_EKLZnearEnd>(log);
  fields_[sfOFDunSentCount] = std::make_unique<TfpStatusField_OFDunSentCount>(log);
  fields_[sfOFDoldestUnSent] = std::make_unique<TfpStatusField_OFDoldestUnSent>(log);
  fields_[sfInternalDT] = std::make_unique<TfpStatusField_InternalDT>(log);
  fields_[sfProgramDTmin] = std::make_unique<TfpStatusField_ProgramDTmin>(log);
  fields_[sfEKLZdaysNearEnd] = std::make_unique<TfpStatusField_EKLZdaysNearEnd>(log);
}

TfpStatus::~TfpStatus() {
  // Reverse order of creation.
  for (auto field = fields_.rbegin(); field != fields_.rend(); ++field) field->reset();
}

// Fields that share a mask are requested together, as Ready and Busy are. The XML buffer has mask
// 0 and is never marked as requested, so it gets no default.
void TfpStatus::SetRequested(uint32_t mask) {
  for (auto& f : fields_) {
    f->Requested = (f->Slot().Mask & mask) != 0;
    f->Filled = false;
  }
}

std::string TfpStatus::RequestedNames() const {
  std::string s;
  for (const auto& f : fields_)
    if (f->Requested) s += f->FieldName() + ", ";
  return s;
}

std::string TfpStatus::FilledText() const {
  std::string s;
  for (const auto& f : fields_)
    if (f->Filled) s += f->FieldName() + ": " + f->ValueText() + "; ";
  return s;
}

void TfpStatus::FillHostRecord(XeloStatus* record, int32_t* filledFields, TXeloresult& result) {
  // Defaults go in before anything is copied. Fields that already hold a value keep it, and fields
  // nobody asked for are left alone.
  for (auto& f : fields_)
    if (f->Requested && !f->Filled) f->SetDefault();

  // Work on a zeroed local copy of the bytes the host knows, so that nothing
  // past its Size is read or written.
  XeloStatus local;
  std::memset(&local, 0, sizeof local);
  size_t known = 0;
  if (record) {
    int32_t size = 0;
    // The first four bytes of the record are read as its size, and the host must set them before
    // the call. A size of zero or less leaves known at 0, so no member counts as covered and the
    // record is not written. A size larger than the structure is cut to the structure.
    std::memcpy(&size, record, sizeof size);
    if (size > 0) known = static_cast<size_t>(size) < sizeof local ? static_cast<size_t>(size) : sizeof local;
    std::memcpy(&local, record, known);
  }

  // This must precede the copy loop, because it can replace the XML text that the loop then hands
  // over.
  if (result.History) MergeErrorHistory(local, known, filledFields != nullptr, result);

  unsigned char* bytes = reinterpret_cast<unsigned char*>(&local);
  for (const auto& f : fields_) {
    if (!f->Filled) continue;
    const TStatusSlot& slot = f->Slot();
    // The slot of the XML buffer has width 0, so the general copy below would move nothing for it.
    if (f.get() == fields_[sfXMLbuffer].get()) {
      CopyXmlBuffer(local, known, filledFields != nullptr, result);
      continue;
    }
    // A member that the host's size cuts through is skipped as a whole, never written in part.
    if (!Covers(known, slot.Offset, slot.Width)) continue;
    // RecordBytes must return at least Width bytes, since that many are read from it.
    const std::string enc = f->RecordBytes();
    std::memcpy(bytes + slot.Offset, enc.data(), slot.Width);
  }

  // Members that no field touched go back as the host supplied them, because the local copy
  // started from its bytes.
  if (record && known > 0) std::memcpy(record, &local, known);

  // The mask reports every filled field, including ones that were not requested. The XML buffer
  // adds no bit to it.
  if (filledFields) {
    uint32_t mask = 0;
    for (const auto& f : fields_)
      if (f->Filled) mask |= f->Slot().Mask;
    *filledFields = static_cast<int32_t>(mask);
  }
}

void TfpStatus::CopyXmlBuffer(XeloStatus& local, size_t known, bool filledFieldsGiven, TXeloresult& result) {
  // A member the host's Size covers only partly reads as absent.
  char* buffer = nullptr;
  int32_t available = 0;
  if (Covers(known, offsetof(XeloStatus, XMLBuffer), sizeof(char*)))
    std::memcpy(&buffer, reinterpret_cast<const char*>(&local) + offsetof(XeloStatus, XMLBuffer), sizeof buffer);
  if (!buffer) return;
  const bool sizeKnown = Covers(known, offsetof(XeloStatus, XMLBufferSize), sizeof(int32_t));
  if (sizeKnown)
    std::memcpy(&available, reinterpret_cast<const char*>(&local) + offsetof(XeloStatus, XMLBufferSize),
                sizeof available);

  const std::string& xml = XMLbuffer().Value;
  // The text, a NUL, and the terminating NUL.
  const int64_t needed = static_cast<int64_t>(xml.size()) + 2;
  std::string message;
  std::string reason;
  if (available < needed) {
    message = StrFormat("Need XeloStatus.XMLBufferSize %lld or more", static_cast<long long>(needed));
  } else if (!pf::CopyToHostMemory(buffer, (xml + '\0' + '\0').data(), static_cast<size_t>(needed), reason)) {
    // A buffer the host cannot let us write is its fault, not a crash of its process.
    message = CopyExceptionMessage("XeloStatusIntern.XMLBuffer", reason);
  }
  if (message.empty()) return;
  if (sizeKnown) {
    const int32_t n = static_cast<int32_t>(needed);
    std::memcpy(reinterpret_cast<char*>(&local) + offsetof(XeloStatus, XMLBufferSize), &n, sizeof n);
  }
  if (filledFieldsGiven || result.Code != 0) {
    if (Log) Log->Log(llDetail, message);
  } else {
    result.SetResult(xrAssertInsufficientBufferSize, message);
  }
}

void TfpStatus::MergeErrorHistory(const XeloStatus& local, size_t known, bool forFiscalDocument, TXeloresult& result) {
  TErrorsHistory& history = *result.History;
  char* buffer = nullptr;
  if (Covers(known, offsetof(XeloStatus, XMLBuffer), sizeof(char*)))
    std::memcpy(&buffer, reinterpret_cast<const char*>(&local) + offsetof(XeloStatus, XMLBuffer), sizeof buffer);
  int32_t available = 0;
  if (Covers(known, offsetof(XeloStatus, XMLBufferSize), sizeof(int32_t)))
    std::memcpy(&available, reinterpret_cast<const char*>(&local) + offsetof(XeloStatus, XMLBufferSize),
                sizeof available);
  const bool hasErrors = history.Count() > 0;
  if (!buffer) {
    if (hasErrors && Log)
      Log->Log(llDetail,
               "XMLBuffer is nil, driver cannot return error history: " + history.GetLastErrorsXml().Root().Render());
    return;
  }
  xml::TXmlDoc doc;
  bool parsed = false;
  if (XMLbuffer().Filled && !XMLbuffer().Value.empty()) parsed = doc.Parse(XMLbuffer().Value).empty() && doc.Root();
  if (!parsed) doc.Create(forFiscalDocument ? "FiscalDocumentReturn" : "GetStatusReturn");
  xml::TXmlNode info = doc.Root().Child("PrinterInfo");
  if (!info) info = doc.Root().AppendChild("PrinterInfo");
  const xml::TXmlDoc errors = history.GetLastErrorsXml();
  info.AppendCopy(errors.Root());
  const std::string text = doc.Render();
  if (static_cast<int64_t>(text.size()) + 1 < available) {
    XMLbuffer().SetValue(text);
  } else if (hasErrors && Log) {
    Log->Log(llDetail, "Not enough space in XMLBuffer to add error history, " +
                           StrFormat("%d bytes are needed, %d bytes are available: %s",
                                     static_cast<int>(text.size() + 1), available, errors.Root().Render().c_str()));
  }
}
