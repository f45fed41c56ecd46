#pragma once
// Inside the log's file writer, shared by its three parts:
//   uQueuedWriteFile.cpp      the ring, the producers and the writer thread;
//   uQueuedWriteFileDaily.cpp daily files, their header, rotation, archives;
//   uQueuedWriteFileExit.cpp  the end of the process, when the system stops
//                             the writer thread, perhaps inside the ring's lock.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/uCommon.h"
#include "common/uQueuedWriteFile.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"

// A failure inside a flush; the writer records it and tries again later.
struct TQueuedWriteFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the writer is in its life. Changed under BufferLock, except the step
// to LockLost, which is taken exactly because that lock cannot be had; read
// without the lock only by the thread that ends the process.
enum class TQueuedWritePhase {
  Running,      // producers queue, the writer flushes as bytes come
  Stopping,     // destroy waits for the writer's last flush, then joins it
  Unloading,    // the same while the library is unloaded: the writer ends its
                // thread in place after the last flush (it cannot be joined)
  Finished,     // the last flush is done; bytes written now are dropped
  ProcessExit,  // the process ends: the exiting thread owns the ring and writes
                // the file itself; the writer, if it still runs, parks
  LockLost,     // the process ends and a thread the system stopped holds the
                // ring's lock: bytes go straight to the daily file
};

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
  bool Flushing = false;
  std::atomic<TQueuedWritePhase> Phase{TQueuedWritePhase::Running};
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

  // Used by the writer thread only (by the exiting thread once it owns the ring).
  std::string CurrentFileName;
  // Local time is converted under a lock the C library shares across the
  // process, so the daily name is worked out once a second, not per flush.
  int64_t DailySecond = INT64_MIN;
  std::string DailyOfSecond;
  pf::TSharedAppendFile Stream;
  // What the ring held when its lock was lost, not yet in the file.
  std::string LeftInRing;

  size_t Used() const { return (WriteIndex + Size - ReadIndex) % Size; }
  size_t Free() const { return Size - Used() - 1; }
  size_t Capacity() const { return Size - 1; }

  // The exiting thread writes the file; nobody else is woken or waited for.
  bool ExitOwnsRing() const { return Phase == TQueuedWritePhase::ProcessExit; }
  bool IsFinished() const { return Phase == TQueuedWritePhase::Finished; }
  // Whether the writer is to stop taking new bytes as they come: destroy
  // asked for the last flush, or the exiting thread took over.
  bool WriterStopped() const {
    const TQueuedWritePhase p = Phase;
    return p != TQueuedWritePhase::Running && p != TQueuedWritePhase::LockLost;
  }
  pf::TFinalization Finalization() const {
    return Options.Finalization ? Options.Finalization() : pf::LibraryFinalization();
  }

  // Copies bytes that fit into the ring (BufferLock held).
  void CopyIn(std::string_view bytes) {
    const size_t first = std::min(bytes.size(), Size - WriteIndex);
    std::memcpy(Buffer.data() + WriteIndex, bytes.data(), first);
    if (bytes.size() > first) std::memcpy(Buffer.data(), bytes.data() + first, bytes.size() - first);
    WriteIndex = (WriteIndex + bytes.size()) % Size;
  }
  // Takes everything queued out of the ring.
  std::string TakeAll() {
    const size_t used = Used();
    const size_t first = std::min(used, Size - ReadIndex);
    std::string out(Buffer.data() + ReadIndex, first);
    out.append(Buffer.data(), used - first);
    ReadIndex = WriteIndex;
    return out;
  }

  // Waking a stopped thread's wait could itself block in the thread
  // library, so nobody is woken once the process ends.
  void SetData() {
    DataAvailable = true;
    if (!ExitOwnsRing()) DataCv.notify_one();
  }
  void SetSpace() {
    SpaceAvailable = true;
    if (!ExitOwnsRing()) SpaceCv.notify_all();
  }

  // Ring and writer thread (uQueuedWriteFile.cpp).
  void StartLoss(size_t bytes, bool cut);
  void CountLoss(size_t bytes);
  std::string LossLineText() const;
  void EndLoss();
  bool QueueLossLine();
  bool ResumeAfterLoss(size_t lineSize);
  bool WriteFile(const void* data, size_t size, size_t& written, std::string& error);
  void WriteAll(const std::string& bytes);
  void ReportFailure(const std::string& error);
  void Run();
  void GuardedFlush(bool last);
  void Flush();

  // Daily files (uQueuedWriteFileDaily.cpp).
  void SetTemplate(const std::string& fileName);
  std::string DailyName(TClockPoint at) const;
  const std::string& DailyNameNow();
  std::string ArchiveFolder(const std::string& logFolder) const;
  bool OpenDailyFile();
  void WriteHeader();
  void Rotate();
  void Archive();

  // End of the process (uQueuedWriteFileExit.cpp).
  std::unique_lock<std::mutex> LockAtExit();
  void FlushAtExit();
  void WriteAroundLostLock(std::string_view bytes);
  void WriteAtProcessExit(std::string_view bytes);
  void StopAtProcessExit();
};
