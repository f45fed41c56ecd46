// The task store: every task and each of its state changes, in SQLite (WAL,
// full sync). It is the source of truth: a change is committed before the
// worker takes its next step at the register.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "srvOutcome.h"
#include "srvTaskTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace srv {

struct TTask {
  int64_t Seq = 0;  // order of arrival
  std::string Id;   // the client's id (lower-case UUID)
  std::string Register;
  TTaskKind Kind = TTaskKind::Fiscal;
  std::string Document;  // the host document (XML text)
  int Drawer = 0;        // drawer kind: the drawer's number
  std::string Request;   // canonical request (what "the same body" means)
  TTaskState State = kQueued;
  std::optional<int> ResultCode;
  std::string Message;
  std::optional<int64_t> DocNumber;   // the register's document number when it printed
  TRegisterMark Before;               // what the register told before a fiscal task started
  std::string Answer;                 // menu kind: the driver's answer document
  bool Unresolved = false;            // running, and its outcome not known yet
  bool NeedsPerson = false;           // unresolved until a person settles it (the queue waits)
  std::vector<std::string> Warnings;  // texts of the dialogs the driver showed while it ran (answered Cancel)
  std::string ExpiresAt;              // UTC, as CreatedAt; empty: no deadline
  std::string CreatedAt, StartedAt, FinishedAt;  // UTC, ISO 8601 with milliseconds
};

// One row of the store's change log: a task as it stood after a change
// (without document and request), or a register's summary as JSON text.
struct TLogEvent {
  int64_t Id = 0;    // the log's sequence number: grows, never reused once seen
  std::string Type;  // "task" or "register"
  std::optional<TTask> Task;
  std::string Data;
};

// Filters and paging of a task list.
struct TTaskQuery {
  std::string Register;             // empty: any
  std::optional<TTaskState> State;  // empty: any
  int64_t After = 0;                // only tasks with Seq above this (the previous page's cursor)
  int64_t Before = 0;               // only tasks with Seq below this, when above 0 (a newest-first page's cursor)
  int Limit = 50;
  bool NewestFirst = false;  // newest first (After still applies)
};

// How many tasks are in one state of one kind.
struct TTaskCount {
  TTaskState State = kQueued;
  TTaskKind Kind = TTaskKind::Fiscal;
  int64_t Count = 0;
};

class TTaskStore {
 public:
  TTaskStore() = default;
  ~TTaskStore();
  TTaskStore(const TTaskStore&) = delete;
  TTaskStore& operator=(const TTaskStore&) = delete;

