#include "device/uProto.h"

#include <mutex>

#include "common/uCallbacks.h"
#include "common/uLog.h"
#include "device/uAnswerFields.h"
#include "device/uPlanRead.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"

namespace {
std::mutex gTimeoutsLock;
std::optional<TLinkTimeouts> gTimeoutsOverride;

TLinkTimeouts LinkTimeouts() {
  std::lock_guard<std::mutex> g(gTimeoutsLock);
  // Returns a copy made under the lock, so a link being created keeps its own values even if the
  // override changes meanwhile.
  return gTimeoutsOverride ? *gTimeoutsOverride : TLinkTimeouts();
}

// Model codes of the rows of the model table.
constexpr int kModelCodes[] = {8, 1, 2, 3, 4, 5};

constexpr const char* kNoDevice = "Неправильный номер СОМ-порта или устройство не найдено";

// Options this protocol always declares (numbers of the option table).
constexpr size_t kAlwaysOptions[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 19, 20, 23, 26, 27, 39, 43, 44, 47};
constexpr int kOptCorrectionReceipt = 45;
constexpr int kOptCheckMarking = 50;
constexpr int kOptCorrectionReceipt2 = 51;
}  // namespace

void TProto::SetLinkTimeoutsOverride(const std::optional<TLinkTimeouts>& timeouts) {
  std::lock_guard<std::mutex> g(gTimeoutsLock);
  gTimeoutsOverride = timeouts;
}

// The bound 6 is the length of kModelCodes and must change with it; row 0 gives 8, row 6 gives -1.
int TProto::ModelCode(int row) { return row >= 0 && row < 6 ? kModelCodes[row] : -1; }

const char* TProto::ModelName(int row) {
  const auto models = PrinterModels();
  return row >= 0 && static_cast<size_t>(row) < models.size() ? models[static_cast<size_t>(row)].Name : "";
}

TProto::TProto(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks)
    : TBaseProto(parameters, result, log, callBacks) {
  const int comNum = static_cast<int>(Parameters.Item(dpCOMnum).GetInt64(1));
  const int baudRate = static_cast<int>(Parameters.Item(dpBaudRate).GetInt64(57600));
  DefCustomerEmailPhone = Parameters.Item(dpDefCustomerEmailPhone).StringValue;
  const std::string portPath = Parameters.Item(dpPortPath).StringValue;
  std::string password = Parameters.Item(dpConnectionPassword).StringValue;
  if (password.empty()) password = TLowLvl::kDefaultPassword;

  Link = std::make_unique<TLowLvl>(comNum, result, Log, baudRate, password, portPath, LinkTimeouts());
  Link->SetValueTexts(DefaultFfdValueTexts());
  // A port-open error goes on to Identify, which replaces it with the no-device message; any other
  // failure, such as 302 for a bad password, stays in result and nothing is asked.
  if (result.Code != xrOk && result.Code != xrPortOpenError) return;  // a setting the link refused
  Identify(result);
}

TProto::~TProto() {
  // The port closes before the base frees the status model.
  Link.reset();
}

TAnswer TProto::Execute(const TRequest& request, TXeloresult& result) { return Link->Execute(request, result); }

namespace {
// A request of an information command with the sub-request numbered `number` in `table`.
TRequest WithSubRequest(TRequest request, TRequest& (TRequest::*add)(int), TNumberedTable table, int number) {
  (request.*add)(FindNumberIndex(table, number));
  return request;
}
}  // namespace

TRequest TProto::DeviceInfo(int number) const {
  return WithSubRequest(Request(TCommand::GetKKTinfo), &TRequest::AddDeviceInfoRequest, DeviceInfoRequests(), number);
}

TRequest TProto::FNInfo(int number) const {
  return WithSubRequest(Request(TCommand::GetFNinfo), &TRequest::AddFNInfoRequest, FNInfoRequests(), number);
}

