#include "common/uQueuedWriteFile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/uCommon.h"
#include "common/uZip.h"
#include "platform/pfDiag.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"

namespace {
// A failure inside a flush; the writer records it and tries again later.
struct TFlushError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// Splits a path before the extension of its bare name ("d/M_1" + ".log").
void SplitExtension(const std::string& path, std::string& stem, std::string& ext) {
  const std::string bare = pf::BareFileName(path);
  const size_t dot = bare.find_last_of('.');
  if (dot == std::string::npos) {
    stem = path;
    ext.clear();
    return;
  }
  const size_t at = path.size() - bare.size() + dot;
  stem = path.substr(0, at);
  ext = path.substr(at);
}

std::string DateText(const TLocalTime& t) {
  char s[16];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d", t.Year, t.Month, t.Day);
  return s;
}

std::string DateTimeText(const TLocalTime& t) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d_%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return s;
}

// "yyyy-mm-dd" or "yyyy-mm-dd_hhnnss": the part a daily or rotated name
// adds. Other names that share the prefix (the files of another instance
// when this log has no instance number) are not this log's files.
bool IsDatePart(const std::string& s) {
  static const char kDaily[] = "9999-99-99";
  static const char kRotated[] = "9999-99-99_999999";
  auto fits = [&](const char* pattern) {
    if (s.size() != std::strlen(pattern)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (pattern[i] == '9' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
    }
    return true;
  };
  return fits(kDaily) || fits(kRotated);
}

// Files in `folder` named prefix + "_" + date part + suffix, sorted by name.
std::vector<std::string> FindDatedFiles(const std::string& folder, const std::string& prefix,
                                        const std::string& suffix) {
  std::vector<std::string> out;
  const std::string head = prefix + "_";
  for (const std::string& name : pf::FindFiles(folder, head + "*" + suffix)) {
    if (name.size() < head.size() + suffix.size()) continue;
    if (!EqualNoCase(name.substr(0, head.size()), head)) continue;
    if (!EqualNoCase(name.substr(name.size() - suffix.size()), suffix)) continue;
    if (IsDatePart(name.substr(head.size(), name.size() - head.size() - suffix.size()))) out.push_back(name);
  }
  std::sort(out.begin(), out.end(), LessNoCase);
  return out;
}

// "yyyy.mm.dd hh:nn:ss.zzz", as the log stamps its lines.
std::string StampText(TClockPoint at) {
  const TLocalTime t = ToLocalTime(at);
  char s[40];
  std::snprintf(s, sizeof s, "%04d.%02d.%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                t.MSec);
  return s;
}

// Room a dropping ring needs beyond the next line before it takes lines
// again: the loss line and some more, so that it does not drop again at once.
constexpr size_t kLossLineRoom = 512;

std::string DefaultArchiveName() {
  std::string stem, ext;
  SplitExtension(pf::BareFileName(ModuleFileName()), stem, ext);
  return stem + ".logs.archive";
}
}  // namespace

struct TQueuedWriteFile::TState {
  // Fixed at creation.
  std::string Template, Stem, Ext, ArchiveName;
  int64_t RotateSize = 0;
  int32_t RotateCount = 0;
  size_t Size = 0;
  TQueuedWriteFileOptions Options;

  std::vector<char> Buffer;
  // BufferLock guards the indices, the two events and the writer's state.
  std::mutex BufferLock;
  std::condition_variable DataCv, SpaceCv;
  size_t ReadIndex = 0, WriteIndex = 0;
  bool DataAvailable = false;  // auto-reset: the writer clears it when it wakes
  bool SpaceAvailable = true;  // manual reset
  bool Terminated = false, Finished = false, Flushing = false;
  // Set when the library is unloaded: the writer ends its thread right after
  // the last flush instead of returning into code that is about to go away.
  bool ExitInPlace = false;
  // Set when the process ends: the system stops every other thread, so
  // nobody is left to wake, and a lock one of them held stays held. A writer
  // still running then leaves the file to the exiting thread.
  bool AtProcessExit = false;
  // The exiting thread has waited once for the writer (see LockAtExit); a
  // ring lock still held after that belongs to a stopped thread.
  bool ExitWaited = false;
  bool ExitLockLost = false;
  bool ExitRingTaken = false;
  // Set once the writer thread exists.
  std::unique_ptr<pf::TThreadWatch> WriterWatch;
  bool WriterFailed = false;
  std::string WriterError;
  // The failure has been reported since the last good flush.
  bool FailureReported = false;
  // Producers drop their bytes (counted in Loss) until the ring has room
  // again; LossCut: the last bytes queued end part-way through a line.
  bool Dropping = false;
  bool LossCut = false;
  TQueuedWriteFileLoss Loss;

  std::mutex ProducerLock;
  // A producer holding ProducerLock may have queued part of its bytes and
  // be waiting for room for the rest (guarded by BufferLock).
  bool ProducerInside = false;

  std::mutex HeaderLock;
  std::string Header{kUtf8Bom};
  std::function<std::string()> HeaderSource;

  // Used by the writer thread only.
  std::string CurrentFileName;
  // Local time is converted under a lock the C library shares across the
  // process, so the daily name is worked out once a second, not per flush.
  int64_t DailySecond = INT64_MIN;
  std::string DailyOfSecond;
  pf::TSharedAppendFile Stream;

  size_t Used() const { return (WriteIndex + Size - ReadIndex) % Size; }
  size_t Free() const { return Size - Used() - 1; }
  size_t Capacity() const { return Size - 1; }

  // Copies bytes that fit into the ring (BufferLock held).
  void CopyIn(std::string_view bytes) {
    const size_t first = std::min(bytes.size(), Size - WriteIndex);
    std::memcpy(Buffer.data() + WriteIndex, bytes.data(), first);
    if (bytes.size() > first) std::memcpy(Buffer.data(), bytes.data() + first, bytes.size() - first);
    WriteIndex = (WriteIndex + bytes.size()) % Size;
  }

  // Waking a stopped thread's wait could itself block in the thread
  // library, so nobody is woken once the process ends.
  void SetData() {
    DataAvailable = true;
    if (!AtProcessExit) DataCv.notify_one();
  }
  void SetSpace() {
    SpaceAvailable = true;
    if (!AtProcessExit) SpaceCv.notify_all();
  }

  std::string DailyName(TClockPoint at) const { return Stem + "_" + DateText(ToLocalTime(at)) + Ext; }

  // The daily name for now (writer thread).
  const std::string& DailyNameNow() {
    const TClockPoint now = ClockNow();
    const int64_t second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    if (second != DailySecond) {
      DailyOfSecond = DailyName(now);
      DailySecond = second;
    }
    return DailyOfSecond;
  }

  std::string ArchiveFolder(const std::string& logFolder) const {
    return logFolder + ArchiveName + pf::PathSeparator();
  }

  void StartLoss(size_t bytes, bool cut);
  void CountLoss(size_t bytes);
  std::string LossLineText() const;
  void EndLoss();
  bool QueueLossLine();
  bool ResumeAfterLoss(size_t lineSize);
  bool WriteFile(const void* data, size_t size, size_t& written, std::string& error);
  void ReportFailure(const std::string& error);
  std::unique_lock<std::mutex> LockAtExit();
  void FlushAtExit();
  void WriteAroundLostLock(std::string_view bytes);
  void Run();
  void GuardedFlush(bool last);
  void Flush();
  void WriteAll(const std::string& bytes);
  void Rotate();
  void Archive();
};

// A producer gave up waiting for room (BufferLock held): its bytes are the
// first lost, and later producers drop theirs without waiting.
void TQueuedWriteFile::TState::StartLoss(size_t bytes, bool cut) {
  Dropping = true;
  LossCut = cut;
  Loss = TQueuedWriteFileLoss{};
  Loss.First = ClockNow();
  CountLoss(bytes);
}

void TQueuedWriteFile::TState::CountLoss(size_t bytes) {
  ++Loss.Lines;
  Loss.Bytes += bytes;
  Loss.Last = ClockNow();
  if (Loss.Error.empty() && WriterFailed) Loss.Error = WriterError;
}

// Queues the line that tells of the loss and ends it (BufferLock held); false
// when the ring has no room for it. A ring too small for the whole line gets
// as much of it as fits.
bool TQueuedWriteFile::TState::QueueLossLine() {
  if (!Dropping) return true;
  std::string line = LossLineText();
  if (Free() < std::min(line.size(), Capacity())) return false;
  line.resize(std::min(line.size(), Free()));
  CopyIn(line);
  EndLoss();
  SetData();
  return true;
}

std::string TQueuedWriteFile::TState::LossLineText() const {
  std::string line = Options.LossLine ? Options.LossLine(Loss) : QueuedWriteFileLossText(Loss) + "\r\n";
  if (LossCut) line.insert(0, "\r\n");
  return line;
}

void TQueuedWriteFile::TState::EndLoss() {
  Dropping = false;
  LossCut = false;
  Loss = TQueuedWriteFileLoss{};
}

// While dropping (BufferLock held): whether the ring has room again for a
// line of this size, after the loss line that is then queued. Half the ring
// must be free at least, so that a writer that is only slow is not made to
// drop and resume line by line.
bool TQueuedWriteFile::TState::ResumeAfterLoss(size_t lineSize) {
  const size_t want = std::min(Capacity(), std::max(lineSize + kLossLineRoom, Size / 2));
  return Free() >= want && QueueLossLine();
}

bool TQueuedWriteFile::TState::WriteFile(const void* data, size_t size, size_t& written, std::string& error) {
  if (Options.FileWrite) return Options.FileWrite(Stream, data, size, written, error);
  return Stream.Write(data, size, written, error);
}

void TQueuedWriteFile::TState::ReportFailure(const std::string& error) {
  if (Options.ReportFailure) {
    Options.ReportFailure(error);
  } else {
    pf::ErrorBoxAndDebugOutput("Error", error);
  }
}

// Takes the ring's lock on the exiting thread once the writer has ended.
// Waits a bounded time, once per process end: some systems stop the other
// threads only as the process goes away, and a writer still running must not
// share the file (or the system's handles) with this thread. A writer stopped
// part-way through a flush is taken over (a batch may then appear twice,
// which beats losing the last lines); one stopped inside the ring's lock
// never lets go, and the lock is given up for good (see WriteAroundLostLock).
// The returned lock does not own the mutex when given up.
std::unique_lock<std::mutex> TQueuedWriteFile::TState::LockAtExit() {
  std::unique_lock<std::mutex> l(BufferLock, std::defer_lock);
  if (ExitLockLost) return l;
  if (!ExitWaited) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Options.ExitWaitMs);
    while (!(WriterWatch && WriterWatch->Ended()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ExitWaited = true;
    // The writer closes its file after every flush, so an open one was in
    // use when it stopped; the system's state of that handle is not to be
    // trusted, and this thread opens the file afresh.
    Stream.Forget();
  }
  if (!l.try_lock()) {
    ExitLockLost = true;
    return l;
  }
  // A writer the wait gave up on parks instead of starting another flush.
  AtProcessExit = true;
  return l;
}

// The last flush on the exiting thread (ring lock not held); tried once more
// on a fresh handle when it fails, since no writer will retry it.
void TQueuedWriteFile::TState::FlushAtExit() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> l(BufferLock);
      if (attempt > 0 && (!WriterFailed || Used() == 0)) return;
      Flushing = true;
    }
    Stream.Close();
    GuardedFlush(true);
  }
}

