#include "srvRegister.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include <pugixml.hpp>

#include "hostkit/hkRecords.h"
#include "srvDialogs.h"
#include "srvDocument.h"

namespace srv {
namespace {

using nlohmann::json;

// Zeroing makes fields the driver leaves alone read as 0; Size must hold the record's size before
// each call.
XeloStatus NewStatus() {
  XeloStatus s;
  std::memset(&s, 0, sizeof s);
  s.Size = sizeof s;
  return s;
}

// Codes that say the register was not reached at all (port, line, answer).
bool LinkFailure(int code) {
  // Relies on the low-level codes being numbered as one block between these two constants.
  return code == XeloResultPortOpenError || (code >= XeloResultLowNotReady && code <= XeloResultLowInternalError);
}

// The register reports paper out by refusing to print (device error 0x08);
// the status record's paper flags are not filled by this driver.
bool PaperOutFailure(int code, const std::string& message) {
  // The text is Russian for "end of paper" and is compared byte by byte with the driver's UTF-8
  // message, so this source must stay saved as UTF-8.
  return code == XeloResultLogicPaperOut || message.find("Конец бумаги") != std::string::npos;
}

json OrNullText(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

}  // namespace

namespace {
// The folder the driver writes the instance's log to, as DriverParamsXml sets it.
std::string LogFolderOf(const TRegisterConfig& reg, const std::string& logsFolder) {
  // The register's own LogsFolderPath wins over the server's folder. Otherwise "logs" and the id
  // "front" give "logs/front".
  for (const auto& p : reg.Params)
    if (p.Name == "LogsFolderPath") return p.Integer ? std::string() : p.TextValue;
  return logsFolder.empty() ? std::string() : logsFolder + "/" + reg.Id;
}
}  // namespace

// paramsXml_ and logFolder_ read config_, not the moved-from parameter, so config_ must be
// declared before them. The driver must outlive this object, whose destructor still calls Done
// through it.
TRegister::TRegister(int32_t number, TRegisterConfig config, const std::string& logsFolder, TDriverLibrary& driver,
                     TTaskStore& store, TTaskMetrics& metrics, int reconnectMs, int statusPollMs)
    : number_(number),
      config_(std::move(config)),
      paramsXml_(DriverParamsXml(config_, logsFolder)),
      driver_(driver),
      store_(store),
      metrics_(metrics),
      reconnectMs_(reconnectMs),
      statusPollMs_(statusPollMs),
      logFolder_(LogFolderOf(config_, logsFolder)) {}

// Destroying a thread that is still joinable would end the process, so Stop joins it first.
TRegister::~TRegister() { Stop(); }

void TRegister::Start() {
  thread_ = std::thread([this] { Run(); });
  statusThread_ = std::thread([this] { RunStatusCalls(); });
}

void TRegister::Stop() {
  stop_ = true;
  Wake();
  { std::lock_guard<std::mutex> lock(fullMu_); }
  fullCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (statusThread_.joinable()) statusThread_.join();
  std::lock_guard<std::mutex> lock(callMu_);
  if (started_) driver_.Done(number_);
  started_ = false;
}

void TRegister::Wake() {
  {
    // Setting the flag under the mutex closes the gap between Run testing its condition and going
    // to sleep, where a bare notify would be lost.
    std::lock_guard<std::mutex> lock(wakeMu_);
    pending_ = true;
  }
  wake_.notify_all();
}

void TRegister::AskAhead(const std::string& taskId, int32_t fields) {
  {
    std::lock_guard<std::mutex> lock(wakeMu_);
    aheadWanted_[taskId] = fields;
  }
  wake_.notify_all();
}

void TRegister::DropAskAhead(const std::string& taskId) {
  std::lock_guard<std::mutex> lock(wakeMu_);
  aheadWanted_.erase(taskId);
}

bool TRegister::AskAheadWanted() {
  std::lock_guard<std::mutex> lock(wakeMu_);
  return !aheadWanted_.empty();
}

void TRegister::AskAheadNow() {
  std::map<std::string, int32_t> wanted;
  {
    std::lock_guard<std::mutex> lock(wakeMu_);
    wanted.swap(aheadWanted_);
  }
  std::lock_guard<std::mutex> lock(callMu_);
  askedAhead_.reset();
  // Not asked for tasks that came meanwhile: those wait for the next question.
  TAskedAhead a;
  for (const auto& [id, fields] : wanted) {
    a.Fields |= fields;
    a.ForTasks.insert(id);
  }
  // A failure here is met again by the task's own question, which says so.
  TCallResult r;
  if (!started_ || a.ForTasks.empty() || !AskRecord(a.Fields, a.Mark, r)) return;
  a.InstanceRun = instanceRun_;
  a.At = std::chrono::steady_clock::now();
  askedAhead_ = std::move(a);
}

std::optional<TRegisterMark> TRegister::TakeAskedAhead(const std::string& taskId, int32_t fields) {
  std::optional<TAskedAhead> a;
  a.swap(askedAhead_);
  if (!a || a->ForTasks.count(taskId) == 0 || (a->Fields & fields) != fields || a->InstanceRun != instanceRun_ ||
      std::chrono::steady_clock::now() - a->At > kAskedAheadFor)
    return std::nullopt;
  return a->Mark;
}

void TRegister::SleepFor(int ms) {
  std::unique_lock<std::mutex> lock(wakeMu_);
  // Only stop_ ends the pause early; a new task does not, so an unreachable register is not
  // retried at each request.
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

void TRegister::WaitForWake(int ms) {
  std::unique_lock<std::mutex> lock(wakeMu_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pending_ || stop_.load(); });
  pending_ = false;
}

void TRegister::StoreBackoff() {
  storeBackoffMs_ = std::min(std::max(storeBackoffMs_ * 2, 100), 5000);
  SleepFor(storeBackoffMs_);
}

void TRegister::CountFailure(int code) {
  ++callFailures_;
  if (LinkFailure(code)) ++linkErrors_;
}

TCallResult TRegister::LastError() {
  XeloLogicError info;
  std::memset(&info, 0, sizeof info);
  info.Size = sizeof info;
  driver_.GetLastLogicError(number_, &info);
  return {info.Code, hostkit::ShortText(info.TextUtf8), TTaskStore::NowText()};
}

bool TRegister::EnsureStarted() {
  std::lock_guard<std::mutex> lock(callMu_);
  if (started_) return true;
  if (everStarted_) ++reconnects_;
  const int32_t code = driver_.Init(number_, paramsXml_.c_str(), &AnswerDialog, nullptr);
  instanceSerial_.clear();  // a new instance may talk to another register
  if (code == XeloResultOk) {
    started_ = true;
    ++instanceRun_;
    everStarted_ = true;
    pollNow_ = true;
    online_ = true;
    std::lock_guard<std::mutex> state(stateMu_);
    lastError_ = {};
    return true;
  }
  TCallResult r = LastError();
  r.Code = code;
  // Starting fails when no register answers on the port.
  ++callFailures_;
  ++linkErrors_;
  // The instance exists whatever XeloInit returned; it is started afresh next time.
  driver_.Done(number_);
  online_ = false;
  std::lock_guard<std::mutex> state(stateMu_);
  lastError_ = r;
  return false;
}

TRegister::TStatusCall::TStatusCall(TRegister& r) : R(r) {
  {
    std::lock_guard<std::mutex> state(R.stateMu_);
    R.statusCallWall_ = std::chrono::system_clock::now();
  }
  R.statusCallSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

TRegister::TStatusCall::~TStatusCall() { R.statusCallSince_ = 0; }

std::optional<std::chrono::steady_clock::time_point> TRegister::NotAnsweringSince() const {
  const int64_t since = statusCallSince_.load();
  if (since == 0) return std::nullopt;
  const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(since)};
  if (std::chrono::steady_clock::now() - at < std::chrono::milliseconds(kNotAnsweringMs)) return std::nullopt;
  return at;
}

bool TRegister::AskMark(int32_t mask, TRegisterMark& mark, TCallResult& result) {
  XeloStatus st = NewStatus();
  TStatusCall call(*this);
  const int32_t code = driver_.GetStatus(number_, &st, mask);
  if (code != XeloResultOk) {
    result = LastError();
    result.Code = code;
    CountFailure(code);
    return false;
  }
  online_ = true;
  if (mask & XeloFieldLastDocNum) mark.DocNumber = static_cast<int64_t>(st.LastDocNum);
  if (mask & XeloFieldSerialNum) mark.Serial = hostkit::ShortText(st.SerialNum);
  if (mask & XeloFieldCashRegValue) mark.Cash = static_cast<int64_t>(st.CashRegValue);
  if (mask & XeloFieldShiftState) mark.ShiftState = st.ShiftState;
  if (mask & XeloFieldLastShiftNum) mark.ShiftNumber = static_cast<int64_t>(static_cast<uint16_t>(st.LastShiftNum));
  std::lock_guard<std::mutex> state(stateMu_);
  if (mark.DocNumber) lastDocNumber_ = mark.DocNumber;
  return true;
}

TRegister::TCurrentTask::TCurrentTask(TRegister& r, const std::string& id) : r_(r) {
  std::lock_guard<std::mutex> state(r_.stateMu_);
  r_.currentTask_ = id;
}

TRegister::TCurrentTask::~TCurrentTask() {
  std::lock_guard<std::mutex> state(r_.stateMu_);
  r_.currentTask_.clear();
}

bool TRegister::Finish(TPendingEnd end) {
  pendingEnd_ = std::move(end);
  return StorePendingEnd();
}

bool TRegister::StorePendingEnd() {
  if (!pendingEnd_) return true;
  if (!ends_.Finish(*pendingEnd_)) return false;
  pendingEnd_.reset();
  return true;
}

TRegister::TResolve TRegister::ResolveLeftRunning() {
  // Only this worker starts its register's tasks: none can be running that
  // it has not started since it last looked.
  if (noneLeftRunning_) return TResolve::Clear;
  for (const TTask& t : store_.Running(config_.Id)) {
    // Another register on the port, or a document nothing shows: a person decides.
    if (t.NeedsPerson) return TResolve::WaitPerson;
    const TDocPlan plan = PlanOf(t.Kind, t.Document);
    std::optional<TRegisterMark> after;
    TCallResult r;
    if (plan.Class != TDocClass::NonFiscal) {
      TRegisterMark m;
      std::lock_guard<std::mutex> lock(callMu_);
      if (AskMark(FieldsToAsk(plan.Class), m, r)) after = m;
    }
    TOutcome o = SettleLeftRunning(plan, t.Before, after);
    if (!after && plan.Class != TDocClass::NonFiscal) {
      o.Message += " (" + std::to_string(r.Code) + " " + ResultName(r.Code) + ": " + r.Message + ")";
      std::lock_guard<std::mutex> state(stateMu_);
      lastError_ = r;
    }
    if (!Finish({t.Id, t.Kind, o, std::string(), std::nullopt})) return TResolve::WaitStore;
    // A later task never runs before this one is settled: its number would be taken for this one's.
    if (o.NeedsPerson) return TResolve::WaitPerson;
    if (o.Unresolved) return TResolve::WaitRegister;
  }
  noneLeftRunning_ = true;
  return TResolve::Clear;
}

bool TRegister::AskRecord(int32_t mask, TRegisterMark& mark, TCallResult& result) {
  const bool asked = AskMark(instanceSerial_.empty() ? mask : mask & ~XeloFieldSerialNum, mark, result);
  if (mark.Serial)
    instanceSerial_ = *mark.Serial;
  else if (!instanceSerial_.empty())
    mark.Serial = instanceSerial_;
  return asked;
}

TRegister::TPreTask TRegister::MarkBefore(const TTask& task, const TDocPlan& plan, TRegisterMark& before) {
  const int32_t mask = FieldsToAsk(plan.Class);
  // Taken whatever the task: what it sends makes the record asked ahead old.
  const std::optional<TRegisterMark> ahead = TakeAskedAhead(task.Id, mask);
  DropAskAhead(task.Id);  // come up before its question: asked below instead
  if (plan.Class == TDocClass::NonFiscal) return TPreTask::Ready;
  if (ahead) {
    before = *ahead;
    return TPreTask::Ready;
  }
  TCallResult r;
  if (AskRecord(mask, before, r)) return TPreTask::Ready;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    lastError_ = r;
  }
  if (LinkFailure(r.Code)) {
    // The register is out of reach: the task waits in the queue, and the
    // instance is started afresh (the port may have come back as a new
    // device) once the register answers again.
    driver_.Done(number_);
    started_ = false;
    online_ = false;
    return TPreTask::StayQueued;
  }
  noneLeftRunning_ = false;
  switch (store_.Start(task.Id, TRegisterMark{})) {
    case TTaskStore::TStart::Error: return TPreTask::StoreFailed;
    case TTaskStore::TStart::NotQueued: return TPreTask::StayQueued;
    case TTaskStore::TStart::Started: break;
  }
  Finish({task.Id, task.Kind, PreCheckFailed(r.Code, r.Message), std::string(), std::nullopt});
  return TPreTask::StayQueued;
}

bool TRegister::Execute(const TTask& task) {
  TCurrentTask current(*this, task.Id);
  std::lock_guard<std::mutex> lock(callMu_);
  const TDocPlan plan = PlanOf(task.Kind, task.Document);
  TRegisterMark before;
  switch (MarkBefore(task, plan, before)) {
    case TPreTask::Ready: break;
    case TPreTask::StayQueued: return true;
    case TPreTask::StoreFailed: return false;
  }
  // Committed before anything reaches the register: a task found running
  // after a crash is judged by these numbers, never run again.
  const auto startedAt = std::chrono::steady_clock::now();
  noneLeftRunning_ = false;
  switch (store_.Start(task.Id, before)) {
    case TTaskStore::TStart::Error: return false;     // nothing is sent that could not be recorded
    case TTaskStore::TStart::NotQueued: return true;  // cancelled meanwhile
    case TTaskStore::TStart::Started: break;
  }
  const TRun run = RunAtRegister(task);
  // The dialogs answered for it are part of the task's record.
  if (!run.Warnings.empty()) store_.SetWarnings(task.Id, run.Warnings);
  TOutcome outcome{kDone, run.Result.Code, run.Result.Message, run.DocNumber};
  if (run.Result.Code != XeloResultOk) {
    // A failure may come after the register stored the document (paper out
    // while printing its tail, an answer lost for good): its record says.
    std::optional<TRegisterMark> after;
    if (plan.Class != TDocClass::NonFiscal) {
      TRegisterMark m;
      TCallResult again;
      if (AskMark(FieldsToAsk(plan.Class), m, again)) after = m;
    }
    outcome = JudgeFailed(plan, run.Result.Code, run.Result.Message, before, after);
  }
  // An end the register's record shows just as well need not be synced
  // before the client hears it: lost with the power, it is settled alike.
  const auto sync = RecordShowsOutcome(plan, outcome) ? TTaskStore::TSync::WithNext : TTaskStore::TSync::Now;
  Finish({task.Id, task.Kind, outcome, run.Answer,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count(), sync});
  NoteTaskEnd(task, run.Result, outcome);
  return true;
}

TRegister::TRun TRegister::RunAtRegister(const TTask& task) {
  TRun run;
  int32_t code = XeloResultOk;
  const std::string driverDoc = Utf8Declared(task.Document);
  const char* doc = driverDoc.c_str();
  TDialogLog dialogs;
  if (task.Kind == TTaskKind::Fiscal) {
    code = CallFiscal(doc, MarkingCheck(task.Document), run.DocNumber, run.Answer);
  } else if (task.Kind == TTaskKind::Unfiscal) {
    code = driver_.UnfiscalPrint(number_, doc, 0);
  } else if (task.Kind == TTaskKind::Display) {
    code = driver_.CustomerDisplay(number_, doc, 0);
  } else if (task.Kind == TTaskKind::Program) {
    code = driver_.Program(number_, doc);
  } else if (task.Kind == TTaskKind::Drawer) {
    code = driver_.OpenDrawer(number_, task.Drawer);
  } else if (task.Kind == TTaskKind::Menu) {
    std::vector<char> buf(XeloXmlAnswerSize, '\0');
    char* p = buf.data();
    code = driver_.MenuOperation(number_, doc, &p);
    buf.back() = '\0';
    run.Answer = buf.data();
  }
  run.Result = LastError();
  run.Result.Code = code;
  if (code != XeloResultOk) CountFailure(code);
  run.Warnings = dialogs.Texts();
  return run;
}

void TRegister::NoteTaskEnd(const TTask& task, const TCallResult& result, const TOutcome& outcome) {
  const bool printing = task.Kind == TTaskKind::Fiscal || task.Kind == TTaskKind::Unfiscal;
  std::lock_guard<std::mutex> st(stateMu_);
  if (PaperOutFailure(result.Code, result.Message))
    paperOut_ = true;
  else if (result.Code == XeloResultOk && printing)
    paperOut_ = false;
  if (outcome.DocNumber) lastDocNumber_ = outcome.DocNumber;
  // An error stays shown until the next task of the register succeeds.
  lastError_ = result.Code != XeloResultOk ? result : TCallResult{};
}

int32_t TRegister::CallFiscal(const char* doc, bool markingCheck, std::optional<int64_t>& docNumber,
                              std::string& answer) {
  XeloStatus st = NewStatus();
  // A marking check's verdict comes back in the status record's XML buffer.
  std::vector<char> xml(markingCheck ? XeloXmlAnswerSize : 0, '\0');
  if (markingCheck) {
    st.XMLBuffer = xml.data();
    st.XMLBufferSize = static_cast<int32_t>(xml.size());
  }
  int32_t filled = 0;
  const int32_t code = driver_.FiscalDocument(number_, doc, &st, &filled);
  if (filled & XeloFieldLastDocNum) docNumber = static_cast<int64_t>(st.LastDocNum);
  if (markingCheck) {
    xml.back() = '\0';
    answer = xml.data();
  }
  return code;
}

bool TRegister::ExpireIfDue(const TTask& task) {
  if (task.ExpiresAt.empty() || task.ExpiresAt > TTaskStore::NowText()) return false;
  ends_.Expire(task);
  return true;
}

void TRegister::ExpireDue() {
  for (const std::string& id : store_.DueToExpire(config_.Id, TTaskStore::NowText()))
    if (const auto t = store_.Get(id)) ExpireIfDue(*t);
}

void TRegister::RefreshStatus() {
  XeloStatus st = NewStatus();
  TStatusCall call(*this);
  const int32_t code = driver_.GetStatus(number_, &st,
                                         XeloFieldNotReadyBusy | XeloFieldPaperStatus | XeloFieldShiftState |
                                             XeloFieldSerialNum | XeloFieldLastShiftNum | XeloFieldLastDocNum |
                                             XeloFieldEKLZnearEndOFDunSent);
  if (code != XeloResultOk) {
    TCallResult r = LastError();
    r.Code = code;
    CountFailure(code);
    if (LinkFailure(code)) {
      // Unplugged or switched off while idle: shown at once, and the
      // instance is started afresh once the register answers again.
      driver_.Done(number_);
      started_ = false;
      online_ = false;
    }
    std::lock_guard<std::mutex> state(stateMu_);
    lastError_ = r;
    return;
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string model;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    model = model_;
  }
  // The driver's log is written behind its calls: looked for a few times.
  if (model.empty() && modelLooks_ < 20) {
    ++modelLooks_;
    model = ModelFromLog(logFolder_, number_);
  }
  std::lock_guard<std::mutex> state(stateMu_);
  statusKnown_ = true;
  statusAt_ = TTaskStore::NowText();
  shiftState_ = st.ShiftState;
  // LastShiftNum is the last closed shift; an open one is the next.
  shiftNumber_ = static_cast<int64_t>(st.LastShiftNum) + (st.ShiftState != 0 ? 1 : 0);
  shiftClock_.Observe(st.ShiftState, shiftNumber_, now);
  paperStatus_ = st.PaperStatus;
  ofdUnsent_ = st.OFDunSentCount;
  ofdOldest_ = st.OFDoldestUnSent;
  serial_ = hostkit::ShortText(st.SerialNum);
  instanceSerial_ = serial_;
  lastDocNumber_ = static_cast<int64_t>(st.LastDocNum);
  model_ = model;
}

bool TRegister::ReadyForNextTask() {
  // A task's end not stored yet comes before anything else at the register.
  if (!StorePendingEnd()) {
    StoreBackoff();
    return false;
  }
  storeBackoffMs_ = 0;
  if (!EnsureStarted()) {
    MarkRunningUnreachable();
    ExpireDue();
    SleepFor(reconnectMs_);
    return false;
  }
  switch (ResolveLeftRunning()) {
    case TResolve::Clear: return true;
    case TResolve::WaitRegister:
      ExpireDue();
      SleepFor(reconnectMs_);
      return false;
    case TResolve::WaitPerson:
      ExpireDue();
      WaitForWake(reconnectMs_);
      return false;
    case TResolve::WaitStore: return false;  // the held end is stored first, with its back-off
  }
  return false;
}

void TRegister::MarkRunningUnreachable() {
  TCallResult r;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    r = lastError_;
  }
  for (const TTask& t : store_.Running(config_.Id))
    if (!t.NeedsPerson)
      store_.MarkUnresolved(t.Id, "unresolved: the register cannot be reached (" + std::to_string(r.Code) + " " +
                                      ResultName(r.Code) + ": " + r.Message + "); the task is settled once it answers");
}

