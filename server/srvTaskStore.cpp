#include "srvTaskStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace srv {
namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tasks("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " register TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " document TEXT NOT NULL,"
    " drawer INTEGER NOT NULL DEFAULT 0,"
    " request TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " result_code INTEGER,"
    " message TEXT NOT NULL DEFAULT '',"
    " doc_number INTEGER,"
    " doc_before INTEGER,"
    " answer TEXT NOT NULL DEFAULT '',"
    " unresolved INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL,"
    " started_at TEXT NOT NULL DEFAULT '',"
    " finished_at TEXT NOT NULL DEFAULT '',"
    " warnings TEXT NOT NULL DEFAULT '',"
    " expires_at TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS tasks_register_state ON tasks(register, state, seq);"
    "CREATE INDEX IF NOT EXISTS tasks_state ON tasks(state, seq);";

// Columns added since the first stores: added to an older store when it is opened.
struct TAddedColumn {
  const char* Name;
  const char* Definition;
};
const TAddedColumn kAddedColumns[] = {
    {"serial_before", "TEXT"},          // factory number of the register the task started on
    {"cash_before", "INTEGER"},         // drawer's cash before a cash document
    {"shift_state_before", "INTEGER"},  // shift state before a fiscal task
    {"shift_before", "INTEGER"},        // last closed shift before a fiscal task
    {"needs_person", "INTEGER NOT NULL DEFAULT 0"},
    {"warnings", "TEXT NOT NULL DEFAULT ''"},    // texts of the dialogs the driver showed (JSON list)
    {"expires_at", "TEXT NOT NULL DEFAULT ''"},  // deadline; empty: none
};

const char* kLaterSchema =
    "CREATE INDEX IF NOT EXISTS tasks_finished ON tasks(finished_at) WHERE finished_at != '';"
    // One register's tasks in seq order (the list of a register, newest first).
    "CREATE INDEX IF NOT EXISTS tasks_register_seq ON tasks(register, seq);"
    "CREATE TABLE IF NOT EXISTS probe(k INTEGER PRIMARY KEY, at TEXT NOT NULL);"
    // A task's document and request, written once: SQLite rewrites a whole
    // row at every change, and these are most of a task's bytes. Rows stored
    // before this table keep theirs in tasks (read the same); a task stored
    // since has empty ones there.
    "CREATE TABLE IF NOT EXISTS task_texts(task_seq INTEGER PRIMARY KEY, doc TEXT NOT NULL, req TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS task_texts_removed AFTER DELETE ON tasks BEGIN"
    " DELETE FROM task_texts WHERE task_seq = OLD.seq; END;";

const char* kColumns =
    "seq, id, register, kind, document, drawer, request, state, result_code, message, doc_number, doc_before,"
    " answer, unresolved, created_at, started_at, finished_at, serial_before, cash_before, shift_state_before,"
    " shift_before, needs_person, warnings, expires_at";

// The change log the event stream reads: a row for every task added or
// changed, written by triggers inside the very statement (and so the
// transaction) that makes the change: a rolled-back change leaves no row, and
// no change goes without one. Each row holds the task as it then stood
// (without its document and request, as lists show it), in the columns and
// order of kColumns; a register's row holds its summary in data. A row's
// time is its task's latest (the store's clock), so retention prunes both alike.
std::string EventLogSchema() {
  std::string cols = kColumns, values;
  for (size_t at = 0; at < cols.size();) {
    size_t comma = cols.find(',', at);
    if (comma == std::string::npos) comma = cols.size();
    std::string name = cols.substr(at, comma - at);
    name.erase(0, name.find_first_not_of(' '));
    values += values.empty() ? "" : ", ";
    values += name == "document" || name == "request" ? std::string("''") : "NEW." + name;
    at = comma + 1;
  }
  const std::string insert = std::string("INSERT INTO events(type, at, data, ") + kColumns +
                             ") VALUES('task', "
                             "max(NEW.created_at, NEW.started_at, NEW.finished_at), '', " +
                             values + ");";
  return "CREATE TABLE IF NOT EXISTS events("
         " ev INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, at TEXT NOT NULL, data TEXT NOT NULL DEFAULT '',"
         " seq INTEGER, id TEXT, register TEXT, kind TEXT, document TEXT, drawer INTEGER, request TEXT, state TEXT,"
         " result_code INTEGER, message TEXT, doc_number INTEGER, doc_before INTEGER, answer TEXT, unresolved INTEGER,"
         " created_at TEXT, started_at TEXT, finished_at TEXT, serial_before TEXT, cash_before INTEGER,"
         " shift_state_before INTEGER, shift_before INTEGER, needs_person INTEGER, warnings TEXT, expires_at TEXT);"
         "CREATE INDEX IF NOT EXISTS events_at ON events(at);"
         "CREATE TRIGGER IF NOT EXISTS events_task_added AFTER INSERT ON tasks BEGIN " +
         insert +
         " END;"
         "CREATE TRIGGER IF NOT EXISTS events_task_changed AFTER UPDATE ON tasks BEGIN " +
         insert + " END;";
}

const char* kExpiredMessage =
    "expired: its deadline (expires_at) passed before the register could start it; nothing was sent to the register";

std::string WarningsText(const std::vector<std::string>& w) {
  return w.empty() ? std::string() : nlohmann::json(w).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> WarningsOf(const std::string& text) {
  std::vector<std::string> out;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_array())
    for (const auto& w : j)
      if (w.is_string()) out.push_back(w.get<std::string>());
  return out;
}

// One prepared statement with bound parameters; finalised on scope exit.
class TStmt {
 public:
  TStmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK; }
  // One of the statements prepared once and kept: reset for its next use.
  TStmt(std::map<std::string, sqlite3_stmt*>& prepared, sqlite3* db, const std::string& sql) : kept_(true) {
    sqlite3_stmt*& st = prepared[sql];
    if (!st && sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
    }
    st_ = st;
    ok_ = st_ != nullptr;
  }
  ~TStmt() {
    if (!kept_) {
      sqlite3_finalize(st_);
    } else if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  TStmt& Text(int i, const std::string& v) {
    ok_ = ok_ && sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  TStmt& MaybeText(int i, const std::optional<std::string>& v) {
    if (v) return Text(i, *v);
    ok_ = ok_ && sqlite3_bind_null(st_, i) == SQLITE_OK;
    return *this;
  }
  TStmt& Int(int i, int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(st_, i, v) == SQLITE_OK;
    return *this;
  }
  template <typename T>
  TStmt& Maybe(int i, const std::optional<T>& v) {
    if (v) return Int(i, *v);
    ok_ = ok_ && sqlite3_bind_null(st_, i) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return ok_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  std::string ColText(int i) {
    const auto* p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(st_, i); }
  bool ColNull(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

  TTask Row() {
    TTask t;
    t.Seq = ColInt(0);
    t.Id = ColText(1);
    t.Register = ColText(2);
    t.Document = ColText(4);
    t.Drawer = static_cast<int>(ColInt(5));
    t.Request = ColText(6);
    if (!ColNull(8)) t.ResultCode = static_cast<int>(ColInt(8));
    t.Message = ColText(9);
    if (!ColNull(10)) t.DocNumber = ColInt(10);
    if (!ColNull(11)) t.Before.DocNumber = ColInt(11);
    t.Answer = ColText(12);
    t.Unresolved = ColInt(13) != 0;
    t.CreatedAt = ColText(14);
    t.StartedAt = ColText(15);
    t.FinishedAt = ColText(16);
    if (!ColNull(17)) t.Before.Serial = ColText(17);
    if (!ColNull(18)) t.Before.Cash = ColInt(18);
    if (!ColNull(19)) t.Before.ShiftState = static_cast<int>(ColInt(19));
    if (!ColNull(20)) t.Before.ShiftNumber = ColInt(20);
    t.NeedsPerson = ColInt(21) != 0;
    t.Warnings = WarningsOf(ColText(22));
    t.ExpiresAt = ColText(23);
    // Only this server writes these columns; a text it does not know (a
    // file edited by hand) reads as a failed task, never shown as printed
    // (and never handed to the worker: see KnownKind).
    const auto kind = TaskKindNamed(ColText(3));
    const auto state = TaskStateNamed(ColText(7));
    t.Kind = kind.value_or(TTaskKind::Fiscal);
    t.State = kind && state ? *state : kFailed;
    if (!kind || !state) {
      t.Message = "the store holds the kind \"" + ColText(3).substr(0, 40) + "\" and the state \"" +
                  ColText(7).substr(0, 40) + "\", which this server does not know";
    }
    return t;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
  bool kept_ = false;
};

// kColumns of a task with its texts from wherever they are kept.
std::string TaskColumns() {
  std::string cols = kColumns;
  for (const auto& [name, kept] : {std::pair<std::string, std::string>{"document", "coalesce(x.doc, tasks.document)"},
                                   {"request", "coalesce(x.req, tasks.request)"}}) {
    const size_t at = cols.find(" " + name + ",");
    cols.replace(at + 1, name.size(), kept);
  }
  return cols;
}

std::string Select(const char* rest) {
  static const std::string head = "SELECT " + TaskColumns() +
                                  " FROM tasks LEFT JOIN task_texts x ON x.task_seq = tasks.seq ";
  return head + rest;
}

// "kind IN ('fiscal', ...)": the worker is handed only tasks of a kind it knows.
std::string KnownKind() {
  std::string list;
  for (const auto& k : kTaskKinds) list += (list.empty() ? "'" : ", '") + std::string(k.Name) + "'";
  return "kind IN (" + list + ")";
}

}  // namespace

std::string TTaskStore::NowText() { return TimeText(std::chrono::system_clock::now()); }

std::string TTaskStore::TimeText(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&secs, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

TTaskStore::~TTaskStore() {
  {
    std::lock_guard<std::mutex> lock(flushMu_);
    flushStop_ = true;
  }
  flushCv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (walFd_ >= 0) ::close(walFd_);
  if (checkpointer_) sqlite3_close_v2(checkpointer_);
  for (TReadConn& r : readers_) {
    for (auto& [sql, st] : r.Prepared) sqlite3_finalize(st);
    if (r.Db) sqlite3_close_v2(r.Db);
  }
  for (auto& [sql, st] : prepared_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

bool TTaskStore::OpenSideConnections(std::string& error) {
  if (sqlite3_open_v2(path_.c_str(), &checkpointer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open the task database " + path_ +
            " a second time: " + (checkpointer_ ? sqlite3_errmsg(checkpointer_) : "out of memory");
    return false;
  }
  // The flusher copies the log back at quiet moments; the writer itself
  // only once it has grown long (SQLite's default would do it at every
  // thousand pages, in the middle of a busy moment).
  sqlite3_wal_autocheckpoint(db_, kCheckpointFramesAtMost);
  for (TReadConn& r : readers_) {
    if (sqlite3_open_v2(path_.c_str(), &r.Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      error = "cannot open the task database " + path_ +
              " for reading: " + (r.Db ? sqlite3_errmsg(r.Db) : "out of memory");
      return false;
    }
    sqlite3_busy_timeout(r.Db, 5000);
  }
  return true;
}

TTaskStore::TReading TTaskStore::Read() {
  const unsigned first = nextReader_.fetch_add(1);
  for (unsigned k = 0; k < kReaders; ++k) {
    TReadConn& r = readers_[(first + k) % kReaders];
    std::unique_lock<std::mutex> lock(r.Mu, std::try_to_lock);
    if (lock.owns_lock()) return {std::move(lock), r.Db, r.Prepared};
  }
  TReadConn& r = readers_[first % kReaders];
  return {std::unique_lock<std::mutex>(r.Mu), r.Db, r.Prepared};
}

void TTaskStore::NoteCommit(bool synced) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(flushMu_);
    const auto now = std::chrono::steady_clock::now();
    // The flusher is woken when it has something new to do; a later commit
    // only moves its time on, which it sees when it wakes.
    wake = (!synced && !flushDue_) || !copyDue_;
    if (!synced && !flushDue_) flushFirst_ = now;
    flushDue_ = flushDue_ || !synced;
    copyDue_ = true;
    lastCommit_ = now;
  }
  if (wake) flushCv_.notify_one();
}

void TTaskStore::Flusher() {
  // Commits that come close together are flushed together: a flush waits
  // for a short pause in them, or at most a while after the first.
  constexpr auto kPause = std::chrono::milliseconds(2);
  constexpr auto kAtMost = std::chrono::milliseconds(20);
  // The copy back waits for a quiet moment.
  constexpr auto kQuiet = std::chrono::milliseconds(20);
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(flushMu_);
  while (!flushStop_) {
    const auto flushAt = flushDue_ ? std::min(lastCommit_ + kPause, flushFirst_ + kAtMost) : Clock::time_point::max();
    const auto copyAt = copyDue_ ? lastCommit_ + kQuiet : Clock::time_point::max();
    const auto now = Clock::now();
    if (now >= flushAt) {
      flushDue_ = false;
      lock.unlock();
      // The log's pages go to the disk without the connection's lock:
      // writes and reads go on meanwhile. No promise rests on it (a commit
      // that must be synced still syncs): that sync only has less to do.
      if (walFd_ < 0) walFd_ = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
      if (walFd_ >= 0) ::fdatasync(walFd_);
      lock.lock();
    } else if (now >= copyAt) {
      copyDue_ = false;
      lock.unlock();
      // On a connection of its own: a commit never waits for the copy.
      sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    } else if (std::min(flushAt, copyAt) == Clock::time_point::max()) {
      flushCv_.wait(lock);
    } else {
      flushCv_.wait_until(lock, std::min(flushAt, copyAt));
    }
  }
}

bool TTaskStore::Run(const char* sql) {
  TStmt s(prepared_, db_, sql);
  return s.Step() == SQLITE_DONE;
}

// Takes no lock itself: Open and Write call it with mu_ held.
bool TTaskStore::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK && error) *error = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return rc == SQLITE_OK;
}

bool TTaskStore::Open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  const std::string fix =
      ". The store records which task ids printed; a new one would print a client's retry again. Restore the file "
      "from a backup, or, only when no task of it can be retried any more, move it away and start again (a new "
      "store is created where none exists)";
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    error = "the task store " + path + " is not a regular file" + fix;
    return false;
  }
  if (existed && st.st_size == 0) {
    error = "the task store " + path + " is empty (0 bytes): it is not this server's store" + fix;
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open the task database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  std::string why;
  if (existed) {
    // Read before anything is written: a damaged file or another program's
    // database must stay as it is for the operator.
    std::string verdict = ReadCheck(static_cast<int64_t>(st.st_size));
    if (!verdict.empty()) {
      error = "the task store " + path + " cannot be read as a database (" + verdict + ")" + fix;
      return false;
    }
    TStmt t(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tasks'");
    if (t.Step() != SQLITE_ROW || t.ColInt(0) != 1) {
      error = "the task store " + path +
              " is an SQLite database without this server's tasks (another program's "
              "file?)" +
              fix;
      return false;
    }
  } else if (!Exec("PRAGMA auto_vacuum=INCREMENTAL;", &why)) {
    error = "cannot prepare the task database " + path + ": " + why;
    return false;
  }
  // WAL with a sync at every commit: a committed state change survives a
  // power loss, which is what the worker relies on before it goes on.
  if (!Exec("PRAGMA journal_mode=WAL;", &why) || !Exec("PRAGMA synchronous=FULL;", &why) || !Exec(kSchema, &why) ||
      !Migrate(why)) {
    error = "cannot prepare the task database " + path + ": " + why;
    return false;
  }
  if (::stat(path.c_str(), &st) == 0) {
    dev_ = static_cast<uint64_t>(st.st_dev);
    ino_ = static_cast<uint64_t>(st.st_ino);
  }
  if (!OpenSideConnections(error)) return false;
  flusher_ = std::thread([this] { Flusher(); });
  return true;
}

std::string TTaskStore::ReadCheck(int64_t fileSize) {
  // The header's page count against the file: a store cut short reads as
  // empty pages further on.
  int64_t pages = 0, pageSize = 0;
  {
    TStmt q(db_, "PRAGMA page_count");
    if (q.Step() != SQLITE_ROW) return sqlite3_errmsg(db_);
    pages = q.ColInt(0);
  }
  {
    TStmt q(db_, "PRAGMA page_size");
    if (q.Step() != SQLITE_ROW) return sqlite3_errmsg(db_);
    pageSize = q.ColInt(0);
  }
  // Pages committed but not yet copied back (a server killed) live in the
  // write-ahead log and count with the file.
  struct stat wal {};
  const int64_t walSize = ::stat((path_ + "-wal").c_str(), &wal) == 0 ? static_cast<int64_t>(wal.st_size) : 0;
  if (pages * pageSize > fileSize + walSize)
    return "the file is shorter than its header says: " + std::to_string(fileSize) + " of " +
           std::to_string(pages * pageSize) + " bytes";
  // Every page is read where that takes a moment; a larger store is checked
  // by what it reads, and a damaged page then fails its write, not silently.
  constexpr int64_t kWholeCheckBytes = 256 << 20;
  if (fileSize > kWholeCheckBytes) return std::string();
  TStmt q(db_, "PRAGMA quick_check");
  const int rc = q.Step();
  const std::string verdict = rc == SQLITE_ROW ? q.ColText(0) : std::string(sqlite3_errmsg(db_));
  return verdict == "ok" ? std::string() : verdict;
}

bool TTaskStore::Migrate(std::string& error) {
  std::vector<std::string> have;
  {
    TStmt q(db_, "PRAGMA table_info(tasks)");
    while (q.Step() == SQLITE_ROW) have.push_back(q.ColText(1));
  }
  for (const auto& c : kAddedColumns) {
    if (std::find(have.begin(), have.end(), c.Name) != have.end()) continue;
    const std::string sql = std::string("ALTER TABLE tasks ADD COLUMN ") + c.Name + " " + c.Definition;
    if (!Exec(sql.c_str(), &error)) return false;
  }
  // A store made before retention keeps its size (it is not rewritten at a
  // start: that would take as long as the store is large, and as much disk
  // again); the pages retention frees are used again.
  return Exec(kLaterSchema, &error) && Exec(EventLogSchema().c_str(), &error);
}

bool TTaskStore::SameFile() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_;
}

void TTaskStore::Changed(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(changeMu_);
    ++generation_;
    ++logged_;
    const auto w = watched_.find(id);
    if (w != watched_.end()) {
      ++w->second.Changes;
      w->second.Changed.notify_all();
    }
  }
  changed_.notify_all();
}

TTaskStore::TWatch::TWatch(TTaskStore& store, const std::string& id) : store_(store), id_(id) {
  std::lock_guard<std::mutex> lock(store_.changeMu_);
  TWatched& w = store_.watched_[id_];
  ++w.Refs;
  seen_ = w.Changes;
}

TTaskStore::TWatch::~TWatch() {
  std::lock_guard<std::mutex> lock(store_.changeMu_);
  const auto w = store_.watched_.find(id_);
  if (w != store_.watched_.end() && --w->second.Refs == 0) store_.watched_.erase(w);
}

bool TTaskStore::Write(const std::function<bool()>& op, TSync sync) {
  TWriteOp mine{&op, sync};
  std::unique_lock<std::mutex> lock(pendingMu_);
  pending_.push_back(&mine);
  while (!mine.Done) {
    if (leader_) {
      pendingCv_.wait(lock);
      continue;
    }
    // This thread commits for everyone waiting: the writes that arrived while
    // the previous commit was syncing share the next one.
    leader_ = true;
    while (!pending_.empty()) {
      std::vector<TWriteOp*> batch;
      batch.swap(pending_);
      lock.unlock();
      {
        std::lock_guard<std::mutex> db(mu_);
        // One write of the batch that must be synced syncs them all (and
        // every commit before it: the log is written in order).
        bool syncNow = false;
        for (const TWriteOp* w : batch) syncNow = syncNow || w->Sync == TSync::Now;
        if (syncNow != syncing_ && Exec(syncNow ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;"))
          syncing_ = syncNow;
        // A store deleted or replaced under the server would take writes
        // that no later start sees: refused instead.
        const bool began = SameFile() && syncing_ == syncNow && Run("BEGIN IMMEDIATE");
        // Each write within its own savepoint: one that fails leaves nothing behind.
        for (TWriteOp* w : batch) {
          w->Ok = began && Run("SAVEPOINT w");
          if (!w->Ok) continue;
          w->Ok = (*w->Op)();
          if (!w->Ok) Run("ROLLBACK TO w");
          Run("RELEASE w");
        }
        const bool committed = began && Run("COMMIT");
        if (!committed) {
          if (began) Exec("ROLLBACK");
          for (TWriteOp* w : batch) w->Ok = false;
        } else {
          unsynced_ = !syncNow;
          NoteCommit(syncNow);
        }
        writesFailing_ = !committed;
      }
      lock.lock();
      for (TWriteOp* w : batch) w->Done = true;
      pendingCv_.notify_all();
    }
    leader_ = false;
  }
  return mine.Ok;
}

TTaskStore::TAdd TTaskStore::Add(const TTask& task, TTask& stored, TSync sync) {
  TAdd result = TAdd::Error;
  const bool ok = Write(
      [&] {
        {
          TStmt s(prepared_, db_,
                  "INSERT INTO tasks(id, register, kind, document, drawer, request, state, created_at, expires_at)"
                  " VALUES(?1, ?2, ?3, '', ?4, '', 'queued', ?5, ?6) ON CONFLICT(id) DO NOTHING");
          s.Text(1, task.Id).Text(2, task.Register).Text(3, Name(task.Kind)).Int(4, task.Drawer);
          s.Text(5, task.CreatedAt.empty() ? Stamp() : task.CreatedAt).Text(6, task.ExpiresAt);
          if (s.Step() != SQLITE_DONE) return false;
        }
        const bool inserted = sqlite3_changes(db_) == 1;
        if (inserted) {
          TStmt s(prepared_, db_,
                  "INSERT INTO task_texts(task_seq, doc, req) SELECT seq, ?1, ?2 FROM tasks WHERE id = ?3");
          s.Text(1, task.Document).Text(2, task.Request).Text(3, task.Id);
          if (s.Step() != SQLITE_DONE) return false;
        }
        TStmt q(prepared_, db_, Select("WHERE id = ?1").c_str());
        q.Text(1, task.Id);
        if (q.Step() != SQLITE_ROW) return false;
        stored = q.Row();
        result = inserted ? TAdd::Created : stored.Request == task.Request ? TAdd::Existing : TAdd::Conflict;
        return true;
      },
      sync);
  if (ok && result == TAdd::Created) Changed(stored.Id);
  return ok ? result : TAdd::Error;
}

std::optional<TTask> TTaskStore::Get(const std::string& id) {
  TReading rd = Read();
  TStmt q(rd.Prepared, rd.Db, Select("WHERE id = ?1").c_str());
  q.Text(1, id);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Row();
}

std::vector<TTask> TTaskStore::List(const TTaskQuery& f) {
  // Only the filters given are in the query, so that SQLite walks the index
  // that holds them in seq order (a rare state among a million tasks is
  // found at once instead of after a scan of them all).
  const std::string where = std::string("WHERE seq > ?1 AND (?5 = 0 OR seq < ?5)") +
                            (f.Register.empty() ? "" : " AND register = ?2") + (f.State ? " AND state = ?3" : "") +
                            (f.NewestFirst ? " ORDER BY seq DESC" : " ORDER BY seq") + " LIMIT ?4";
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(prepared_, db_, Select(where.c_str()).c_str());
  q.Int(1, f.After).Text(2, f.Register).Text(3, f.State ? Name(*f.State) : "").Int(4, f.Limit).Int(5, f.Before);
  std::vector<TTask> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.Row());
  return out;
}

std::optional<TTask> TTaskStore::NextQueued(const std::string& reg) {
  TReading rd = Read();
  static const std::string sql = Select(
      ("WHERE register = ?1 AND state = 'queued' AND " + KnownKind() + " ORDER BY seq LIMIT 1").c_str());
  TStmt q(rd.Prepared, rd.Db, sql.c_str());
  q.Text(1, reg);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Row();
}

std::vector<TTask> TTaskStore::Running(const std::string& reg) {
  TReading rd = Read();
  static const std::string sql = Select(
      ("WHERE register = ?1 AND state = 'running' AND " + KnownKind() + " ORDER BY seq").c_str());
  TStmt q(rd.Prepared, rd.Db, sql.c_str());
  q.Text(1, reg);
  std::vector<TTask> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.Row());
  return out;
}

std::vector<TTaskCount> TTaskStore::CountByStateAndKind() {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(prepared_, db_, "SELECT state, kind, count(*) FROM tasks GROUP BY state, kind ORDER BY state, kind");
  std::vector<TTaskCount> out;
  while (q.Step() == SQLITE_ROW) {
    const auto state = TaskStateNamed(q.ColText(0));
    const auto kind = TaskKindNamed(q.ColText(1));
    if (state && kind) out.push_back({*state, *kind, q.ColInt(2)});
  }
  return out;
}

int TTaskStore::CountQueued(const std::string& reg) {
  TReading rd = Read();
  TStmt q(rd.Prepared, rd.Db, "SELECT count(*) FROM tasks WHERE register = ?1 AND state = 'queued'");
  q.Text(1, reg);
  return q.Step() == SQLITE_ROW ? static_cast<int>(q.ColInt(0)) : 0;
}

TTaskStore::TStart TTaskStore::Start(const std::string& id, const TRegisterMark& before) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "UPDATE tasks SET state = 'running', doc_before = ?2, started_at = ?3, serial_before = ?4,"
            " cash_before = ?5, shift_state_before = ?6, shift_before = ?7 WHERE id = ?1 AND state = 'queued'");
    s.Text(1, id).Maybe(2, before.DocNumber).Text(3, Stamp()).MaybeText(4, before.Serial).Maybe(5, before.Cash);
    s.Maybe(6, before.ShiftState).Maybe(7, before.ShiftNumber);
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (!ok) return TStart::Error;
  if (!changed) return TStart::NotQueued;
  Changed(id);
  return TStart::Started;
}

TTaskStore::TEnd TTaskStore::Finish(const std::string& id, TTaskState state, std::optional<int> code,
                                    const std::string& message, std::optional<int64_t> docNumber,
                                    const std::string& answer, TSync sync) {
  bool changed = false;
  const bool ok = Write(
      [&] {
        TStmt s(prepared_, db_,
                "UPDATE tasks SET state = ?2, result_code = ?3, message = ?4, doc_number = ?5, answer = ?6,"
                " unresolved = 0, needs_person = 0, finished_at = ?7 WHERE id = ?1 AND state = 'running'");
        s.Text(1, id).Text(2, Name(state)).Maybe(3, code).Text(4, message).Maybe(5, docNumber).Text(6, answer);
        s.Text(7, Stamp());
        if (s.Step() != SQLITE_DONE) return false;
        changed = sqlite3_changes(db_) == 1;
        return true;
      },
      sync);
  if (!ok) return TEnd::Error;
  if (!changed) return TEnd::NotRunning;
  Changed(id);
  return TEnd::Stored;
}

bool TTaskStore::SetWarnings(const std::string& id, const std::vector<std::string>& warnings) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_, "UPDATE tasks SET warnings = ?2 WHERE id = ?1 AND state = 'running'");
    s.Text(1, id).Text(2, WarningsText(warnings));
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed(id);
  return ok && changed;
}