// The ring's lock belongs to a writer the system stopped inside it, and no
// other thread runs any more: what is still queued and the new bytes go
// straight to the daily file, past the lock and the ring (whose indices
// the writer changes only in steps that leave them usable).
void TQueuedWriteFile::TState::WriteAroundLostLock(std::string_view bytes) {
  std::string out;
  if (!ExitRingTaken) {
    ExitRingTaken = true;
    const size_t used = Used();
    const size_t first = std::min(used, Size - ReadIndex);
    out.append(Buffer.data() + ReadIndex, first);
    out.append(Buffer.data(), used - first);
    ReadIndex = WriteIndex;
  }
  out.append(bytes);
  if (out.empty()) return;
  // The writer's own file object may be stopped part-way through a write.
  pf::TSharedAppendFile file;
  std::string error;
  const std::string name = DailySecond != INT64_MIN ? DailyOfSecond : DailyName(ClockNow());
  if (!file.OpenExisting(name, error)) {
    if (!file.CreateNew(name, error)) return;
    out.insert(0, kUtf8Bom);
  }
  size_t written = 0;
  static_cast<void>(file.Write(out.data(), out.size(), written, error));
  file.Close();
}

void TQueuedWriteFile::TState::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> l(BufferLock);
      DataCv.wait(l, [&] { return DataAvailable || Terminated || AtProcessExit; });
      // The exiting thread writes what is left; this one only stays out of its way.
      if (AtProcessExit) return;
      if (Terminated) break;
      DataAvailable = false;
      Flushing = true;
    }
    GuardedFlush(false);
  }
  {
    std::lock_guard<std::mutex> l(BufferLock);
    if (AtProcessExit) return;
    Flushing = true;
  }
  GuardedFlush(true);
  Stream.Close();
  bool exitInPlace;
  {
    std::lock_guard<std::mutex> l(BufferLock);
    Finished = true;
    exitInPlace = ExitInPlace;
    SpaceCv.notify_all();
  }
  if (exitInPlace) pf::EndThreadInPlace();
}