void TRegister::Run() {
  using Clock = std::chrono::steady_clock;
  // An idle register's status is asked every statusPollMs_, and once the
  // register has been quiet for a moment after a task (not between the
  // tasks of a queue: they go first).
  const auto settle = std::chrono::milliseconds(300);
  auto nextPoll = Clock::now();
  // When the register has been quiet long enough after its last task; none: no task since the last poll.
  auto quietAfterTask = Clock::time_point::max();
  while (!stop_) {
    if (!ReadyForNextTask()) continue;
    {
      std::lock_guard<std::mutex> lock(wakeMu_);
      pending_ = false;
    }
    if (auto task = store_.NextQueued(config_.Id)) {
      if (ExpireIfDue(*task)) continue;
      if (!Execute(*task)) {
        // The store takes no writes: the task stays queued, tried again after a pause.
        StoreBackoff();
        continue;
      }
      storeBackoffMs_ = 0;
      quietAfterTask = Clock::now() + settle;
      if (!online_) SleepFor(reconnectMs_);
      continue;
    }
    // A task about to be stored: the register is asked for it meanwhile.
    if (AskAheadWanted()) {
      AskAheadNow();
      continue;
    }
    const auto now = Clock::now();
    bool poll = now >= nextPoll || now >= quietAfterTask;
    {
      std::lock_guard<std::mutex> lock(callMu_);
      poll = poll || pollNow_;
      if (poll && started_) {
        pollNow_ = false;
        RefreshStatus();
      }
    }
    if (poll) {
      quietAfterTask = Clock::time_point::max();
      nextPoll = Clock::now() + std::chrono::milliseconds(statusPollMs_);
      if (!online_) SleepFor(reconnectMs_);
      continue;
    }
    auto until = std::min(nextPoll, now + std::chrono::seconds(1));
    until = std::min(until, quietAfterTask);
    std::unique_lock<std::mutex> lock(wakeMu_);
    wake_.wait_until(lock, until, [&] { return pending_ || !aheadWanted_.empty() || stop_.load(); });
  }
}