bool TTaskStore::Expire(const std::string& id) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "UPDATE tasks SET state = 'expired', message = ?2, finished_at = ?3"
            " WHERE id = ?1 AND state = 'queued' AND expires_at != '' AND expires_at <= ?3");
    s.Text(1, id).Text(2, kExpiredMessage).Text(3, Stamp());
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed(id);
  return ok && changed;
}

std::vector<std::string> TTaskStore::DueToExpire(const std::string& reg, const std::string& now) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(prepared_, db_,
          "SELECT id FROM tasks WHERE register = ?1 AND state = 'queued' AND expires_at != ''"
          " AND expires_at <= ?2 ORDER BY seq");
  q.Text(1, reg).Text(2, now);
  std::vector<std::string> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.ColText(0));
  return out;
}

bool TTaskStore::MarkUnresolved(const std::string& id, const std::string& message, bool needsPerson) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "UPDATE tasks SET unresolved = 1, message = ?2, needs_person = ?3 WHERE id = ?1 AND state = 'running'"
            " AND (unresolved = 0 OR message != ?2 OR needs_person != ?3)");
    s.Text(1, id).Text(2, message).Int(3, needsPerson ? 1 : 0);
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed(id);
  return ok;
}

TTaskStore::TSettle TTaskStore::SettleByHand(const std::string& id, bool printed, TTask& stored) {
  TSettle result = TSettle::Error;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "UPDATE tasks SET state = ?2, result_code = ?3, message = ?4, unresolved = 0, needs_person = 0,"
            " finished_at = ?5 WHERE id = ?1 AND state = 'running' AND needs_person = 1");
    s.Text(1, id).Text(2, Name(printed ? kDone : kFailed)).Int(3, printed ? 0 : kNoAnswerCode);
    s.Text(4, std::string(printed ? "settled by hand: the register stored the document"
                                  : "settled by hand: the register did not store the document"))
        .Text(5, Stamp());
    if (s.Step() != SQLITE_DONE) return false;
    const bool settled = sqlite3_changes(db_) == 1;
    TStmt q(prepared_, db_, Select("WHERE id = ?1").c_str());
    q.Text(1, id);
    if (q.Step() != SQLITE_ROW) {
      result = TSettle::NotFound;
      return true;
    }
    stored = q.Row();
    result = settled ? TSettle::Settled : TSettle::NotUnresolved;
    return true;
  });
  if (!ok) return TSettle::Error;
  if (result == TSettle::Settled) Changed(id);
  return result;
}