void TQueuedWriteFile::TState::GuardedFlush(bool last) {
  bool failed = false;
  try {
    Flush();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> l(BufferLock);
    WriterFailed = true;
    WriterError = e.what();
    failed = true;
  } catch (...) {
    std::lock_guard<std::mutex> l(BufferLock);
    WriterFailed = true;
    WriterError = "unknown error in the log writer";
    failed = true;
  }
  std::unique_lock<std::mutex> l(BufferLock);
  Flushing = false;
  if (!AtProcessExit) SpaceCv.notify_all();
  // A loss that began before the first failure tells its cause too.
  if (failed && Dropping && Loss.Error.empty()) Loss.Error = WriterError;
  // Said once, from this thread: a producer (a fiscal call) never waits for
  // the user to read it.
  if (failed && !last && !AtProcessExit && !FailureReported) {
    FailureReported = true;
    const std::string error = WriterError;
    l.unlock();
    ReportFailure(error);
    l.lock();
  }
  if (failed && !last) {
    // Retried when more lines arrive or after the pause, whichever is first;
    // lines that arrived meanwhile are flushed by that retry too.
    DataCv.wait_for(l, std::chrono::milliseconds(Options.RetryMs), [&] { return DataAvailable || Terminated; });
    DataAvailable = true;
  }
}