TRegister::TGauges TRegister::Gauges() {
  TGauges g;
  g.Up = online_.load() && !NotAnsweringSince();
  g.CallFailures = callFailures_.load();
  g.LinkErrors = linkErrors_.load();
  g.Reconnects = reconnects_.load();
  std::lock_guard<std::mutex> state(stateMu_);
  if (!statusKnown_) return g;
  g.ShiftAge = shiftClock_.Age(static_cast<int64_t>(time(nullptr)));
  g.OfdUnsent = ofdUnsent_;
  g.OfdAge = ofdUnsent_ > 0 ? OfdAgeSeconds(ofdOldest_, LocalNow()) : 0;
  g.Paper = paperStatus_ | (paperOut_ ? 1 : 0);
  return g;
}

json TRegister::Summary() {
  json j;
  j["id"] = config_.Id;
  const auto silentSince = NotAnsweringSince();
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // A register that went away makes the driver wait for it inside the
    // call: a status call unanswered for a moment says so at once.
    const bool online = online_.load();
    j["online"] = online && !silentSince;
    j["state"] = !online ? "offline" : silentSince ? "not_answering" : "online";
    j["not_answering_since"] = nullptr;
    j["not_answering_seconds"] = nullptr;
    if (online && silentSince) {
      j["not_answering_since"] = TTaskStore::TimeText(statusCallWall_);
      j["not_answering_seconds"] =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *silentSince).count();
    }
    j["current_task"] = currentTask_.empty() ? json(nullptr) : json(currentTask_);
    j["last_document_number"] = lastDocNumber_ ? json(*lastDocNumber_) : json(nullptr);
    if (lastError_.Code == XeloResultOk)
      j["last_error"] = nullptr;
    else
      j["last_error"] = {{"code", lastError_.Code},
                         {"name", ResultName(lastError_.Code)},
                         {"message", lastError_.Message},
                         {"at", OrNullText(lastError_.At)}};
    j["model"] = model_.empty() ? json(nullptr) : json(model_);
    j["serial_number"] = statusKnown_ ? json(serial_) : json(nullptr);
    j["status_at"] = statusKnown_ ? json(statusAt_) : json(nullptr);
    j["shift"] = nullptr;
    j["ofd"] = nullptr;
    j["paper"] = nullptr;
    if (statusKnown_) {
      static const char* const kShift[] = {"closed", "open", "expired"};
      const auto age = shiftClock_.Age(static_cast<int64_t>(time(nullptr)));
      j["shift"] = {{"state", kShift[shiftState_ >= 0 && shiftState_ <= 2 ? shiftState_ : 0]},
                    {"number", shiftState_ != 0 ? json(shiftNumber_) : json(nullptr)},
                    {"age_seconds", age ? json(*age) : json(nullptr)},
                    {"age_exact", age ? json(shiftClock_.Exact()) : json(nullptr)}};
      const int64_t warnHours = OfdWarnHours(config_);
      const int64_t ofdAge = ofdUnsent_ > 0 ? OfdAgeSeconds(ofdOldest_, LocalNow()) : 0;
      j["ofd"] = {{"unsent", ofdUnsent_},
                  {"oldest", ofdUnsent_ > 0 ? json(hostkit::IsoText(ofdOldest_)) : json(nullptr)},
                  {"age_seconds", ofdUnsent_ > 0 ? json(ofdAge) : json(nullptr)},
                  {"warn_hours", warnHours},
                  {"warning", ofdUnsent_ > 0 && warnHours > 0 && ofdAge > warnHours * 3600}};
      j["paper"] = {{"code", paperStatus_ | (paperOut_ ? 1 : 0)},
                    {"state", paperOut_ ? "out" : PaperState(paperStatus_)},
                    {"from", paperOut_ ? "last_document" : "status"}};
    }
  }
  j["tape"] = !config_.SimTape.empty();
  j["queued"] = store_.CountQueued(config_.Id);
  return j;
}

