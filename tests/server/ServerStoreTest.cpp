// The task store is what makes a retry harmless: a store the server cannot
// trust stops it, a store that stops taking writes stops tasks, and a task's
// end that could not be stored holds its register's queue.
#include "ServerRig.h"

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>

namespace srvtest {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TBadStore {
  const char* Name;
  std::function<void(const std::string& path)> Make;
  const char* InMessage;
};

void PrintTo(const TBadStore& b, std::ostream* os) { *os << b.Name; }

class ServerBadStore : public ::testing::TestWithParam<TBadStore> {};

// A store file that exists but is not the server's store stops the start
// with what to do, and is left as it was.
TEST_P(ServerBadStore, StopsTheStartAndKeepsTheFile) {
  TServerRig rig(1);
  GetParam().Make(rig.Path("tasks.db"));
  const std::string before = ReadAll(rig.Path("tasks.db"));
  const int status = rig.RunToExit();
  EXPECT_NE(status, 0) << rig.ServerOutput();
  EXPECT_NE(status, -1) << "still running: " << rig.ServerOutput();
  const std::string out = rig.ServerOutput();
  EXPECT_NE(out.find("task store"), std::string::npos) << out;
  EXPECT_NE(out.find(GetParam().InMessage), std::string::npos) << out;
  EXPECT_NE(out.find("Restore the file from a backup"), std::string::npos) << out;
  EXPECT_EQ(out.find("listening"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(rig.Path("tasks.db")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ServerBadStore,
    ::testing::Values(
        TBadStore{"Empty", [](const std::string& p) { std::ofstream(p, std::ios::binary); }, "empty (0 bytes)"},
        TBadStore{"NotADatabase",
                  [](const std::string& p) {
                    std::ofstream out(p, std::ios::binary);
                    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
                  },
                  "cannot be read as a database"},
        TBadStore{"CutShort",
                  [](const std::string& p) {
                    // A store of this server, cut after its first page.
                    sqlite3* db = nullptr;
                    sqlite3_open(p.c_str(), &db);
                    sqlite3_exec(db,
                                 "CREATE TABLE tasks(seq INTEGER PRIMARY KEY, id TEXT, document TEXT);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                                 " INSERT INTO tasks(id, document) SELECT i, printf('%.2000c', 'x') FROM n;",
                                 nullptr, nullptr, nullptr);
                    sqlite3_close(db);
                    std::filesystem::resize_file(p, 4096 + 100);
                  },
                  "cannot be read as a database"},
        TBadStore{"AnotherProgramsDatabase",
                  [](const std::string& p) {
                    sqlite3* db = nullptr;
                    sqlite3_open(p.c_str(), &db);
                    sqlite3_exec(db, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES('x');", nullptr,
                                 nullptr, nullptr);
                    sqlite3_close(db);
                  },
                  "another program's file"}),
    [](const ::testing::TestParamInfo<TBadStore>& row) { return std::string(row.param.Name); });

// The store deleted under the running server: noticed at the next write, and
// nothing is taken (or printed) that could not be recorded.
TEST(ServerStore, DeletedWhileRunningRefusesTasks) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 300), "?wait=30").Json()["state"], "done");
  EXPECT_EQ(rig.Call("GET", "/api/v1/health").Status, 200);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(rig.Path(std::string("tasks.db") + suffix));

  const TReply r = rig.Post(SaleTask(Uuid(2), "till-1", 400));
  EXPECT_EQ(r.Status, 503) << r.Body;
  EXPECT_EQ(r.Json()["error"]["code"], "store_unavailable");
  const TReply h = rig.Call("GET", "/api/v1/health");
  EXPECT_EQ(h.Status, 503) << h.Body;
  EXPECT_EQ(h.Json()["database"], "failing");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{300}));
}