void TQueuedWriteFile::TState::WriteAll(const std::string& bytes) {
  size_t written = 0;
  std::string error;
  if (!WriteFile(bytes.data(), bytes.size(), written, error)) throw TFlushError(error);
  if (written < bytes.size()) throw TFlushError("cannot write file \"" + CurrentFileName + "\"");
}

void TQueuedWriteFile::TState::Flush() {
  {
    std::lock_guard<std::mutex> l(BufferLock);
    if (Used() == 0) {
      SetSpace();
      return;
    }
  }
  // The file is closed after every flush, whatever happens in it.
  struct TCloser {
    pf::TSharedAppendFile& f;
    ~TCloser() { f.Close(); }
  } closer{Stream};

  const std::string& daily = DailyNameNow();
  if (!EqualNoCase(daily, CurrentFileName)) {
    Stream.Close();
    CurrentFileName = daily;
  }
  bool isNew = false;
  if (!Stream.IsOpen()) {
    std::string error;
    if (!pf::FileExists(CurrentFileName)) {
      if (Stream.CreateNew(CurrentFileName, error)) {
        isNew = true;
      } else if (!pf::FileExists(CurrentFileName)) {
        // The folder may have been removed while the driver runs: it is
        // made again.
        const std::string folder = pf::FolderOf(CurrentFileName);
        if (folder.empty() || pf::FolderExists(folder) || !pf::CreateFolders(folder)) throw TFlushError(error);
        if (!Stream.CreateNew(CurrentFileName, error)) throw TFlushError(error);
        isNew = true;
      }
    }
    if (!Stream.IsOpen()) {
      if (!Stream.OpenExisting(CurrentFileName, error)) throw TFlushError(error);
      // A file left empty (a full disk refused its header) still gets one.
      if (Stream.Size() == 0) isNew = true;
    }
  }
  if (isNew) {
    std::unique_lock<std::mutex> h(HeaderLock, std::defer_lock);
    bool atExit;
    {
      std::lock_guard<std::mutex> l(BufferLock);
      atExit = AtProcessExit;
    }
    // A stopped writer may have held the header's lock; the plain mark
    // keeps the file readable then.
    if (atExit ? h.try_lock() : (h.lock(), true))
      WriteAll(HeaderSource ? HeaderSource() : Header);
    else
      WriteAll(Header);
  }

  bool rotationDue = false;
  for (;;) {
    size_t used, from;
    {
      std::lock_guard<std::mutex> l(BufferLock);
      used = Used();
      from = ReadIndex;
    }
    if (used == 0) break;
    // The bytes up to the end of the ring first, when they wrap.
    const size_t piece = std::min(used, Size - from);
    size_t written = 0;
    std::string error;
    const bool ok = WriteFile(Buffer.data() + from, piece, written, error);
    {
      std::lock_guard<std::mutex> l(BufferLock);
      ReadIndex = (from + written) % Size;
      if (written > 0) SetSpace();
    }
    if (!ok) throw TFlushError(error);
    rotationDue = RotateSize > 0 && Stream.Size() > RotateSize;
    if (written < piece || rotationDue) break;
  }
  Stream.Close();
  {
    std::lock_guard<std::mutex> l(BufferLock);
    WriterFailed = false;
    WriterError.clear();
  }
  if (rotationDue) {
    Rotate();
    isNew = true;
  }
  if (isNew) Archive();
  std::lock_guard<std::mutex> l(BufferLock);
  // Only a flush that went through to the end ends the failure: one whose
  // rotation keeps failing must not report on every line.
  FailureReported = false;
  // What stayed queued after a rotation goes into the next daily file
  // without waiting for another line.
  if (rotationDue && Used() > 0) SetData();
}