TTaskStore::TCancel TTaskStore::Cancel(const std::string& id) {
  TCancel result = TCancel::Error;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "UPDATE tasks SET state = 'cancelled', finished_at = ?2 WHERE id = ?1 AND state = 'queued'");
    s.Text(1, id).Text(2, Stamp());
    if (s.Step() != SQLITE_DONE) return false;
    if (sqlite3_changes(db_) == 1) {
      result = TCancel::Cancelled;
    } else {
      TStmt q(prepared_, db_, "SELECT 1 FROM tasks WHERE id = ?1");
      q.Text(1, id);
      result = q.Step() == SQLITE_ROW ? TCancel::NotQueued : TCancel::NotFound;
    }
    return true;
  });
  if (!ok) return TCancel::Error;
  if (result == TCancel::Cancelled) Changed(id);
  return result;
}

bool TTaskStore::Sync() {
  // Asked at every answer that names a queued task: no lock while nothing waits for a sync.
  if (!unsynced_) return true;
  // A synced commit syncs the log up to it, the earlier commits included.
  return Write([&] {
    TStmt s(prepared_, db_, "INSERT OR REPLACE INTO probe(k, at) VALUES(2, ?1)");
    s.Text(1, Stamp());
    return s.Step() == SQLITE_DONE;
  });
}

