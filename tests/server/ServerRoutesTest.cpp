// The API's parts that need no server: a task request read from its body,
// the names of task kinds and states at the borders, the methods a path
// takes, and every end of a task stored and counted in one step.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "srvApi.h"
#include "srvService.h"
#include "srvTaskEnd.h"
#include "support/Files.h"

namespace srv {
namespace {

using nlohmann::json;

// Holds the letters a and b, so its capital spelling is a different string. The IdInCapitals row
// below expects parsing to bring that spelling back to this lower-case form.
const char* kId = "0000000a-0000-4000-8000-00000000000b";
// The root fits the kind "fiscal" that Body gives by default. The WrongRoot row changes only the
// kind to unfiscal and so turns this same document into a mismatch.
const char* kSale = "<FiscalDocument DocType=\"Receipt\"/>";

// The register lookup handed to ParseTaskRequest. It accepts a single id, so "till-9" in the
// UnknownRegister row is answered with 404 while every other row passes this check or fails before
// it.
bool Known(const std::string& id) { return id == "till-1"; }

// A body of a task with fields replaced (a null value removes the field).
json Body(const json& changes = json::object()) {
  json b{{"id", kId}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", kSale}};
  // A name the base body lacks is added, which is how UnknownField gets its "priority". As null
  // means removal, a row built here cannot carry an explicit null: {"document", nullptr} sends a
  // body with no document at all.
  for (const auto& [k, v] : changes.items()) {
    if (v.is_null())
      b.erase(k);
    else
      b[k] = v;
  }
  return b;
}

// One body that must be refused, with the whole answer expected for it. Name also becomes part of
// the test's name, so it has to be unique among the rows and made of letters and digits.
struct TRefusedRow {
  const char* Name;
  json Body;
  int Status;
  const char* Code;
  std::string Message;  // the whole message, or its start when it ends in "..."
  // False goes with the refusals that come before the id is taken: a body that is no object, an
  // unknown field, or a bad id. UnknownField has a valid id and still expects false, which fixes
  // the order: field names are checked before the id is read.
  bool IdRead;          // the id was read before the refusal
};

const std::string kDrawer = R"({"kind": "drawer", "document": null})";

// Each row spoils one thing in a body that would otherwise pass, so a wrong code or message points
// at one check. When adding a row, keep the rest of the body valid, or an earlier check may answer
// first.
std::vector<TRefusedRow> RefusedRows() {
  // The limits are tried just outside their ranges: drawer at -1 and 256 for 0 to 255, expires_in
  // at 0 and 604801 for 1 to 604800, which is 7 * 24 * 3600 seconds. Values of the wrong type,
  // such as "1" or 1.5, must get the same message as values out of range.
  return {
      {"NotAnObject", json::array({1, 2}), 400, "invalid_task", "the body must be a JSON object", false},
      {"AText", json("task"), 400, "invalid_task", "the body must be a JSON object", false},
      {"UnknownField", Body({{"priority", 1}}), 400, "invalid_task", "unknown field \"priority\"", false},
      {"NoId", Body({{"id", nullptr}}), 400, "invalid_id", "id must be a UUID (8-4-4-4-12 hexadecimal digits)", false},
      {"IdANumber", Body({{"id", 7}}), 400, "invalid_id", "id must be a UUID (8-4-4-4-12 hexadecimal digits)", false},
      {"IdNotAUuid", Body({{"id", "1; DROP TABLE tasks"}}), 400, "invalid_id",
       "id must be a UUID (8-4-4-4-12 hexadecimal digits)", false},
      {"RegisterANumber", Body({{"register", 1}}), 400, "invalid_task", "register must be a text", true},
      {"NoKind", Body({{"kind", nullptr}}), 400, "invalid_task", "kind must be a text", true},
      {"UnknownKind", Body({{"kind", "refund"}}), 400, "unknown_kind",
       "kind must be one of fiscal, unfiscal, program, drawer, display, menu", true},
      {"KindInCapitals", Body({{"kind", "FISCAL"}}), 400, "unknown_kind",
       "kind must be one of fiscal, unfiscal, program, drawer, display, menu", true},
      {"UnknownRegister", Body({{"register", "till-9"}}), 404, "unknown_register", "no register with this id", true},
      {"DrawerWithDocument", Body({{"kind", "drawer"}}), 400, "invalid_task", "a drawer task takes no document", true},
      {"DrawerTooHigh", Body({{"kind", "drawer"}, {"document", nullptr}, {"drawer", 256}}), 400, "invalid_task",
       "drawer must be a whole number from 0 to 255", true},
      {"DrawerNegative", Body({{"kind", "drawer"}, {"document", nullptr}, {"drawer", -1}}), 400, "invalid_task",
       "drawer must be a whole number from 0 to 255", true},
      {"DrawerAText", Body({{"kind", "drawer"}, {"document", nullptr}, {"drawer", "1"}}), 400, "invalid_task",
       "drawer must be a whole number from 0 to 255", true},
      {"DrawerOnAReceipt", Body({{"drawer", 1}}), 400, "invalid_task", "only a drawer task takes drawer", true},
      {"NoDocument", Body({{"document", nullptr}}), 400, "invalid_task",
       "document must be the host document as XML text", true},
      {"DocumentNotXml", Body({{"document", "<FiscalDocument DocType=\"Receipt\">"}}), 400, "invalid_document",
       "the document is not well-formed XML: ...", true},
      {"DocumentNamesAFile", Body({{"document", "/etc/passwd"}}), 400, "invalid_document",
       "the document must be XML text starting with '<'", true},
      {"WrongRoot", Body({{"kind", "unfiscal"}}), 400, "invalid_document",
       "a unfiscal task's document has the root element Unfiscal, not FiscalDocument", true},
      {"ExpiresInZero", Body({{"expires_in", 0}}), 400, "invalid_task",
       "expires_in must be a whole number of seconds from 1 to 604800", true},
      {"ExpiresInBeyondAWeek", Body({{"expires_in", 604801}}), 400, "invalid_task",
       "expires_in must be a whole number of seconds from 1 to 604800", true},
      {"ExpiresInAFraction", Body({{"expires_in", 1.5}}), 400, "invalid_task",
       "expires_in must be a whole number of seconds from 1 to 604800", true},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const TRefusedRow& r, std::ostream* os) { *os << r.Name; }

class ServerTaskRequestRefused : public ::testing::TestWithParam<TRefusedRow> {};

TEST_P(ServerTaskRequestRefused, WithItsStatusCodeAndMessage) {
  const TRefusedRow& r = GetParam();
  const TTaskParse p = ParseTaskRequest(r.Body, Known);
  // Stops the row here when the body was accepted, since the error fields compared below mean
  // something only for a refusal.
  ASSERT_FALSE(p.Request.has_value());
  EXPECT_EQ(p.Error.Status, r.Status);
  EXPECT_EQ(p.Error.Code, r.Code);
  const std::string& want = r.Message;
  // For "the document is not well-formed XML: ..." only the first 37 of 40 characters are
  // compared, leaving the detail after the colon free. The size test comes first because size() -
  // 3 would wrap round for a shorter text. A message shorter than the expected start simply
  // compares unequal.
  if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
    EXPECT_EQ(p.Error.Message.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << p.Error.Message;
  else
    EXPECT_EQ(p.Error.Message, want);
  // The access log names the task once its id was read.
  EXPECT_EQ(p.Id, r.IdRead ? std::string(kId) : std::string());
}

// ValuesIn copies the rows out of the temporary vector, so nothing refers to it once the suite is
// registered.
INSTANTIATE_TEST_SUITE_P(Bodies, ServerTaskRequestRefused, ::testing::ValuesIn(RefusedRows()),
                         [](const auto& row) { return std::string(row.param.Name); });

// What an accepted body becomes: the task and the canonical request that
// tells "the same body" (kind by name, the client's deadline only when given).
TEST(ServerTaskRequestAccepted, TaskAndCanonicalRequest) {
  // Each row pairs a body with everything that parsing must make of it, including the values
  // filled in for fields the client left out.
  struct TRow {
    const char* Name;
    json Body;
    TTaskKind Kind;
    int Drawer;
    std::optional<int64_t> ExpiresIn;
    // The keys stand in alphabetical order because nlohmann::json keeps its objects sorted, so the
    // order in which a client wrote its fields does not show. The id is not part of the text, and
    // defaults are written out: a drawer task without a number gives "drawer":0 and "document":"".
    std::string Request;
  } rows[] = {
      {"Sale", Body(), TTaskKind::Fiscal, 0, std::nullopt,
       R"({"document":"<FiscalDocument DocType=\"Receipt\"/>","drawer":0,"kind":"fiscal","register":"till-1"})"},
      {"SaleWithDeadline", Body({{"expires_in", 90}}), TTaskKind::Fiscal, 0, 90,
       R"({"document":"<FiscalDocument DocType=\"Receipt\"/>","drawer":0,"expires_in":90,"kind":"fiscal",)"
       R"("register":"till-1"})"},
      {"IdInCapitals", Body({{"id", "0000000A-0000-4000-8000-00000000000B"}}), TTaskKind::Fiscal, 0, std::nullopt,
       R"({"document":"<FiscalDocument DocType=\"Receipt\"/>","drawer":0,"kind":"fiscal","register":"till-1"})"},
      {"Drawer", Body({{"kind", "drawer"}, {"document", nullptr}, {"drawer", 2}}), TTaskKind::Drawer, 2, std::nullopt,
       R"({"document":"","drawer":2,"kind":"drawer","register":"till-1"})"},
      {"DrawerWithoutNumber", Body({{"kind", "drawer"}, {"document", nullptr}}), TTaskKind::Drawer, 0, std::nullopt,
       R"({"document":"","drawer":0,"kind":"drawer","register":"till-1"})"},
      {"Display", Body({{"kind", "display"}, {"document", "<Unfiscal/>"}}), TTaskKind::Display, 0, std::nullopt,
       R"({"document":"<Unfiscal/>","drawer":0,"kind":"display","register":"till-1"})"},
      {"MenuTakesAnyRoot", Body({{"kind", "menu"}, {"document", "<Menu/>"}}), TTaskKind::Menu, 0, std::nullopt,
       R"({"document":"<Menu/>","drawer":0,"kind":"menu","register":"till-1"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    const TTaskParse p = ParseTaskRequest(r.Body, Known);
    // p.Request is dereferenced on the next line, so an empty one must end the test here. The rows
    // after a failing one are then not tried.
    ASSERT_TRUE(p.Request.has_value()) << p.Error.Message;
    const TTask& t = p.Request->Task;
    EXPECT_EQ(t.Id, kId);
    EXPECT_EQ(p.Id, kId);
    EXPECT_EQ(t.Register, "till-1");
    EXPECT_EQ(t.Kind, r.Kind);
    EXPECT_EQ(t.Drawer, r.Drawer);
    EXPECT_EQ(t.State, kQueued);
    // Compared as optionals: a row without expires_in must give no value at all, not zero.
    EXPECT_EQ(p.Request->ExpiresIn, r.ExpiresIn);
    EXPECT_EQ(t.Request, r.Request);
  }
}

// The third text has bytes that are not UTF-8 inside a string, so it fails as JSON. The fourth is
// correct JSON, but 1e400 is beyond the largest double, about 1.8e308. It keeps the code
// malformed_json and gets a message of its own that names the field.
TEST(ServerRequestJson, MalformedBodiesAreNamed) {
  struct TRow {
    std::string Text;
    const char* Message;  // the start of the message
  } rows[] = {
      {"", "the body is not valid JSON: "},
      {"{\"id\": ", "the body is not valid JSON: "},
      {"{\"id\": \"\xff\xfe\"}", "the body is not valid JSON: "},
      {R"({"kind": "fiscal", "expires_in": 1e400})", "field \"expires_in\" holds a number beyond the range"},
  };
  for (const auto& r : rows) {
    json body;
    const auto e = ParseJson(r.Text, body);
    ASSERT_TRUE(e.has_value()) << r.Text;
    EXPECT_EQ(e->Status, 400);
    EXPECT_EQ(e->Code, "malformed_json");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    // What follows the expected start is left open.
    EXPECT_EQ(e->Message.rfind(r.Message, 0), 0u) << e->Message;
  }
  // The other side of the contract: an empty result means success, and the parsed value is then in
  // body.
  json body;
  EXPECT_FALSE(ParseJson(R"({"printed": true})", body).has_value());
  EXPECT_EQ(body["printed"], true);
}

// Each kind and state has one name, both ways, and the stored texts are
// those of the earlier servers.
TEST(ServerTaskNames, EveryValueOnceBothWays) {
  const std::vector<std::pair<TTaskKind, const char*>> kinds = {
      {TTaskKind::Fiscal, "fiscal"}, {TTaskKind::Unfiscal, "unfiscal"}, {TTaskKind::Program, "program"},
      {TTaskKind::Drawer, "drawer"}, {TTaskKind::Display, "display"},   {TTaskKind::Menu, "menu"}};
  for (const auto& [kind, name] : kinds) {
    EXPECT_STREQ(Name(kind), name);
    // The lookup returns an optional. An unknown name would give an empty one, which compares
    // unequal to every kind, so no separate has_value check is needed.
    EXPECT_EQ(TaskKindNamed(name), kind);
  }
  // The flag says whether the state is an end. Only queued and running are not, so a new state
  // needs a decision here as well as a name.
  const std::vector<std::tuple<TTaskState, const char*, bool>> states = {
      {kQueued, "queued", false}, {kRunning, "running", false},    {kDone, "done", true},
      {kFailed, "failed", true},  {kCancelled, "cancelled", true}, {kExpired, "expired", true}};
  for (const auto& [state, name, final] : states) {
    EXPECT_STREQ(Name(state), name);
    EXPECT_EQ(TaskStateNamed(name), state);
    EXPECT_EQ(FinalState(state), final) << name;
  }
  // Lookups are exact: another case, a trailing space or an empty text finds nothing. Both
  // functions get the same list, so no text in it may be a name of either sort.
  for (const char* unknown : {"", "Fiscal", "fiscal ", "refund", "finished", "QUEUED"}) {
    EXPECT_FALSE(TaskKindNamed(unknown).has_value()) << unknown;
    EXPECT_FALSE(TaskStateNamed(unknown).has_value()) << unknown;
  }
  // The same list in the same order appears in the unknown_kind refusal above, so a new or moved
  // kind changes that message too.
  EXPECT_EQ(KindNames(), "fiscal, unfiscal, program, drawer, display, menu");
  EXPECT_EQ(StateNames(), "queued, running, done, failed, cancelled, expired");
}

// A route has to match the whole path, and a path that no route matches gives an empty text.
// Methods of all matching routes are joined, and HEAD is allowed wherever GET is.
TEST(ServerRouteBook, AllowedMethodsOfAPath) {
  const std::vector<TRoute> routes = {{std::regex("/api/v1/tasks"), "GET"},
                                      {std::regex("/api/v1/tasks"), "POST"},
                                      {std::regex(R"(/api/v1/tasks/([^/]+))"), "GET"},
                                      {std::regex(R"(/api/v1/tasks/([^/]+)/cancel)"), "POST"},
                                      {std::regex(R"(/app\.js)"), "GET"}};
  // The empty results each try one edge of the patterns: "a/b" fails because [^/]+ takes no slash,
  // "/api/v1/tasks/" because + needs at least one character, and "/appXjs" because the dot in the
  // pattern is escaped.
  const std::vector<std::pair<const char*, const char*>> rows = {{"/api/v1/tasks", "GET, HEAD, POST"},
                                                                 {"/api/v1/tasks/abc", "GET, HEAD"},
                                                                 {"/api/v1/tasks/abc/cancel", "POST"},
                                                                 {"/api/v1/tasks/a/b", ""},
                                                                 {"/app.js", "GET, HEAD"},
                                                                 {"/appXjs", ""},
                                                                 {"/api/v1/tasks/", ""},
                                                                 {"", ""}};
  for (const auto& [path, allowed] : rows) EXPECT_EQ(AllowedMethods(routes, path), allowed) << path;
}

// The page's paths are "/" and its files, each served without a token.
TEST(ServerRouteBook, PageFilesAreThePagesOwn) {
  const std::vector<std::string> files = PageFiles();
  // Asks for "/" and at least one file beside it, and keeps front() from being called on an empty
  // vector.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.front(), "/");
  for (const auto& f : files) EXPECT_TRUE(PageFile(f)) << f;
  // None of these may be taken for a page file: a name without its extension, paths of the API and
  // the metrics, a path with ".." in it, and the empty path.
  for (const char* other : {"/index", "/metrics", "/api/v1/tasks", "/../index.html", ""})
    EXPECT_FALSE(PageFile(other)) << other;
}

// A store with a task in each state, and counters beside it.
class ServerTaskEnds : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a store that did
  // not open. The store is a real file because one test writes to it through a second connection.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(store_.Open(dir_.File("tasks.db"), error)) << error;
  }
  // Adds a queued task and returns it as the store gave it back. The id is made from n, so each
  // task in a test needs its own n for Add to answer Created.
  TTask Queue(int n, TTaskKind kind, const std::string& expiresAt = std::string()) {
    TTask t;
    // The id takes 36 characters and the closing zero, so 40 is enough. %012x writes n in
    // hexadecimal: 11 ends the id in 00000000000b.
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", n);
    t.Id = id;
    t.Register = "till-1";
    t.Kind = kind;
    t.Request = t.Id;
    t.ExpiresAt = expiresAt;
    TTask stored;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(store_.Add(t, stored), TTaskStore::TAdd::Created);
    return stored;
  }
  // Queues a task and moves it to running. The returned copy was taken before Start, so its State
  // is still the queued one; callers use only its Id and Kind.
  TTask Run(int n, TTaskKind kind) {
    const TTask t = Queue(n, kind);
    EXPECT_EQ(store_.Start(t.Id, TRegisterMark{}), TTaskStore::TStart::Started);
    return t;
  }
  // The counter's sample of kind and outcome, as /metrics shows it.
  uint64_t Counted(TTaskKind kind, TTaskState outcome) {
    // Reads the number out of the rendered text, for example after
    // xelo_tasks_finished_total{kind="fiscal",outcome="done"} and one space. 999 means that no
    // such sample was written, which keeps a missing sample apart from any count these tests
    // reach.
    TExposition out;
    metrics_.Write(out);
    const std::string key = std::string("xelo_tasks_finished_total{kind=\"") + Name(kind) + "\",outcome=\"" +
                            Name(outcome) + "\"} ";
    const auto at = out.Text().find(key);
    return at == std::string::npos ? 999 : std::stoull(out.Text().substr(at + key.size()));
  }
  // The order of these members matters. ends_ works on store_ and metrics_ and has to be built
  // after them, and store_ is destroyed before dir_, the folder its file lies in.
  support::TTempDir dir_;
  TTaskStore store_;
  // Lists the kinds that the test below ends tasks of.
  TTaskMetrics metrics_{{TTaskKind::Fiscal, TTaskKind::Drawer, TTaskKind::Menu}};
  TTaskEnds ends_{store_, metrics_};
};

// Each way a task ends is stored and counted once, and an end the store
// did not take (the task was not in the state it leaves) is not counted.
TEST_F(ServerTaskEnds, EachEndIsStoredAndCountedOnce) {
  const TTask done = Run(1, TTaskKind::Fiscal);
  EXPECT_TRUE(ends_.Finish({done.Id, done.Kind, TOutcome{kDone, 0, "ok", 5}, "", 0.2}));
  // The repeat answers true as well, so the result of Finish does not tell whether an end was
  // stored. The count of 1 checked below does.
  EXPECT_TRUE(ends_.Finish({done.Id, done.Kind, TOutcome{kDone, 0, "ok", 5}, "", 0.2}));  // not running any more
  EXPECT_EQ(store_.Get(done.Id)->State, kDone);
  EXPECT_EQ(store_.Get(done.Id)->DocNumber, 5);
  EXPECT_EQ(Counted(TTaskKind::Fiscal, kDone), 1u);

  const TTask unresolved = Run(2, TTaskKind::Fiscal);
  // This outcome keeps the state running: Finish records that the task needs a person, and the
  // task has no end until Settle gives it one.
  TOutcome open{kRunning, 103, "unresolved", std::nullopt, true, true};
  EXPECT_TRUE(ends_.Finish({unresolved.Id, unresolved.Kind, open, "", std::nullopt}));
  EXPECT_TRUE(store_.Get(unresolved.Id)->NeedsPerson);
  TTask settled;
  EXPECT_EQ(ends_.Settle(unresolved.Id, false, settled), TTaskStore::TSettle::Settled);
  EXPECT_EQ(settled.State, kFailed);
  // The first decision holds. Settling again with the opposite answer is turned down, and the
  // failed count stays at 1.
  EXPECT_EQ(ends_.Settle(unresolved.Id, true, settled), TTaskStore::TSettle::NotUnresolved);
  EXPECT_EQ(Counted(TTaskKind::Fiscal, kFailed), 1u);
  EXPECT_EQ(Counted(TTaskKind::Fiscal, kRunning), 999u);  // an unresolved task is no outcome

  const TTask queued = Queue(3, TTaskKind::Drawer);
  std::optional<TTask> cancelled;
  EXPECT_EQ(ends_.Cancel(queued.Id, cancelled), TTaskStore::TCancel::Cancelled);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->State, kCancelled);
  EXPECT_EQ(cancelled->Kind, TTaskKind::Drawer);
  cancelled.reset();
  // Cancel takes only a queued task, and this one is cancelled already, so nothing is stored or
  // counted a second time.
  EXPECT_EQ(ends_.Cancel(queued.Id, cancelled), TTaskStore::TCancel::NotQueued);
  EXPECT_EQ(Counted(TTaskKind::Drawer, kCancelled), 1u);