// A small file system of the test's own (tmpfs with a size), filled by the test.
class TSmallDisk {
 public:
  explicit TSmallDisk(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4m") == 0;
    why_ = mounted_ ? std::string() : std::strerror(errno);
  }
  ~TSmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // Writes a filler until the file system is full.
  void Fill() {
    std::FILE* f = std::fopen((dir_ + "/filler").c_str(), "wb");
    std::vector<char> block(4096, 'f');
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
  }
  void Free() { std::filesystem::remove(dir_ + "/filler"); }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

// The disk fills while a receipt's close answer is on its way and another
// task waits: the printed receipt's end is held (not guessed again, not
// crossed by the next receipt), the register is not asked in a loop, new
// tasks get 503, and once the disk has room the receipt is recorded with the
// number the register gave it and the queue goes on.
TEST(ServerStore, FullDiskHoldsTheQueueUntilTheEndIsStored) {
  TSmallDisk disk(std::filesystem::temp_directory_path() / ("xelo_srv_disk_" + std::to_string(::getpid())));
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Why() << "): needs root";
  TServerRig rig(1);
  rig.Database = std::filesystem::temp_directory_path() / ("xelo_srv_disk_" + std::to_string(::getpid())) / "tasks.db";
  ASSERT_TRUE(rig.StartHolding(sim::cmdCloseDoc, 0, 1500,
                               {SaleTask(Uuid(1), "till-1", 100), SaleTask(Uuid(2), "till-1", 200)}));
  const int storedAs = rig.Sim().State().Last.DocNumber;  // the register stored the first receipt
  disk.Fill();
  rig.Sim().ClearJournal();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the answer arrives meanwhile

  EXPECT_EQ(rig.WaitTask(Uuid(1), 0)["state"], "running");
  EXPECT_EQ(rig.WaitTask(Uuid(2), 0)["state"], "queued");
  EXPECT_EQ(rig.Call("GET", "/api/v1/health").Status, 503);
  const TReply refused = rig.Post(SaleTask(Uuid(3), "till-1", 300));
  EXPECT_EQ(refused.Status, 503) << refused.Body;
  // Nothing reaches the register while the end waits for the store.
  EXPECT_LE(rig.Sim().Journal().size(), 2u);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{100}));

  disk.Free();
  const json first = rig.WaitTask(Uuid(1), 30);
  const json second = rig.WaitTask(Uuid(2), 30);
  EXPECT_EQ(first["state"], "done") << first.dump();
  EXPECT_EQ(first["document_number"], storedAs) << first.dump();
  EXPECT_EQ(second["state"], "done") << second.dump();
  EXPECT_EQ(second["document_number"], storedAs + 1) << second.dump();
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{100, 200}));
  for (int i = 0; i < 100 && rig.Call("GET", "/api/v1/health").Status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.Call("GET", "/api/v1/health").Status, 200);
  EXPECT_EQ(rig.Post(SaleTask(Uuid(3), "till-1", 300), "?wait=30").Json()["state"], "done");
}

}  // namespace
}  // namespace srvtest

#include "srvTaskStore.h"

