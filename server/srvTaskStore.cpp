#include "srvTaskStore.h"

#include <sqlite3.h>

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

const char* kColumns =
    "seq, id, register, kind, document, drawer, request, state, result_code, message, doc_number, doc_before,"
    " answer, unresolved, created_at, started_at, finished_at, warnings, expires_at";

// Columns added after the first stores were written; a store without them
// gets them when it is opened.
const char* const kAddedColumns[][2] = {{"warnings", "ALTER TABLE tasks ADD COLUMN warnings TEXT NOT NULL DEFAULT ''"},
                                        {"expires_at", "ALTER TABLE tasks ADD COLUMN expires_at TEXT NOT NULL DEFAULT ''"}};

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
  ~TStmt() { sqlite3_finalize(st_); }
  TStmt& Text(int i, const std::string& v) {
    ok_ = ok_ && sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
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
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, i)) : std::string();
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(st_, i); }
  bool ColNull(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

  TTask Row() {
    TTask t;
    t.Seq = ColInt(0);
    t.Id = ColText(1);
    t.Register = ColText(2);
    t.Kind = ColText(3);
    t.Document = ColText(4);
    t.Drawer = static_cast<int>(ColInt(5));
    t.Request = ColText(6);
    t.State = ColText(7);
    if (!ColNull(8)) t.ResultCode = static_cast<int>(ColInt(8));
    t.Message = ColText(9);
    if (!ColNull(10)) t.DocNumber = ColInt(10);
    if (!ColNull(11)) t.DocBefore = ColInt(11);
    t.Answer = ColText(12);
    t.Unresolved = ColInt(13) != 0;
    t.CreatedAt = ColText(14);
    t.StartedAt = ColText(15);
    t.FinishedAt = ColText(16);
    t.Warnings = WarningsOf(ColText(17));
    t.ExpiresAt = ColText(18);
    return t;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};

std::string Select(const char* rest) { return std::string("SELECT ") + kColumns + " FROM tasks " + rest; }

}  // namespace

bool FinalState(const std::string& state) {
  return state == kDone || state == kFailed || state == kCancelled || state == kExpired;
}

std::string TTaskStore::NowText() { return TimeText(std::chrono::system_clock::now()); }

std::string TTaskStore::TimeText(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&secs, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

TTaskStore::~TTaskStore() {
  if (db_) sqlite3_close_v2(db_);
}

bool TTaskStore::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK && error) *error = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return rc == SQLITE_OK;
}

bool TTaskStore::Open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open the task database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  // WAL with a sync at every commit: a committed state change survives a
  // power loss, which is what the worker relies on before it goes on.
  std::string why;
  if (!Exec("PRAGMA journal_mode=WAL;", &why) || !Exec("PRAGMA synchronous=FULL;", &why) || !Exec(kSchema, &why)) {
    error = "cannot prepare the task database " + path + ": " + why;
    return false;
  }
  for (const auto& [column, sql] : kAddedColumns) {
    TStmt q(db_, "SELECT count(*) FROM pragma_table_info('tasks') WHERE name = ?1");
    q.Text(1, column);
    if (q.Step() == SQLITE_ROW && q.ColInt(0) == 0 && !Exec(sql, &why)) {
      error = "cannot prepare the task database " + path + ": " + why;
      return false;
    }
  }
  return true;
}

void TTaskStore::Changed() {
  {
    std::lock_guard<std::mutex> lock(changeMu_);
    ++generation_;
  }
  changed_.notify_all();
}

bool TTaskStore::Write(const std::function<bool()>& op) {
  TWriteOp mine{&op};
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
        const bool began = Exec("BEGIN IMMEDIATE");
        // Each write within its own savepoint: one that fails leaves nothing behind.
        for (TWriteOp* w : batch) {
          w->Ok = began && Exec("SAVEPOINT w");
          if (!w->Ok) continue;
          w->Ok = (*w->Op)();
          if (!w->Ok) Exec("ROLLBACK TO w");
          Exec("RELEASE w");
        }
        const bool committed = began && Exec("COMMIT");
        if (!committed) {
          if (began) Exec("ROLLBACK");
          for (TWriteOp* w : batch) w->Ok = false;
        }
      }
      lock.lock();
      for (TWriteOp* w : batch) w->Done = true;
      pendingCv_.notify_all();
    }
    leader_ = false;
  }
  return mine.Ok;
}

TTaskStore::TAdd TTaskStore::Add(const TTask& task, TTask& stored) {
  TAdd result = TAdd::Error;
  const bool ok = Write([&] {
    {
      TStmt s(db_, "INSERT INTO tasks(id, register, kind, document, drawer, request, state, created_at, expires_at)"
                   " VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'queued', ?7, ?8) ON CONFLICT(id) DO NOTHING");
      s.Text(1, task.Id).Text(2, task.Register).Text(3, task.Kind).Text(4, task.Document).Int(5, task.Drawer);
      s.Text(6, task.Request).Text(7, task.CreatedAt.empty() ? NowText() : task.CreatedAt).Text(8, task.ExpiresAt);
      if (s.Step() != SQLITE_DONE) return false;
    }
    const bool inserted = sqlite3_changes(db_) == 1;
    TStmt q(db_, Select("WHERE id = ?1").c_str());
    q.Text(1, task.Id);
    if (q.Step() != SQLITE_ROW) return false;
    stored = q.Row();
    result = inserted ? TAdd::Created : stored.Request == task.Request ? TAdd::Existing : TAdd::Conflict;
    return true;
  });
  if (ok && result == TAdd::Created) Changed();
  return ok ? result : TAdd::Error;
}