void TQueuedWriteFile::TState::Rotate() {
  const std::string rotated = Stem + "_" + DateTimeText(ToLocalTime(ClockNow())) + Ext;
  // A name taken in the same second must not lose the older file or its
  // archive; the retry picks a later second.
  const std::string zip = ArchiveFolder(pf::FolderOf(rotated)) + pf::BareFileName(rotated) + ".zip";
  if (pf::FileExists(rotated) || pf::FileExists(zip))
    throw TFlushError("cannot rename file \"" + CurrentFileName + "\": \"" + rotated + "\" exists");
  std::string error;
  if (!pf::RenameFile(CurrentFileName, rotated, error)) throw TFlushError(error);
}

void TQueuedWriteFile::TState::Archive() {
  const std::string folder = pf::FolderOf(CurrentFileName);
  const std::string prefix = pf::BareFileName(Stem);
  const std::vector<std::string> names = FindDatedFiles(folder, prefix, Ext);
  if (names.empty()) return;
  const std::string archive = ArchiveFolder(folder);
  if (!pf::CreateFolders(archive)) throw TFlushError("cannot create folder \"" + archive + "\"");
  for (const std::string& name : names) {
    const std::string full = folder + name;
    if (EqualNoCase(full, CurrentFileName) || !pf::FileExists(full)) continue;
    std::string error;
    // The file goes only after its archive is complete.
    if (!ZipSingleFile(archive + name + ".zip", full, name, error)) throw TFlushError(error);
    if (!pf::RemoveFile(full, error)) throw TFlushError(error);
  }
  if (RotateCount <= 0) return;
  const std::vector<std::string> zips = FindDatedFiles(archive, prefix, Ext + ".zip");
  if (zips.size() <= static_cast<size_t>(RotateCount)) return;
  // The names carry the date, so the first ones are the oldest.
  std::string firstError;
  for (size_t i = 0; i < zips.size() - static_cast<size_t>(RotateCount); ++i) {
    std::string error;
    if (!pf::RemoveFile(archive + zips[i], error) && firstError.empty()) firstError = error;
  }
  if (!firstError.empty()) throw TFlushError(firstError);
}