  // Opens the store, creating it when the file does not exist. A file that
  // exists but is not this server's store (empty, damaged, another
  // program's database) is refused: starting anew would forget which ids
  // printed.
  bool Open(const std::string& path, std::string& error);
  // The clock of the task times and of retention (tests move it).
  void SetClock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }

  // How a write reaches the disk. Now: synced before the call returns.
  // WithNext: committed at once (a killed server keeps it), synced with the
  // next synced write; a power cut may lose it. For writes a later synced one
  // always follows before anything depends on them, or that the register's
  // own record restores.
  enum class TSync { Now, WithNext };

  enum class TAdd { Created, Existing, Conflict, Error };
  // Stores a new queued task, or tells that the id is taken: Existing when the
  // stored request is the same, Conflict when it differs. stored receives the
  // task as it is in the store.
  TAdd Add(const TTask& task, TTask& stored, TSync sync = TSync::Now);
  // Syncs every write committed so far; false when the store takes no writes.
  bool Sync();

  std::optional<TTask> Get(const std::string& id);
  std::vector<TTask> List(const TTaskQuery& q);
  // The oldest queued task of a register.
  std::optional<TTask> NextQueued(const std::string& reg);
  // Tasks of a register left running (by a previous run of the server).
  std::vector<TTask> Running(const std::string& reg);
  int CountQueued(const std::string& reg);
  std::vector<TTaskCount> CountByStateAndKind();

  enum class TStart { Started, NotQueued, Error };
  // queued -> running with what the register told before it; NotQueued when
  // the task was cancelled meanwhile, Error when it could not be recorded.
  TStart Start(const std::string& id, const TRegisterMark& before);
  enum class TEnd { Stored, NotRunning, Error };
  // running -> done or failed with the outcome; NotRunning when the task is
  // not running (settled meanwhile), Error when it could not be stored.
  TEnd Finish(const std::string& id, TTaskState state, std::optional<int> code, const std::string& message,
              std::optional<int64_t> docNumber, const std::string& answer = std::string(), TSync sync = TSync::Now);
  // The dialogs a running task met.
  bool SetWarnings(const std::string& id, const std::vector<std::string>& warnings);
  // queued -> expired, for a task whose deadline has passed; false when the
  // task is no longer queued.
  bool Expire(const std::string& id);
  // Queued tasks of a register whose deadline is at or before now (UTC text).
  std::vector<std::string> DueToExpire(const std::string& reg, const std::string& now);
  // A running task that cannot be settled yet says why; needsPerson: only a
  // person can settle it.
  bool MarkUnresolved(const std::string& id, const std::string& message, bool needsPerson = false);
  enum class TSettle { Settled, NotFound, NotUnresolved, Error };
  // A person's verdict on an unresolved task: done when printed, else failed.
  TSettle SettleByHand(const std::string& id, bool printed, TTask& stored);
  enum class TCancel { Cancelled, NotFound, NotQueued, Error };
  TCancel Cancel(const std::string& id);
  // True when tasks can be read and stored now: the file is still the one
  // opened and the last write went through (after a failed one, a probe
  // write tells whether the store takes writes again).
  bool Healthy();
  // Removes up to batch finished tasks that ended before cutoffDays ago and
  // hands free pages back to the file system; the number removed.
  int Prune(int cutoffDays, int batch);
  // The store's size on disk (database and its write-ahead log), bytes.
  int64_t SizeBytes();

  // Counts every added task and change of state (the task list's tag).
  uint64_t Generation() {
    std::lock_guard<std::mutex> lock(changeMu_);
    return generation_;
  }

  // One task watched for its changes while it lives: a request waiting for
  // its task's end wakes for that task alone, not to read the store again at
  // every other task's step (64 waiters did so some 25,000 times a round).
  class TWatch {
   public:
    TWatch(TTaskStore& store, const std::string& id);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;
    // Waits until the task changed since the last wait (or the watch began)
    // or the deadline passes.
    template <typename Clock, typename Duration>
    void Wait(const std::chrono::time_point<Clock, Duration>& deadline) {
      std::unique_lock<std::mutex> lock(store_.changeMu_);
      TWatched& w = store_.watched_.at(id_);
      w.Changed.wait_until(lock, deadline, [&] { return w.Changes != seen_; });
      seen_ = w.Changes;
    }

   private:
    TTaskStore& store_;
    const std::string id_;
    uint64_t seen_ = 0;
  };

  // The change log (every task added or changed is logged by the store
  // itself, in the transaction of the change). A register's summary that
  // changed; false when it could not be stored.
  bool LogRegister(const std::string& summary);
  // Up to limit log rows after the id, oldest first.
  std::vector<TLogEvent> EventsAfter(int64_t after, int limit);
  // Counts the commits that added log rows; WaitLogged waits until it is
  // no longer seen or the deadline passes, and returns it.
  uint64_t Logged() {
    std::lock_guard<std::mutex> lock(changeMu_);
    return logged_;
  }
  template <typename Clock, typename Duration>
  uint64_t WaitLogged(uint64_t seen, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> lock(changeMu_);
    changed_.wait_until(lock, deadline, [&] { return logged_ != seen; });
    return logged_;
  }

  // What the change log can still replay: its oldest row kept and the
  // newest id it ever gave (the ids count on when retention has emptied it).
  struct TEventSpan {
    int64_t FirstKept = 1;  // LastGiven + 1 while nothing is kept
    int64_t LastGiven = 0;  // 0: the log never had a row
  };
  // Empty when the store cannot be read.
  std::optional<TEventSpan> EventSpan();

  static std::string NowText();
  // NowText's form for a moment seconds from now.
  static std::string TimeText(std::chrono::system_clock::time_point at);

 private:
  bool Exec(const char* sql, std::string* error = nullptr);
  // One statement without rows, prepared once; call with mu_ held.
  bool Run(const char* sql);
  std::string Stamp() { return TimeText(clock_()); }
  bool Migrate(std::string& error);
  // Empty when an existing file reads as a sound database; otherwise why not.
  std::string ReadCheck(int64_t fileSize);
  // The file at path is still the one opened (not deleted or replaced).
  bool SameFile();
  void Changed(const std::string& id);
  // Runs op (statements on db_) in a transaction, possibly together with the
  // writes of other threads that arrived meanwhile (one sync for them all),
  // and returns once that transaction is committed: true when op succeeded
  // and the commit too.
  bool Write(const std::function<bool()>& op, TSync sync = TSync::Now);

  std::function<std::chrono::system_clock::time_point()> clock_ = [] { return std::chrono::system_clock::now(); };
  std::string path_;
  uint64_t dev_ = 0, ino_ = 0;  // the file opened
  std::atomic<bool> writesFailing_{false};
  std::mutex mu_;  // one connection, one statement (or write transaction) at a time
  sqlite3* db_ = nullptr;
  // The statements the tasks' path runs, prepared once (guarded by mu_).
  std::map<std::string, sqlite3_stmt*> prepared_;
  // Connections that only read, beside the one that writes: the reads of
  // the tasks' path never wait for a commit's sync. They see what is
  // committed, as the writer does.
  struct TReadConn {
    std::mutex Mu;
    sqlite3* Db = nullptr;
    std::map<std::string, sqlite3_stmt*> Prepared;  // guarded by Mu
  };
  static constexpr unsigned kReaders = 8;
  std::array<TReadConn, kReaders> readers_;
  std::atomic<unsigned> nextReader_{0};
  bool OpenSideConnections(std::string& error);
  // A reader not in use, locked for the scope of the value (the next in
  // turn when all are).
  struct TReading {
    std::unique_lock<std::mutex> Lock;
    sqlite3* Db;
    std::map<std::string, sqlite3_stmt*>& Prepared;
  };
  TReading Read();
  // The write-ahead log of commits left unsynced is flushed to the disk once
  // commits pause for a moment, so that the next commit that must be synced
  // has little left to sync; the log is copied back into the database at a
  // quiet moment. Both off the connection's lock.
  void Flusher();
  // Told after every commit of the writer.
  void NoteCommit(bool synced);
  std::thread flusher_;
  int walFd_ = -1;  // the log, opened by the flusher
  sqlite3* checkpointer_ = nullptr;
  std::mutex flushMu_;
  std::condition_variable flushCv_;
  // Under flushMu_:
  bool flushStop_ = false;
  bool flushDue_ = false;  // a commit not synced since the last flush
  std::chrono::steady_clock::time_point flushFirst_, lastCommit_;
  bool copyDue_ = false;  // a commit since the log was last copied back
  // The writer copies the log back itself only from this length on.
  static constexpr int kCheckpointFramesAtMost = 4000;
  struct TWriteOp {
    const std::function<bool()>* Op;
    TSync Sync = TSync::Now;
    bool Done = false;
    bool Ok = false;
  };
  std::mutex pendingMu_;
  std::condition_variable pendingCv_;
  std::vector<TWriteOp*> pending_;     // writes waiting for the next commit
  bool leader_ = false;                // a thread is committing for the others
  bool syncing_ = true;                // the connection's commits are synced (guarded by mu_)
  std::atomic<bool> unsynced_{false};  // a commit since the last synced one
  std::mutex changeMu_;
  std::condition_variable changed_;  // the log's waiters (event streams)
  uint64_t generation_ = 0;
  uint64_t logged_ = 0;
  // Each watched task wakes its own waiters: 64 waiting clients woken at
  // every task's change kept the change's lock busy for milliseconds.
  struct TWatched {
    int Refs = 0;          // watches of the task
    uint64_t Changes = 0;  // its changes while watched
    std::condition_variable Changed;
  };
  std::map<std::string, TWatched> watched_;  // under changeMu_
};

}  // namespace srv