std::optional<TTask> TTaskStore::Get(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, Select("WHERE id = ?1").c_str());
  q.Text(1, id);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Row();
}

std::vector<TTask> TTaskStore::List(const TTaskQuery& f) {
  const std::string where = std::string("WHERE seq > ?1 AND (?2 = '' OR register = ?2) AND (?3 = '' OR state = ?3)") +
                            (f.NewestFirst ? " ORDER BY seq DESC" : " ORDER BY seq") + " LIMIT ?4";
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, Select(where.c_str()).c_str());
  q.Int(1, f.After).Text(2, f.Register).Text(3, f.State).Int(4, f.Limit);
  std::vector<TTask> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.Row());
  return out;
}

std::optional<TTask> TTaskStore::NextQueued(const std::string& reg) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, Select("WHERE register = ?1 AND state = 'queued' ORDER BY seq LIMIT 1").c_str());
  q.Text(1, reg);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Row();
}

std::vector<TTask> TTaskStore::Running(const std::string& reg) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, Select("WHERE register = ?1 AND state = 'running' ORDER BY seq").c_str());
  q.Text(1, reg);
  std::vector<TTask> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.Row());
  return out;
}

std::vector<TTaskCount> TTaskStore::CountByStateAndKind() {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, "SELECT state, kind, count(*) FROM tasks GROUP BY state, kind ORDER BY state, kind");
  std::vector<TTaskCount> out;
  while (q.Step() == SQLITE_ROW) out.push_back({q.ColText(0), q.ColText(1), q.ColInt(2)});
  return out;
}

int TTaskStore::CountQueued(const std::string& reg) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, "SELECT count(*) FROM tasks WHERE register = ?1 AND state = 'queued'");
  q.Text(1, reg);
  return q.Step() == SQLITE_ROW ? static_cast<int>(q.ColInt(0)) : 0;
}

bool TTaskStore::Start(const std::string& id, std::optional<int64_t> docBefore) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET state = 'running', doc_before = ?2, started_at = ?3"
                 " WHERE id = ?1 AND state = 'queued'");
    s.Text(1, id).Maybe(2, docBefore).Text(3, NowText());
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed();
  return ok && changed;
}

bool TTaskStore::Finish(const std::string& id, const std::string& state, std::optional<int> code,
                        const std::string& message, std::optional<int64_t> docNumber, const std::string& answer) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET state = ?2, result_code = ?3, message = ?4, doc_number = ?5, answer = ?6,"
                 " unresolved = 0, finished_at = ?7 WHERE id = ?1 AND state = 'running'");
    s.Text(1, id).Text(2, state).Maybe(3, code).Text(4, message).Maybe(5, docNumber).Text(6, answer);
    s.Text(7, NowText());
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed();
  return ok && changed;
}

bool TTaskStore::SetWarnings(const std::string& id, const std::vector<std::string>& warnings) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET warnings = ?2 WHERE id = ?1 AND state = 'running'");
    s.Text(1, id).Text(2, WarningsText(warnings));
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed();
  return ok && changed;
}

bool TTaskStore::Expire(const std::string& id) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET state = 'expired', message = ?2, finished_at = ?3"
                 " WHERE id = ?1 AND state = 'queued' AND expires_at != '' AND expires_at <= ?3");
    s.Text(1, id).Text(2, kExpiredMessage).Text(3, NowText());
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed();
  return ok && changed;
}

std::vector<std::string> TTaskStore::DueToExpire(const std::string& reg, const std::string& now) {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, "SELECT id FROM tasks WHERE register = ?1 AND state = 'queued' AND expires_at != ''"
               " AND expires_at <= ?2 ORDER BY seq");
  q.Text(1, reg).Text(2, now);
  std::vector<std::string> out;
  while (q.Step() == SQLITE_ROW) out.push_back(q.ColText(0));
  return out;
}

bool TTaskStore::MarkUnresolved(const std::string& id, const std::string& message) {
  bool changed = false;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET unresolved = 1, message = ?2 WHERE id = ?1 AND state = 'running'");
    s.Text(1, id).Text(2, message);
    if (s.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db_) == 1;
    return true;
  });
  if (ok && changed) Changed();
  return ok && changed;
}

TTaskStore::TCancel TTaskStore::Cancel(const std::string& id) {
  TCancel result = TCancel::Error;
  const bool ok = Write([&] {
    TStmt s(db_, "UPDATE tasks SET state = 'cancelled', finished_at = ?2 WHERE id = ?1 AND state = 'queued'");
    s.Text(1, id).Text(2, NowText());
    if (s.Step() != SQLITE_DONE) return false;
    if (sqlite3_changes(db_) == 1) {
      result = TCancel::Cancelled;
    } else {
      TStmt q(db_, "SELECT 1 FROM tasks WHERE id = ?1");
      q.Text(1, id);
      result = q.Step() == SQLITE_ROW ? TCancel::NotQueued : TCancel::NotFound;
    }
    return true;
  });
  if (!ok) return TCancel::Error;
  if (result == TCancel::Cancelled) Changed();
  return result;
}

bool TTaskStore::Healthy() {
  std::lock_guard<std::mutex> lock(mu_);
  TStmt q(db_, "SELECT count(*) FROM tasks");
  return q.Step() == SQLITE_ROW;
}

}  // namespace srv