TQueuedWriteFile::TQueuedWriteFile(const std::string& fileName, int64_t rotateSize, size_t bufferSize,
                                   int32_t rotateCount, TQueuedWriteFileOptions options)
    : state_(std::make_shared<TState>()) {
  TState& s = *state_;
  s.Template = fileName;
  SplitExtension(fileName, s.Stem, s.Ext);
  s.RotateSize = rotateSize;
  s.RotateCount = rotateCount;
  s.Size = std::max<size_t>(bufferSize, 2);
  s.Buffer.resize(s.Size);
  s.Options = std::move(options);
  s.ArchiveName = s.Options.ArchiveName.empty() ? DefaultArchiveName() : s.Options.ArchiveName;
  // The thread shares the state, so a writer left behind after a stop that
  // timed out never touches freed memory.
  std::shared_ptr<TState> shared = state_;
  thread_ = std::make_unique<std::thread>([shared] { shared->Run(); });
  {
    std::lock_guard<std::mutex> l(s.BufferLock);
    s.WriterWatch = std::make_unique<pf::TThreadWatch>(*thread_);
  }
}

TQueuedWriteFile::~TQueuedWriteFile() {
  TState& s = *state_;
  const pf::TFinalization finalization = pf::LibraryFinalization();
  if (finalization == pf::TFinalization::ProcessExit) {
    // The system ends the writer, perhaps inside a flush: what is queued is
    // written here (a batch it was writing may appear twice, which beats
    // losing the last lines), past the ring's lock when the writer was
    // stopped holding it.
    std::unique_lock<std::mutex> l = s.LockAtExit();
    if (!l.owns_lock()) {
      s.WriteAroundLostLock({});
    } else if (!s.Finished) {
      s.QueueLossLine();
      s.Terminated = true;
      l.unlock();
      s.FlushAtExit();
      s.Stream.Close();
    }
    // The system may have stopped the writer while it held the thread
    // library's own lock (a thread that is just starting or ending takes
    // it), so detaching could wait for ever. The thread object is left to
    // the end of the process instead.
    static_cast<void>(thread_.release());
    return;
  }
  bool finished;
  {
    std::unique_lock<std::mutex> l(s.BufferLock);
    // A loss not told yet goes into the last flush when it fits.
    if (!s.Finished) s.QueueLossLine();
    s.Terminated = true;
    // During an unload the writer thread can write but not end (ending waits
    // for the loader lock this thread holds): it must not be joined.
    s.ExitInPlace = finalization == pf::TFinalization::Unload;
    s.SetData();
    s.SpaceCv.notify_all();
    finished = s.SpaceCv.wait_for(l, std::chrono::milliseconds(s.Options.StopWaitMs), [&] { return s.Finished; });
  }
  if (finished && finalization == pf::TFinalization::None)
    thread_->join();
  else
    thread_->detach();
}

