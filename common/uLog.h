#pragma once
// The per-instance log: UTF-8 lines with a time stamp, a level tag and an
// indent, written by a background writer with daily files, rotation by size
// and zip archives of the old files.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Log levels; a line is written when its level is at most the log's level.
enum TLogLevel : int {
  llWarning = -2,   // "WRN"
  llAlways = -1,    // "ALW"
  llError = 0,      // "ERR"
  llCall = 1,       // "EXP"
  llDetail = 2,     // "DEV"
  llSerial = 3,     // "SER"
  llPhysical = 4,   // "PHY"
  llTalk = 5,       // "TLK"
  llOsFunction = 6  // "OSF"
};

// Three-letter tag of a level ("UNK" outside the table).
const char* LogLevelTag(int level);

class TQueuedWriteFile;
struct TQueuedWriteFileOptions;

class TLog {
 public:
  // `number` < 0 means no instance suffix in the file name. `folder` may be
  // empty (the log goes beside the module).
  TLog(int32_t number, const std::string& folder, int32_t rotateCount, int64_t rotateSize, int32_t level);
  // The same with the writer's timing, file writes and failure report
  // replaced (tests).
  TLog(int32_t number, const std::string& folder, int32_t rotateCount, int64_t rotateSize, int32_t level,
       const TQueuedWriteFileOptions& writerOptions);
  // Drains the queue into the file, then stops the writer.
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Formats one line and queues it when the level passes.
  void Log(int level, const std::string& text);
  // printf-style convenience over Log.
  void Logf(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  // Whether a line of this level would currently be written (level 5 is in
  // force while the init block is captured).
  bool Enabled(int level) const;
  // Stops capturing the init block.
  void EndInitBlock();
  // Waits until every queued line is in the file; false on time-out.
  bool Sync(int timeoutMs = 10000);

  int32_t Number() const { return number_; }
  int32_t Level() const { return level_; }
  // Full path of today's log file.
  std::string FileName() const;
  // The file name before the date is added (folder, name, ".log").
  std::string FileNameTemplate() const;

  // Adjusts the ring size and the writer's options of every log made while
  // it is set, e.g. a small ring and a short wait limit for end-to-end tests;
  // empty restores the defaults.
  static void SetWriterOverride(std::function<void(size_t& bufferSize, TQueuedWriteFileOptions& options)> adjust);

 private:
  bool Kept(int level) const;

  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  int32_t number_;
  int32_t level_;
};

// Formats like printf into a std::string.
std::string StrFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string StrFormatV(const char* format, va_list args);
