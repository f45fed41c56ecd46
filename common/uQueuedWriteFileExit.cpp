// The end of the process. The system stops every other thread, some systems
// only as the process goes away, so the writer may be stopped anywhere: in a
// flush, inside the ring's lock, or not at all yet. The exiting thread then
// writes the last lines itself, and never waits for or wakes a thread that
// may be gone.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/uQueuedWriteFileState.h"

using TPhase = TQueuedWritePhase;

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
  const TPhase phase = Phase;
  if (phase == TPhase::LockLost) return l;
  if (phase != TPhase::ProcessExit && phase != TPhase::Finished) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Options.ExitWaitMs);
    while (!(WriterWatch && WriterWatch->Ended()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The writer closes its file after every flush, so an open one was in
    // use when it stopped; the system's state of that handle is not to be
    // trusted, and this thread opens the file afresh.
    Stream.Forget();
  }
  if (!l.try_lock()) {
    // No other thread runs any more, so the ring is read past its lock (the
    // writer changes the indices only in steps that leave them usable).
    LeftInRing = TakeAll();
    Phase = TPhase::LockLost;
    return l;
  }
  // A writer the wait gave up on parks instead of starting another flush.
  if (phase != TPhase::Finished) Phase = TPhase::ProcessExit;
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

// The ring's lock belongs to a writer the system stopped inside it: what the
// ring held and the new bytes go straight to the daily file.
void TQueuedWriteFile::TState::WriteAroundLostLock(std::string_view bytes) {
  std::string out = std::move(LeftInRing);
  LeftInRing.clear();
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

// A line written once the process ends. The writer is stopped or about to
// be: a full ring is emptied here, since no writer will do it.
void TQueuedWriteFile::TState::WriteAtProcessExit(std::string_view bytes) {
  std::unique_lock<std::mutex> l = LockAtExit();
  if (!l.owns_lock()) {
    WriteAroundLostLock(bytes);
    return;
  }
  if (IsFinished()) return;
  // What was lost before is told ahead of these bytes.
  std::string lossLine;
  if (Dropping) {
    lossLine = LossLineText();
    EndLoss();
  }
  for (std::string_view part : {std::string_view(lossLine), bytes}) {
    while (!part.empty()) {
      const size_t n = std::min(Free(), part.size());
      if (n == 0) {
        l.unlock();
        FlushAtExit();
        l.lock();
        if (Free() == 0) return;  // the file refuses the bytes: nothing else to try
        continue;
      }
      CopyIn(part.substr(0, n));
      part.remove_prefix(n);
    }
  }
  DataAvailable = true;
}

// Destroy at the end of the process: what is queued is written here (a batch
// the writer was writing may appear twice, which beats losing the last
// lines), past the ring's lock when the writer was stopped holding it.
void TQueuedWriteFile::TState::StopAtProcessExit() {
  std::unique_lock<std::mutex> l = LockAtExit();
  if (!l.owns_lock()) {
    WriteAroundLostLock({});
    return;
  }
  if (IsFinished()) return;
  QueueLossLine();
  l.unlock();
  FlushAtExit();
  Stream.Close();
}
