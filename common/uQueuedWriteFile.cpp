// The ring, the producers that fill it and the writer thread that empties it
// into the daily file. Daily names, rotation and archives are in
// uQueuedWriteFileDaily.cpp, the end of the process in uQueuedWriteFileExit.cpp.
#include "common/uQueuedWriteFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/uQueuedWriteFileState.h"
#include "platform/pfDiag.h"

namespace {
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
}  // namespace

using TPhase = TQueuedWritePhase;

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

void TQueuedWriteFile::TState::WriteAll(const std::string& bytes) {
  size_t written = 0;
  std::string error;
  if (!WriteFile(bytes.data(), bytes.size(), written, error)) throw TQueuedWriteFileError(error);
  if (written < bytes.size()) throw TQueuedWriteFileError("cannot write file \"" + CurrentFileName + "\"");
}

void TQueuedWriteFile::TState::ReportFailure(const std::string& error) {
  if (Options.ReportFailure) {
    Options.ReportFailure(error);
  } else {
    pf::ErrorBoxAndDebugOutput("Error", error);
  }
}

void TQueuedWriteFile::TState::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> l(BufferLock);
      DataCv.wait(l, [&] { return DataAvailable || WriterStopped(); });
      // The exiting thread writes what is left; this one only stays out of its way.
      if (ExitOwnsRing()) return;
      if (WriterStopped()) break;
      DataAvailable = false;
      Flushing = true;
    }
    GuardedFlush(false);
  }
  {
    std::lock_guard<std::mutex> l(BufferLock);
    if (ExitOwnsRing()) return;
    Flushing = true;
  }
  GuardedFlush(true);
  Stream.Close();
  bool exitInPlace;
  {
    std::lock_guard<std::mutex> l(BufferLock);
    exitInPlace = Phase == TPhase::Unloading;
    Phase = TPhase::Finished;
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
  if (!ExitOwnsRing()) SpaceCv.notify_all();
  // A loss that began before the first failure tells its cause too.
  if (failed && Dropping && Loss.Error.empty()) Loss.Error = WriterError;
  // Said once, from this thread: a producer (a fiscal call) never waits for
  // the user to read it.
  if (failed && !last && !ExitOwnsRing() && !FailureReported) {
    FailureReported = true;
    const std::string error = WriterError;
    l.unlock();
    ReportFailure(error);
    l.lock();
  }
  if (failed && !last) {
    // Retried when more lines arrive or after the pause, whichever is first;
    // lines that arrived meanwhile are flushed by that retry too.
    DataCv.wait_for(l, std::chrono::milliseconds(Options.RetryMs), [&] { return DataAvailable || WriterStopped(); });
    DataAvailable = true;
  }
}

// Empties the ring into the daily file, then rotates and archives when due.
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

  bool isNew = OpenDailyFile();
  if (isNew) WriteHeader();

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
    if (!ok) throw TQueuedWriteFileError(error);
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

TQueuedWriteFile::TQueuedWriteFile(const std::string& fileName, int64_t rotateSize, size_t bufferSize,
                                   int32_t rotateCount, TQueuedWriteFileOptions options)
    : state_(std::make_shared<TState>()) {
  TState& s = *state_;
  s.RotateSize = rotateSize;
  s.RotateCount = rotateCount;
  s.Size = std::max<size_t>(bufferSize, 2);
  s.Buffer.resize(s.Size);
  s.Options = std::move(options);
  s.SetTemplate(fileName);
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
  const pf::TFinalization finalization = s.Finalization();
  if (finalization == pf::TFinalization::ProcessExit) {
    s.StopAtProcessExit();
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
    if (!s.IsFinished()) {
      s.QueueLossLine();
      // During an unload the writer thread can write but not end (ending
      // waits for the loader lock this thread holds): it must not be joined.
      s.Phase = finalization == pf::TFinalization::Unload ? TPhase::Unloading : TPhase::Stopping;
    }
    s.SetData();
    s.SpaceCv.notify_all();
    finished = s.SpaceCv.wait_for(l, std::chrono::milliseconds(s.Options.StopWaitMs), [&] { return s.IsFinished(); });
  }
  if (finished && finalization == pf::TFinalization::None)
    thread_->join();
  else
    thread_->detach();
}

void TQueuedWriteFile::Write(std::string_view bytes) {
  TState& s = *state_;
  if (s.Finalization() == pf::TFinalization::ProcessExit) {
    s.WriteAtProcessExit(bytes);
    return;
  }
  {
    // Bytes that fit while no other producer is part-way through its own
    // go in under one lock; while the ring drops, they are counted instead
    // until it has room again.
    std::lock_guard<std::mutex> l(s.BufferLock);
    if (s.IsFinished()) return;  // no writer left to take the bytes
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
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max(0, s.Options.WaitLimitMs));
  size_t done = 0;
  while (done < bytes.size()) {
    std::unique_lock<std::mutex> l(s.BufferLock);
    if (s.IsFinished()) return;  // no writer left to take the bytes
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
      if (!s.SpaceCv.wait_until(l, deadline, [&] { return s.Free() >= need || s.IsFinished(); })) {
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
                            [&] { return s.IsFinished() || (s.Used() == 0 && !s.Flushing && !s.DataAvailable); });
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