namespace srvtest {
namespace {

using Clock = std::chrono::system_clock;

// A task of the store's own: fiscal, with a document of `bytes` bytes.
srv::TTask StoredTask(int n, size_t bytes) {
  srv::TTask t;
  t.Id = Uuid(n, 7);
  t.Register = "till-1";
  t.Kind = srv::TTaskKind::Fiscal;
  t.Document = "<FiscalDocument DocType=\"Receipt\">" + std::string(bytes, 'x') + "</FiscalDocument>";
  t.Request = t.Id;
  return t;
}

std::string FastFolder(const std::string& name) {
  // Synced commits cost nothing on a memory file system: a simulated year in seconds.
  const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm"
                                                                         : std::filesystem::temp_directory_path();
  const auto dir = base / ("xelo_srv_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A year of tasks, day by day, with the store's clock moved by the test: the
// store keeps the last retention_days of them and its size stops growing.
TEST(ServerRetention, StoreSizeBoundedOverASimulatedYear) {
  const std::string dir = FastFolder("year");
  srv::TTaskStore store;
  Clock::time_point now = Clock::now() - std::chrono::hours(24 * 365);
  store.SetClock([&] { return now; });
  std::string error;
  ASSERT_TRUE(store.Open(dir + "/tasks.db", error)) << error;
  constexpr int kPerDay = 20, kDays = 365, kKeep = 30;
  std::vector<int64_t> sizes;
  int n = 0;
  for (int day = 0; day < kDays; ++day) {
    for (int i = 0; i < kPerDay; ++i) {
      srv::TTask stored;
      const srv::TTask t = StoredTask(++n, 4000);
      ASSERT_EQ(store.Add(t, stored), srv::TTaskStore::TAdd::Created);
      ASSERT_EQ(store.Start(t.Id, {}), srv::TTaskStore::TStart::Started);
      ASSERT_EQ(store.Finish(t.Id, srv::kDone, 0, "", 1), srv::TTaskStore::TEnd::Stored);
    }
    while (store.Prune(kKeep, 50) == 50) {
    }
    sizes.push_back(store.SizeBytes());
    now += std::chrono::hours(24);
  }
  srv::TTaskQuery all;
  all.Limit = 100000;
  const auto left = store.List(all);
  // The last kKeep days (and the day in progress) are kept; nothing older.
  EXPECT_LE(left.size(), static_cast<size_t>((kKeep + 1) * kPerDay));
  EXPECT_GE(left.size(), static_cast<size_t>(kKeep * kPerDay));
  EXPECT_EQ(left.back().Id, Uuid(n, 7));
  // Once retention holds (after twice its length) the size grows no more.
  const int64_t settled = *std::max_element(sizes.begin() + 2 * kKeep, sizes.begin() + 3 * kKeep);
  const int64_t last = *std::max_element(sizes.begin() + 3 * kKeep, sizes.end());
  EXPECT_LE(last, settled * 11 / 10) << "settled " << settled << " bytes, later up to " << last;
  std::filesystem::remove_all(dir);
}

// A task's document and request are kept apart from its row (its changes do
// not rewrite them). A row stored inline by an older server reads the same
// as one stored since, a retry is told from a conflict by either, and
// retention takes the texts with their task.
TEST(ServerStore, TextsReadAlikeWhereverKeptAndLeaveWithTheirTask) {
  const std::string dir = FastFolder("texts");
  const std::string path = dir + "/tasks.db";
  Clock::time_point now = Clock::now() - std::chrono::hours(24 * 100);
  {
    srv::TTaskStore store;
    store.SetClock([&] { return now; });
    std::string error;
    ASSERT_TRUE(store.Open(path, error)) << error;
  }
  // An inline row, as the store was written before the texts had a table of their own.
  const srv::TTask old = StoredTask(1, 3000), added = StoredTask(2, 3000);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "INSERT INTO tasks(id, register, kind, document, request, state, created_at) VALUES('" +
                            old.Id + "', 'till-1', 'fiscal', '" + old.Document + "', '" + old.Request +
                            "', 'queued', '" + srv::TTaskStore::TimeText(now) + "')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  srv::TTaskStore store;
  store.SetClock([&] { return now; });
  std::string error;
  ASSERT_TRUE(store.Open(path, error)) << error;
  srv::TTask stored;
  ASSERT_EQ(store.Add(added, stored), srv::TTaskStore::TAdd::Created);
  for (const srv::TTask* t : {&old, &added}) {
    const auto got = store.Get(t->Id);
    ASSERT_TRUE(got) << t->Id;
    EXPECT_EQ(got->Document, t->Document);
    EXPECT_EQ(got->Request, t->Request);
    EXPECT_EQ(store.Add(*t, stored), srv::TTaskStore::TAdd::Existing) << t->Id;
    srv::TTask other = *t;
    other.Request += "-other";
    EXPECT_EQ(store.Add(other, stored), srv::TTaskStore::TAdd::Conflict) << t->Id;
    // Its changes leave the texts as they were.
    ASSERT_EQ(store.Start(t->Id, {}), srv::TTaskStore::TStart::Started);
    ASSERT_EQ(store.Finish(t->Id, srv::kDone, 0, "", 1), srv::TTaskStore::TEnd::Stored);
    EXPECT_EQ(store.Get(t->Id)->Document, t->Document);
  }
  ASSERT_EQ(store.NextQueued("till-1"), std::nullopt);
  now += std::chrono::hours(24 * 100);
  while (store.Prune(30, 50) == 50) {
  }
  EXPECT_FALSE(store.Get(old.Id));
  EXPECT_FALSE(store.Get(added.Id));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM task_texts", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 0) << "texts left behind by their tasks";
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  std::filesystem::remove_all(dir);
}

// Through the server: finished tasks older than retention_days are removed
// soon after the start; queued and recent ones stay; the store's size is in
// /metrics and in health.
TEST(ServerRetention, OldFinishedTasksAreRemoved) {
  TServerRig rig(1);
  {
    srv::TTaskStore store;
    Clock::time_point now = Clock::now() - std::chrono::hours(24 * 200);
    store.SetClock([&] { return now; });
    std::string error;
    ASSERT_TRUE(store.Open(rig.Path("tasks.db"), error)) << error;
    srv::TTask stored;
    for (int i = 1; i <= 500; ++i) {
      ASSERT_EQ(store.Add(StoredTask(i, 100), stored), srv::TTaskStore::TAdd::Created);
      store.Start(Uuid(i, 7), {});
      store.Finish(Uuid(i, 7), srv::kDone, 0, "", i);
    }
    now = Clock::now() - std::chrono::hours(24 * 10);
    ASSERT_EQ(store.Add(StoredTask(501, 100), stored), srv::TTaskStore::TAdd::Created);
    store.Start(Uuid(501, 7), {});
    store.Finish(Uuid(501, 7), srv::kDone, 0, "", 501);
  }
  rig.ExtraConfig = "retention_days = 90\n";
  ASSERT_TRUE(rig.StartServer());
  int status = 200;
  for (int i = 0; i < 200 && status != 404; ++i) {
    status = rig.Call("GET", "/api/v1/tasks/" + Uuid(500, 7)).Status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 404);
  for (int i : {1, 250, 499}) EXPECT_EQ(rig.Call("GET", "/api/v1/tasks/" + Uuid(i, 7)).Status, 404);
  EXPECT_EQ(rig.Call("GET", "/api/v1/tasks/" + Uuid(501, 7)).Status, 200);
  const TReply health = rig.Call("GET", "/api/v1/health");
  EXPECT_GT(health.Json()["database_bytes"].get<int64_t>(), 0) << health.Body;
  EXPECT_NE(rig.Call("GET", "/metrics").Body.find("\nxelo_store_size_bytes "), std::string::npos);
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// A store an older server left (its first schema, a receipt killed while
// running, a task queued behind it) is taken over: the columns added since
// are added, the receipt is settled by its number (no factory number was
// recorded with it), and the queue runs.
TEST(ServerStore, OlderStoreIsTakenOver) {
  TServerRig rig(1);
  rig.Sim().Modify([](sim::TRegisterState& s) { s.DocNumber = s.Last.DocNumber = 5; });
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(rig.Path("tasks.db").c_str(), &db), SQLITE_OK);
    const std::string sale = SaleXml(150);
    const std::string sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE tasks(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, register TEXT NOT NULL,"
        " kind TEXT NOT NULL, document TEXT NOT NULL, drawer INTEGER NOT NULL DEFAULT 0, request TEXT NOT NULL,"
        " state TEXT NOT NULL, result_code INTEGER, message TEXT NOT NULL DEFAULT '', doc_number INTEGER,"
        " doc_before INTEGER, answer TEXT NOT NULL DEFAULT '', unresolved INTEGER NOT NULL DEFAULT 0,"
        " created_at TEXT NOT NULL, started_at TEXT NOT NULL DEFAULT '', finished_at TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX tasks_register_state ON tasks(register, state, seq);"
        "CREATE INDEX tasks_state ON tasks(state, seq);"
        "INSERT INTO tasks(id, register, kind, document, request, state, doc_before, created_at, started_at) VALUES"
        " ('" +
        Uuid(1) + "', 'till-1', 'fiscal', '" + sale +
        "', 'r1', 'running', 4, '2026-12-01T10:00:00.000Z',"
        " '2026-12-01T10:00:00.100Z'),"
        " ('" +
        Uuid(2) + "', 'till-1', 'fiscal', '" + SaleXml(250) +
        "', 'r2', 'queued', NULL,"
        " '2026-12-01T10:00:00.200Z', '');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  ASSERT_TRUE(rig.StartServer());
  const json first = rig.WaitTask(Uuid(1));
  EXPECT_EQ(first["state"], "done") << first.dump();
  EXPECT_EQ(first["document_number"], 5);
  EXPECT_EQ(first["needs_person"], false);
  const json second = rig.WaitTask(Uuid(2));
  EXPECT_EQ(second["state"], "done") << second.dump();
  EXPECT_EQ(second["document_number"], 6);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{250}));
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// The store deleted while a receipt prints and another waits: the printed
// one's end is held, and the waiting one is never sent, since its start
// could not be recorded.
TEST(ServerStore, DeletedWhileTasksWaitSendsNothingUnrecorded) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartHolding(sim::cmdCloseDoc, 0, 1000,
                               {SaleTask(Uuid(1), "till-1", 100), SaleTask(Uuid(2), "till-1", 200)}));
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(rig.Path(std::string("tasks.db") + suffix));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(rig.Call("GET", "/api/v1/health").Status, 503);
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDoc).size(), 1u);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{100}));
}

}  // namespace
}  // namespace srvtest