bool TTaskStore::Healthy() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!SameFile()) return false;
    TStmt q(prepared_, db_, "SELECT count(*) FROM tasks");
    if (q.Step() != SQLITE_ROW) return false;
  }
  if (!writesFailing_) return true;
  // The last write failed (disk full, read-only): one that syncs tells
  // whether the store takes tasks again.
  return Write([&] {
    TStmt s(prepared_, db_, "INSERT OR REPLACE INTO probe(k, at) VALUES(1, ?1)");
    s.Text(1, Stamp());
    return s.Step() == SQLITE_DONE;
  });
}

int TTaskStore::Prune(int cutoffDays, int batch) {
  if (cutoffDays <= 0) return 0;
  const std::string cutoff = TimeText(clock_() - std::chrono::hours(24) * cutoffDays);
  int removed = 0;
  const bool ok = Write([&] {
    TStmt s(prepared_, db_,
            "DELETE FROM tasks WHERE seq IN (SELECT seq FROM tasks WHERE finished_at != '' AND finished_at < ?1"
            " AND state IN ('done', 'failed', 'cancelled', 'expired') ORDER BY finished_at LIMIT ?2)");
    s.Text(1, cutoff).Int(2, batch);
    if (s.Step() != SQLITE_DONE) return false;
    removed = sqlite3_changes(db_);
    // The change log keeps what the tasks keep.
    TStmt e(prepared_, db_,
            "DELETE FROM events WHERE ev IN (SELECT ev FROM events WHERE at < ?1 ORDER BY ev LIMIT ?2)");
    e.Text(1, cutoff).Int(2, batch);
    if (e.Step() != SQLITE_DONE) return false;
    removed = std::max(removed, sqlite3_changes(db_));
    return true;
  });
  if (!ok) return 0;
  if (removed > 0) {
    // The batch's freed pages go back to the file system (in a store made
    // with incremental vacuum; elsewhere they are used again).
    std::lock_guard<std::mutex> lock(mu_);
    Exec("PRAGMA incremental_vacuum;");
  }
  return removed;
}

