#pragma once
// The log's file writer: producers copy bytes into a ring buffer and one
// background thread appends them to a daily file, rotates the file by size
// and moves old files into zip archives. Its parts: the ring and the writer
// thread (uQueuedWriteFile.cpp), daily files and rotation
// (uQueuedWriteFileDaily.cpp), the end of the process (uQueuedWriteFileExit.cpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/uClock.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"

// Lines a producer dropped because the ring stayed full for too long.
struct TQueuedWriteFileLoss {
  uint64_t Lines = 0;  // calls of Write whose bytes were dropped
  uint64_t Bytes = 0;
  TClockPoint First{}, Last{};  // when the first and the last were dropped
  std::string Error;            // why the writer could not keep up, if it failed
};

// "log writer: N lines (B bytes) lost from <first> to <last>[: error]",
// without line end.
std::string QueuedWriteFileLossText(const TQueuedWriteFileLoss& loss);

struct TQueuedWriteFileOptions {
  // Pause before a failed flush is tried again.
  int RetryMs = 2000;
  // Longest time a producer waits for room in a full ring. Past it the bytes
  // are dropped, and so is everything written after them until the ring has
  // room again; then one line tells how much was lost and when. A till must
  // not stop because its log cannot be written.
  int WaitLimitMs = 3000;
  // Builds the line that tells of a loss (CR LF included); empty means a
  // plain line.
  std::function<std::string(const TQueuedWriteFileLoss&)> LossLine;
  // Appends bytes to the open file, like TSharedAppendFile::Write; tests put
  // a full disk here. Empty means the file's own write.
  std::function<bool(pf::TSharedAppendFile& file, const void* data, size_t size, size_t& written, std::string& error)>
      FileWrite;
  // How long destroy waits for the last flush before leaving the thread.
  int StopWaitMs = 10000;
  // At the end of the process: how long the exiting thread waits for the
  // system to stop the writer before it writes the last lines itself. Some
  // systems stop the other threads only as the process goes away.
  int ExitWaitMs = 500;
  // Bare name of the archive folder; empty means the module's bare file name
  // with ".logs.archive" in place of its extension.
  std::string ArchiveName;
  // Called on the writer thread, once, when the file cannot be written; again
  // only after a flush has succeeded since. Empty means a system-modal error
  // box and debugger output.
  std::function<void(const std::string&)> ReportFailure;
  // The library's finalisation as the writer sees it; tests play the
  // system's part here. Empty means pf::LibraryFinalization().
  std::function<pf::TFinalization()> Finalization;
};

class TQueuedWriteFile {
 public:
  // `fileName` is the template: folder, name and extension; the daily file
  // carries the date before the extension. `rotateSize` <= 0 disables
  // rotation; `rotateCount` <= 0 keeps every archive.
  TQueuedWriteFile(const std::string& fileName, int64_t rotateSize, size_t bufferSize, int32_t rotateCount,
                   TQueuedWriteFileOptions options = {});
  // Stops the writer after it has written what is queued.
  ~TQueuedWriteFile();
  TQueuedWriteFile(const TQueuedWriteFile&) = delete;
  TQueuedWriteFile& operator=(const TQueuedWriteFile&) = delete;

  // Queues bytes; blocks only while the ring is full, and then no longer than
  // WaitLimitMs.
  void Write(std::string_view bytes);
  // Bytes written at the start of every new file.
  void SetHeader(std::string bytes);
  // Builds the header when a new file needs it, instead of a fixed header.
  // It runs on the writer thread and must not log.
  void SetHeaderSource(std::function<std::string()> source);
  // Waits until everything queued is in the file and the writer is idle.
  bool Sync(int timeoutMs);

  const std::string& FileNameTemplate() const;
  // The daily file name for a moment.
  std::string DailyFileName(TClockPoint at) const;
  // The folder that receives the archives of files in `logFolder`.
  std::string ArchiveFolder(const std::string& logFolder) const;
  // Whether the last flush failed, and why.
  bool WriterFailed() const;
  std::string WriterError() const;

 private:
  struct TState;

  std::shared_ptr<TState> state_;
  // Held by pointer so that the end of the process can drop it without
  // touching the thread library (see the destructor).
  std::unique_ptr<std::thread> thread_;
};