void TRegister::RunStatusCalls() {
  std::unique_lock<std::mutex> lock(fullMu_);
  while (!stop_) {
    fullCv_.wait(lock, [&] { return stop_.load() || fullWanted_ != fullServed_; });
    if (stop_) break;
    const uint64_t serving = fullWanted_;
    lock.unlock();
    json fields;
    TCallResult r;
    const bool ok = AskFullStatus(fields, r);
    lock.lock();
    if (ok) {
      full_ = {std::move(fields), TTaskStore::NowText(), false};
      fullKnown_ = true;
      fullError_ = {};
    } else {
      fullError_ = r;
    }
    fullServed_ = serving;
    fullCv_.notify_all();
  }
}

bool TRegister::FullStatus(TFullStatus& out, TCallResult& result) {
  std::unique_lock<std::mutex> lock(fullMu_);
  // A register already known to be silent is not waited for again.
  const bool silent = NotAnsweringSince().has_value();
  const uint64_t mine = ++fullWanted_;
  fullCv_.notify_all();
  const bool answered = !silent && fullCv_.wait_for(lock, std::chrono::milliseconds(kStatusWaitMs),
                                                    [&] { return fullServed_ >= mine; });
  if (answered && fullError_.Code == XeloResultOk) {
    out = full_;
    return true;
  }
  if (fullKnown_) {
    out = full_;
    out.Stale = true;
    return true;
  }
  result = answered ? fullError_
                    : TCallResult{XeloResultLowAnswerTimeout,
                                  "the register has not answered for " +
                                      std::to_string(silent ? kNotAnsweringMs : kStatusWaitMs) + " ms",
                                  ""};
  return false;
}