  // A deadline long past makes the task due without any waiting.
  const TTask due = Queue(4, TTaskKind::Menu, "2000-01-01T00:00:00.000Z");
  EXPECT_TRUE(ends_.Expire(due));
  // due is still the copy taken while the task was queued, so the refusal has to come from the
  // state in the store. Unlike Finish, Expire reports with false that it changed nothing.
  EXPECT_FALSE(ends_.Expire(due));
  EXPECT_EQ(store_.Get(due.Id)->State, kExpired);
  EXPECT_EQ(Counted(TTaskKind::Menu, kExpired), 1u);

  // The store's own count agrees with the counters, kind by kind.
  std::vector<std::tuple<TTaskState, TTaskKind, int64_t>> counts;
  // Turned into tuples so that the whole result can be compared at once, order included.
  for (const auto& c : store_.CountByStateAndKind()) counts.emplace_back(c.State, c.Kind, c.Count);
  // The order is alphabetical by the state's name: cancelled, done, expired, failed. Four tasks
  // were made and the counts add up to four, so the repeated calls above left no trace.
  const std::vector<std::tuple<TTaskState, TTaskKind, int64_t>> want = {{kCancelled, TTaskKind::Drawer, 1},
                                                                        {kDone, TTaskKind::Fiscal, 1},
                                                                        {kExpired, TTaskKind::Menu, 1},
                                                                        {kFailed, TTaskKind::Fiscal, 1}};
  EXPECT_EQ(counts, want);
}