void TQueuedWriteFile::Write(std::string_view bytes) {
  TState& s = *state_;
  if (pf::LibraryFinalization() == pf::TFinalization::ProcessExit) {
    WriteAtProcessExit(bytes);
    return;
  }
  {
    // Bytes that fit while no other producer is part-way through its own
    // go in under one lock; while the ring drops, they are counted instead
    // until it has room again.
    std::lock_guard<std::mutex> l(s.BufferLock);
    if (s.Finished) return;  // no writer left to take the bytes
    if (!s.ProducerInside) {
      if (s.Dropping && !s.ResumeAfterLoss(bytes.size())) {
        s.CountLoss(bytes.size());
        return;
      }
      if (s.Free() >= bytes.size()) {
        s.CopyIn(bytes);
        s.SetData();
        return;
      }
    }
  }
  // Otherwise one producer at a time, so its bytes stay together while it
  // waits for room.
  std::lock_guard<std::mutex> producer(s.ProducerLock);
  struct TInside {
    TState& s;
    explicit TInside(TState& state) : s(state) {
      std::lock_guard<std::mutex> l(s.BufferLock);
      s.ProducerInside = true;
    }
    ~TInside() {
      std::lock_guard<std::mutex> l(s.BufferLock);
      s.ProducerInside = false;
    }
  } inside(s);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, s.Options.WaitLimitMs));
  size_t done = 0;
  while (done < bytes.size()) {
    std::unique_lock<std::mutex> l(s.BufferLock);
    if (s.Finished) return;  // no writer left to take the bytes
    // The producer before this one may have given up waiting.
    if (done == 0 && s.Dropping && !s.ResumeAfterLoss(bytes.size())) {
      s.CountLoss(bytes.size());
      return;
    }
    const size_t rest = bytes.size() - done;
    // Bytes that fit the ring go in at once, so that they are dropped whole
    // or not at all; longer ones go in as room appears.
    const size_t need = rest <= s.Capacity() ? rest : 1;
    if (s.Free() < need) {
      s.SpaceAvailable = false;
      if (done > 0) s.SetData();
      if (!s.SpaceCv.wait_until(l, deadline, [&] { return s.Free() >= need || s.Finished; })) {
        s.StartLoss(rest, done > 0);
        return;
      }
      continue;
    }
    const size_t n = std::min(s.Free(), rest);
    s.CopyIn(bytes.substr(done, n));
    done += n;
  }
  std::lock_guard<std::mutex> l(s.BufferLock);
  s.SetData();
}

void TQueuedWriteFile::WriteAtProcessExit(std::string_view bytes) {
  // The writer is stopped or about to be: a full ring is emptied here, since
  // no writer will do it.
  TState& s = *state_;
  std::unique_lock<std::mutex> l = s.LockAtExit();
  if (!l.owns_lock()) {
    s.WriteAroundLostLock(bytes);
    return;
  }
  if (s.Finished) return;
  // What was lost before is told ahead of these bytes.
  std::string lossLine;
  if (s.Dropping) {
    lossLine = s.LossLineText();
    s.EndLoss();
  }
  for (std::string_view part : {std::string_view(lossLine), bytes}) {
    while (!part.empty()) {
      const size_t n = std::min(s.Free(), part.size());
      if (n == 0) {
        l.unlock();
        s.FlushAtExit();
        l.lock();
        if (s.Free() == 0) return;  // the file refuses the bytes: nothing else to try
        continue;
      }
      s.CopyIn(part.substr(0, n));
      part.remove_prefix(n);
    }
  }
  s.DataAvailable = true;
}

void TQueuedWriteFile::SetHeader(std::string bytes) {
  std::lock_guard<std::mutex> h(state_->HeaderLock);
  state_->Header = std::move(bytes);
  state_->HeaderSource = nullptr;
}

void TQueuedWriteFile::SetHeaderSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> h(state_->HeaderLock);
  state_->HeaderSource = std::move(source);
}

bool TQueuedWriteFile::Sync(int timeoutMs) {
  TState& s = *state_;
  std::unique_lock<std::mutex> l(s.BufferLock);
  return s.SpaceCv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                            [&] { return s.Finished || (s.Used() == 0 && !s.Flushing && !s.DataAvailable); });
}

std::string QueuedWriteFileLossText(const TQueuedWriteFileLoss& loss) {
  char counts[96];
  std::snprintf(counts, sizeof counts, "log writer: %llu lines (%llu bytes) lost from ",
                static_cast<unsigned long long>(loss.Lines), static_cast<unsigned long long>(loss.Bytes));
  std::string text = counts + StampText(loss.First) + " to " + StampText(loss.Last);
  if (!loss.Error.empty()) text += ": " + loss.Error;
  return text;
}

const std::string& TQueuedWriteFile::FileNameTemplate() const { return state_->Template; }

std::string TQueuedWriteFile::DailyFileName(TClockPoint at) const { return state_->DailyName(at); }

std::string TQueuedWriteFile::ArchiveFolder(const std::string& logFolder) const {
  return state_->ArchiveFolder(logFolder);
}

bool TQueuedWriteFile::WriterFailed() const {
  std::lock_guard<std::mutex> l(state_->BufferLock);
  return state_->WriterFailed;
}

std::string TQueuedWriteFile::WriterError() const {
  std::lock_guard<std::mutex> l(state_->BufferLock);
  return state_->WriterError;
}