TRequest TProto::ShiftData(int number) const {
  return WithSubRequest(Request(TCommand::GetShiftData), &TRequest::AddShiftCounterRequest, ShiftDataRequests(),
                        number);
}

TRequest TProto::ReceiptData(int number) const {
  return WithSubRequest(Request(TCommand::GetRecData), &TRequest::AddReceiptDataRequest, ReceiptDataRequests(), number);
}

void TProto::Identify(TXeloresult& result) {
  // Only the first answer decides whether a register is there at all.
  if (result.Code != xrOk || !Execute(DeviceInfo(2), result)) {
    result.SetResult(xrLogicError, kNoDevice);
    return;
  }
  ReadFfdVersion();
  ReadRegisteredSno();
  ReadModel();
  // The FN number tells this register from another one behind a port that
  // comes back.
  const TAnswer fn = Execute(FNInfo(1), *InnerResult);
  if (fn) FnNumber = Utf8From866(fn.GetField(FnInfoAnswer::kValue));
  // Asked for the log only.
  Execute(DeviceInfo(15), *InnerResult);
  const std::string firmwareId = ReadFirmwareId();
  CheckSpecialModes(firmwareId);
  CheckVatSupport(firmwareId);
  // What a close whose answer is lost is judged by, known before the first
  // receipt of the instance.
  ReadLastClosedReceipt();
  Link->SetRegisterCheck([this](TXeloresult& check) { return CheckRegister(check); });
  result.SetResult(xrOk);
}

TLowLvl::TRegisterVerdict TProto::CheckRegister(TXeloresult& result) {
  using TVerdict = TLowLvl::TRegisterVerdict;
  const TAnswer kkt = Execute(DeviceInfo(1), result);
  if (!kkt) return TVerdict::Unknown;
  const std::string factory = Utf8From866(kkt.GetField(KktInfoAnswer::kValue));
  const TAnswer fnAnswer = Execute(FNInfo(1), result);
  if (!fnAnswer) return TVerdict::Unknown;
  const std::string fn = Utf8From866(fnAnswer.GetField(FnInfoAnswer::kValue));
  // What was not known of the first register is not compared; an FN
  // unknown from start-up leaves only the factory number, when known.
  const bool sameFactory = FactoryNumber.empty() || factory == FactoryNumber;
  const bool sameFn = FnNumber.empty() || fn == FnNumber;
  if (sameFactory && sameFn) {
    if (FactoryNumber.empty() && !FnNumber.empty()) FactoryNumber = factory;
    Log.Logf(llWarning, "The register is the one the work began with (factory number %s, FN %s)", factory.c_str(),
             fn.c_str());
    result.SetResult(xrOk);
    return TVerdict::Same;
  }
  const std::string before = FactoryNumber.empty() ? "ФН " + FnNumber
                                                   : "заводского номера " + FactoryNumber + ", ФН " + FnNumber;
  result.SetResult(xrLogicError, "На порту другая ККТ: заводской номер " + factory + ", ФН " + fn + " вместо " +
                                     before + "; ей ничего не отправлено");
  Log.Log(llWarning, result.FullText());
  return TVerdict::Other;
}

void TProto::GetDriverOptions(TDriverOptions& options) {
  options.reset();
  for (const size_t n : kAlwaysOptions) options.set(n);
  if (!Ffd11) options.set(kOptCorrectionReceipt);
  if (Ffd12) options.set(kOptCheckMarking);
  if (Ffd11) options.set(kOptCorrectionReceipt2);
}

TPlanRegister TProto::PlanRegister() const {
  TPlanRegister reg;
  reg.ModelIndex = ModelIndex;
  reg.Ffd12 = Ffd12;
  reg.SubLineWidth = SubLineWidth;
  return reg;
}

bool TProto::Started(TXeloresult& result) {
  // The outcome goes to InnerResult, so a failed queue check doesn't stop the start.
  CheckOFDQueue(true, true, *InnerResult);
  result.SetResult(xrOk);
  return true;
}
