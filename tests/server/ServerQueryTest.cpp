// Smaller points of the API: newest-first paging, list tags that belong to
// their query, what a 401 says, and documents whose root is not their kind's.
#include "ServerRig.h"

namespace srvtest {
namespace {

TEST(ServerQuery, NewestFirstPagesWithBefore) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(rig.Post({{"id", Uuid(i)}, {"register", "till-1"}, {"kind", "drawer"}}).Status, 201);
  // All tasks are finished before the paging starts, so the list does not change between pages.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.WaitTask(Uuid(i))["state"], "done");
  std::vector<std::string> seen;
  std::string before;
  // Five tasks by two make pages of 2, 2 and 1, and the third ends the loop with a null
  // next_before. The limit of five rounds stops the test if that null never comes.
  for (int page = 0; page < 5; ++page) {
    const json r =
        rig.Call("GET", "/api/v1/tasks?order=newest&limit=2" + (before.empty() ? "" : "&before=" + before)).Json();
    for (const auto& t : r["tasks"]) seen.push_back(t["id"]);
    EXPECT_TRUE(r["next_after"].is_null());
    if (r["next_before"].is_null()) break;
    // The cursor is a number given by the server, not a task's id. It goes back unchanged and
    // leaves out the tasks already seen, so the joined pages hold each task once.
    before = std::to_string(r["next_before"].get<int64_t>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{Uuid(4), Uuid(3), Uuid(2), Uuid(1), Uuid(0)}));
  for (const char* bad : {"before=0", "before=-3", "before=x"}) {
    const TReply r = rig.Call("GET", std::string("/api/v1/tasks?order=newest&") + bad);
    EXPECT_EQ(r.Status, 400) << bad;
    EXPECT_EQ(r.Json()["error"]["code"], "bad_parameter") << bad;
  }
}

// A tag answers one query: sent with another, the answer is the other
// query's list, never 304.
TEST(ServerQuery, TagBelongsToTheQueryItAnswers) {
  TServerRig rig(2);
  ASSERT_TRUE(rig.StartServer());
  // Waiting for "done" matters here: a later change of state would change the tags by itself and
  // spoil the comparisons.
  ASSERT_EQ(rig.Post({{"id", Uuid(1)}, {"register", "till-1"}, {"kind", "drawer"}}, "?wait=20").Json()["state"],
            "done");
  // Several of these queries, such as no filter and register=till-1, give the same list of one
  // task. A tag made from the list's content alone would be equal for them and fail the second
  // loop, so the query has to be part of it.
  const std::vector<std::string> queries = {
      "",         "?register=till-1", "?register=till-2",      "?order=newest", "?state=done",
      "?limit=1", "?after=1",         "?order=newest&before=2"};
  std::vector<std::string> tags;
  for (const auto& q : queries) {
    const TReply r = rig.Call("GET", "/api/v1/tasks" + q);
    ASSERT_EQ(r.Status, 200);
    tags.push_back(r.Header("ETag"));
    // The same query with its own tag: nothing changed.
    EXPECT_EQ(rig.Call("GET", "/api/v1/tasks" + q, "", nullptr, {{"If-None-Match", tags.back()}}).Status, 304) << q;
  }
  // Each tag is tried on the seven other queries, 56 pairs in all.
  for (size_t i = 0; i < queries.size(); ++i)
    for (size_t j = 0; j < queries.size(); ++j) {
      if (i == j) continue;
      const TReply r = rig.Call("GET", "/api/v1/tasks" + queries[j], "", nullptr, {{"If-None-Match", tags[i]}});
      EXPECT_EQ(r.Status, 200) << queries[i] << "'s tag on " << queries[j];
    }
}

// The token is checked before anything else in the request: the unknown path gets 401 and not 404,
// and the 4 MiB body of spaces gets 401 and not an error about its size or its JSON. Basic
// credentials do not count as a token.
TEST(ServerAuth, EveryUnauthorizedAnswerAsksForABearerToken) {
  TServerRig rig(1, /*withToken=*/true);
  ASSERT_TRUE(rig.StartServer());
  // The table below keeps pointers to these two strings, so they must be declared before it and
  // outlive it.
  const std::string none, wrong = "test-token-0123456789abcdeX";
  struct TCase {
    const char* Method;
    std::string Path;
    std::string Body;
    httplib::Headers Headers;
    const std::string* Token;
  } cases[] = {
      {"GET", "/api/v1/tasks", "", {}, &none},
      {"GET", "/api/v1/registers/till-1", "", {}, &wrong},
      {"GET", "/api/v1/registers/till-1/tape", "", {}, &none},
      {"GET", "/api/v1/health", "", {}, &none},
      {"GET", "/metrics", "", {}, &none},
      {"GET", "/api/v1/nothing", "", {}, &none},
      {"POST", "/api/v1/tasks", json{{"id", Uuid(1)}, {"register", "till-1"}, {"kind", "drawer"}}.dump(), {}, &wrong},
      {"POST", "/api/v1/tasks", std::string(4 << 20, ' '), {}, &none},
      {"POST", "/api/v1/tasks/" + Uuid(1) + "/cancel", "", {}, &none},
      {"GET", "/api/v1/tasks", "", {{"Authorization", "Basic dXNlcjpwYXNz"}}, &none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    const TReply r = rig.Call(c.Method, c.Path, c.Body, c.Token, c.Headers);
    EXPECT_EQ(r.Status, 401) << r.Body;
    EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(r.Json()["error"]["code"], "unauthorized");
  }
  // One refused request carried a complete drawer task, so the simulator must have seen no command
  // to open the drawer.
  EXPECT_TRUE(rig.Sim().Requests(sim::cmdOpenDrawer).empty());
}

// A document whose root is not its kind's is refused before it is queued:
// the driver would refuse it only once the register's turn came.
TEST(ServerDocument, RootElementMustBeTheKinds) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const std::string unfiscal = "<Unfiscal><TextBlock><Text>Привет</Text></TextBlock></Unfiscal>";
  const std::string program = "<ProgramFR><DateTime Value=\"2026-01-01T10:00:00\"/></ProgramFR>";
  struct TCase {
    const char* Kind;
    std::string Document;
  } refused[] = {
      {"fiscal", unfiscal},       {"fiscal", "<fiscalDocument DocType=\"XReport\"/>"},
      {"unfiscal", SaleXml(100)}, {"display", program},
      {"program", SaleXml(100)},  {"fiscal", "<?xml version=\"1.0\"?><!-- a receipt --><Receipt/>"},
  };
  // Each row posts under an id of its own, so no answer can come from an id used before.
  int n = 0;
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.Kind) + ": " + c.Document.substr(0, 40));
    const TReply r = rig.Post({{"id", Uuid(n++)}, {"register", "till-1"}, {"kind", c.Kind}, {"document", c.Document}});
    EXPECT_EQ(r.Status, 400) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], "invalid_document") << r.Body;
  }
  EXPECT_TRUE(rig.Call("GET", "/api/v1/tasks").Json()["tasks"].empty());
  // The same unfiscal text that was refused as "fiscal" is taken under its own kind, which shows
  // that the mismatch caused the refusal and not the document itself.
  EXPECT_EQ(rig.Post({{"id", Uuid(50)}, {"register", "till-1"}, {"kind", "unfiscal"}, {"document", unfiscal}}).Status,
            201);
  EXPECT_EQ(rig.Post({{"id", Uuid(51)}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", SaleXml(100)}}).Status,
            201);
  EXPECT_EQ(rig.WaitTask(Uuid(51))["state"], "done");
}

}  // namespace
}  // namespace srvtest