int64_t TTaskStore::SizeBytes() {
  int64_t size = 0;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) size += st.st_size;
  if (::stat((path_ + "-wal").c_str(), &st) == 0) size += st.st_size;
  return size;
}

// The change log.

bool TTaskStore::LogRegister(const std::string& summary) {
  const bool ok = Write(
      [&] {
        TStmt s(prepared_, db_, "INSERT INTO events(type, at, data) VALUES('register', ?1, ?2)");
        s.Text(1, Stamp()).Text(2, summary);
        return s.Step() == SQLITE_DONE;
      },
      TSync::WithNext);
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(changeMu_);
      ++logged_;
    }
    changed_.notify_all();
  }
  return ok;
}

std::vector<TLogEvent> TTaskStore::EventsAfter(int64_t after, int limit) {
  TReading rd = Read();
  TStmt q(rd.Prepared, rd.Db,
          std::string("SELECT ") + kColumns + ", ev, type, data FROM events WHERE ev > ?1 ORDER BY ev LIMIT ?2");
  q.Int(1, after).Int(2, limit);
  std::vector<TLogEvent> out;
  constexpr int kEv = 24;  // the columns after kColumns
  while (q.Step() == SQLITE_ROW) {
    TLogEvent e;
    e.Id = q.ColInt(kEv);
    e.Type = q.ColText(kEv + 1);
    if (e.Type == "task")
      e.Task = q.Row();
    else
      e.Data = q.ColText(kEv + 2);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<TTaskStore::TEventSpan> TTaskStore::EventSpan() {
  TReading rd = Read();
  // AUTOINCREMENT notes the highest id given in sqlite_sequence, kept when
  // the rows are deleted.
  TStmt q(rd.Prepared, rd.Db,
          "SELECT (SELECT min(ev) FROM events), coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'events'),"
          " (SELECT max(ev) FROM events), 0)");
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  TEventSpan span;
  span.LastGiven = q.ColInt(1);
  span.FirstKept = q.ColNull(0) ? span.LastGiven + 1 : q.ColInt(0);
  return span;
}

}  // namespace srv