bool TRegister::AskFullStatus(json& out, TCallResult& result) {
  XeloStatus st = NewStatus();
  {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!started_) {
      std::lock_guard<std::mutex> state(stateMu_);
      result = lastError_;
      if (result.Code == XeloResultOk) result = {XeloResultInvalidHandle, "the register is not started yet", ""};
      return false;
    }
    TStatusCall call(*this);
    const int32_t code = driver_.GetStatus(number_, &st, XeloFieldsAll);
    if (code != XeloResultOk) {
      result = LastError();
      result.Code = code;
      return false;
    }
  }
  out = json::object();
  out["NotReady"] = st.NotReady != 0;
  out["Busy"] = st.Busy != 0;
  out["CannotPrintUnfisc"] = st.CannotPrintUnfisc != 0;
  out["QueueSize"] = static_cast<int32_t>(st.QueueSize);
  out["DrawerOpened"] = st.DrawerOpened != 0;
  out["ShiftState"] = static_cast<int>(st.ShiftState);
  out["SerialNum"] = hostkit::ShortText(st.SerialNum);
  out["LastShiftNum"] = static_cast<uint16_t>(st.LastShiftNum);
  out["LastDocNum"] = static_cast<int32_t>(st.LastDocNum);
  out["LastReceiptNum"] = static_cast<int32_t>(st.LastReceiptNum);
  out["SaledValue"] = static_cast<int64_t>(st.SaledValue);
  out["CashRegValue"] = static_cast<int64_t>(st.CashRegValue);
  out["PaperStatus"] = static_cast<int32_t>(st.PaperStatus);
  out["EKLZnearEnd"] = st.EKLZnearEnd != 0;
  out["OFDunSentCount"] = static_cast<int32_t>(st.OFDunSentCount);
  const XeloDateTime oldest = st.OFDoldestUnSent, internal = st.InternalDT, programMin = st.ProgramDTmin;
  out["OFDoldestUnSent"] = hostkit::IsoText(oldest);
  out["InternalDT"] = hostkit::IsoText(internal);
  out["ProgramDTmin"] = hostkit::IsoText(programMin);
  out["EKLZdaysNearEnd"] = static_cast<int32_t>(st.EKLZdaysNearEnd);
  return true;
}

}  // namespace srv