// The store keeps the texts of earlier servers in the same columns: a row
// written as they wrote it reads as the same task, and a text no server
// writes reads as a failed task that is never handed to the register.
TEST_F(ServerTaskEnds, StoredTextsReadAsTheirValues) {
  // Belongs to till-1, while the rows written below belong to till-2, so the queries for till-2
  // must pass over it.
  Queue(1, TTaskKind::Fiscal);
  sqlite3* db = nullptr;
  // A second connection to the file that store_ holds open, used to write texts that the store's
  // own methods, which take enum values, could not be given.
  ASSERT_EQ(sqlite3_open(dir_.File("tasks.db").c_str(), &db), SQLITE_OK);
  const auto exec = [db](const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // The message was allocated by SQLite and has to be released by it, after the line above has
    // printed it. On success err is null, and sqlite3_free does nothing with null.
    sqlite3_free(err);
  };
  struct TRow {
    int N;
    const char* Kind;
    const char* State;
    TTaskKind WantKind;
    TTaskState WantState;
    // False when the kind or the state is a text without a value. Either one makes the task read
    // as failed, and an unknown kind reads as Fiscal, which is why "refund" expects that kind in
    // rows 16 and 19.
    bool Known;
  } rows[] = {
      {11, "fiscal", "done", TTaskKind::Fiscal, kDone, true},
      {12, "unfiscal", "failed", TTaskKind::Unfiscal, kFailed, true},
      {13, "program", "cancelled", TTaskKind::Program, kCancelled, true},
      {14, "drawer", "expired", TTaskKind::Drawer, kExpired, true},
      {15, "display", "running", TTaskKind::Display, kRunning, true},
      {16, "refund", "queued", TTaskKind::Fiscal, kFailed, false},
      {17, "menu", "queued", TTaskKind::Menu, kQueued, true},
      {18, "fiscal", "paused", TTaskKind::Fiscal, kFailed, false},
      {19, "refund", "running", TTaskKind::Fiscal, kFailed, false},
  };
  for (const auto& r : rows) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", r.N);
    // All rows share one created_at, so row 16 comes ahead of row 17 only by being inserted first
    // and having the lower id. Keep the rows in this order, or the NextQueued check below loses
    // its point.
    exec(std::string("INSERT INTO tasks(id, register, kind, document, drawer, request, state, created_at, expires_at)"
                     " VALUES('") +
         id + "', 'till-2', '" + r.Kind + "', '', 0, '" + id + "', '" + r.State + "', '2026-01-01T00:00:00.000Z', '')");
  }
  // Each INSERT ran outside a transaction and was committed by itself, so store_ can read the rows
  // from here on.
  sqlite3_close(db);
  for (const auto& r : rows) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", r.N);
    const auto t = store_.Get(id);
    ASSERT_TRUE(t.has_value()) << r.Kind << " " << r.State;
    EXPECT_EQ(t->Kind, r.WantKind) << r.Kind;
    EXPECT_EQ(t->State, r.WantState) << r.State;
    // Compares two truth values, so it checks both directions: the message has the phrase for the
    // unknown texts and lacks it for the known ones.
    EXPECT_EQ(t->Message.find("does not know") != std::string::npos, !r.Known) << t->Message;
  }
  // The register's worker is handed neither the older queued row of an
  // unknown kind nor the running one.
  const auto next = store_.NextQueued("till-2");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Kind, TTaskKind::Menu);
  const auto running = store_.Running("till-2");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].Kind, TTaskKind::Display);
  // Both conditions apply together: of the nine till-2 rows only number 11 is stored as done. The
  // size is asserted before done[0] is read.
  TTaskQuery q;
  q.Register = "till-2";
  q.State = kDone;
  const auto done = store_.List(q);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, TTaskKind::Fiscal);
}

}  // namespace
}  // namespace srv
