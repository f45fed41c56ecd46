// Requests a hostile or careless client sends: each gets its documented
// status and a JSON error, nothing of it is stored, the server keeps serving
// and the token never reaches a log.
#include "ServerRig.h"

namespace srvtest {
namespace {

// One row of the table: a request to send and the answer it must get. Status and Code are both
// compared exactly, while the message text only has to be non-empty.
struct THostile {
  const char* Name;
  std::string Method;
  std::string Path;
  std::string Body;
  std::string Token;  // "<rig>" = the right one
  int Status;
  const char* Code;  // error code in the JSON body
};

// The rows run in order against one server that already holds the finished task Uuid(1). Each row
// that builds a task under Uuid(100) expects a refusal, so the same id can serve many rows. A row
// that succeeded would break the ones after it.
std::vector<THostile> Cases() {
  const std::string ok = TServerRig::kToken;
  // Starts from a valid sale and applies only the given changes, so a refusal can be put down to
  // that one difference. task({}) changes nothing, which leaves the token as the sole reason for a
  // 401.
  auto task = [](json changes) {
    json t = SaleTask(Uuid(100), "till-1", 100);
    for (auto& [k, v] : changes.items()) {
      // A null value means "remove this key" and is not sent as a JSON null: {"document", nullptr}
      // gives a sale with no document at all. Other values replace a key or add one, as "priority"
      // does.
      if (v.is_null())
        t.erase(k);
      else
        t[k] = v;
    }
    return t.dump();
  };
  return {
      {"no token", "POST", "/api/v1/tasks", task({}), "", 401, "unauthorized"},
      {"wrong token", "POST", "/api/v1/tasks", task({}), "test-token-0123456789abcdeX", 401, "unauthorized"},
      {"token prefix", "GET", "/api/v1/registers", "", "test-token", 401, "unauthorized"},
      {"no token on a read", "GET", "/api/v1/tasks", "", "", 401, "unauthorized"},
      {"malformed JSON", "POST", "/api/v1/tasks", "{\"id\": \"" + Uuid(100) + "\",", "<rig>", 400, "malformed_json"},
      {"not an object", "POST", "/api/v1/tasks", "[1,2]", "<rig>", 400, "invalid_task"},
      {"deeply nested JSON", "POST", "/api/v1/tasks", std::string(200000, '[') + std::string(200000, ']'), "<rig>", 400,
       "invalid_task"},
      {"body not UTF-8", "POST", "/api/v1/tasks", "{\"id\": \"\xff\xfe\"}", "<rig>", 400, "malformed_json"},
      {"10 MB body", "POST", "/api/v1/tasks", std::string(10 << 20, ' '), "<rig>", 413, "body_too_large"},
      {"unknown register", "POST", "/api/v1/tasks", task({{"register", "till-9"}}), "<rig>", 404, "unknown_register"},
      {"unknown kind", "POST", "/api/v1/tasks", task({{"kind", "refund"}}), "<rig>", 400, "unknown_kind"},
      {"id not a UUID", "POST", "/api/v1/tasks", task({{"id", "1; DROP TABLE tasks"}}), "<rig>", 400, "invalid_id"},
      {"id reused with another body", "POST", "/api/v1/tasks", task({{"id", Uuid(1)}, {"document", SaleXml(101)}}),
       "<rig>", 409, "id_conflict"},
      {"document syntax error", "POST", "/api/v1/tasks", task({{"document", "<FiscalDocument DocType=\"Receipt\">"}}),
       "<rig>", 400, "invalid_document"},
      {"document names a file", "POST", "/api/v1/tasks", task({{"document", "/etc/passwd"}}), "<rig>", 400,
       "invalid_document"},
      {"document missing", "POST", "/api/v1/tasks", task({{"document", nullptr}}), "<rig>", 400, "invalid_task"},
      {"unknown field", "POST", "/api/v1/tasks", task({{"priority", 1}}), "<rig>", 400, "invalid_task"},
      {"drawer out of range", "POST", "/api/v1/tasks",
       json{{"id", Uuid(100)}, {"register", "till-1"}, {"kind", "drawer"}, {"drawer", 70000}}.dump(), "<rig>", 400,
       "invalid_task"},
      {"wait not a number", "POST", "/api/v1/tasks?wait=soon", task({}), "<rig>", 400, "bad_parameter"},
      {"wait beyond the limit", "GET", "/api/v1/tasks/" + Uuid(1) + "?wait=100000", "", "<rig>", 400, "bad_parameter"},
      {"unknown task", "GET", "/api/v1/tasks/" + Uuid(555), "", "<rig>", 404, "unknown_task"},
      {"unknown path", "GET", "/api/v1/nothing", "", "<rig>", 404, "not_found"},
      {"path forging a log line", "GET", "/api/v1/nothing%0Aforged-line", "", "<rig>", 404, "not_found"},
  };
}

// The rows share one rig, and the loop checks the store and the health endpoint after each of
// them, so a failure is traced to the request that caused it. The logs are searched after the
// loop, once they hold the traces of the whole table.
TEST(ServerHostile, EachRequestGetsItsStatusAndNothingIsStored) {
  TServerRig rig(1, /*withToken=*/true);
  ASSERT_TRUE(rig.StartServer());
  // One task so that a reused id has something to collide with.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100), "?wait=30").Json()["state"], "done");
  // The baseline is taken after the first sale has printed. The same count at the end shows that
  // no refused request made the register open a document.
  const size_t opened = rig.Sim().Requests(sim::cmdOpenDoc).size();
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::string token = c.Token == "<rig>" ? std::string(TServerRig::kToken) : c.Token;
    const TReply r = rig.Call(c.Method, c.Path, c.Body, &token);
    EXPECT_EQ(r.Status, c.Status) << r.Body.substr(0, 300);
    const json body = r.Json();
    // These two checks stop the test because the lines below index into the body, and reading a
    // missing key of a const json is undefined.
    ASSERT_TRUE(body.is_object()) << r.Body.substr(0, 300);
    ASSERT_TRUE(body.contains("error")) << r.Body.substr(0, 300);
    EXPECT_EQ(body["error"].value("code", ""), c.Code) << r.Body.substr(0, 300);
    EXPECT_TRUE(body["error"].value("message", "").size() > 0);
    // Nothing stored, and the server still serves.
    const json all = rig.Call("GET", "/api/v1/tasks").Json();
    // One task is the sale posted before the loop; a row that got stored would make it two. The
    // check is an ASSERT because the next line reads element 0.
    ASSERT_EQ(all["tasks"].size(), 1u) << all.dump();
    EXPECT_EQ(all["tasks"][0]["state"], "done");
    EXPECT_EQ(rig.Call("GET", "/api/v1/health").Status, 200);
  }
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDoc).size(), opened);
  // The token is in no log the server writes.
  const std::string logs = rig.AccessLog() + rig.ServerOutput();
  EXPECT_EQ(logs.find(TServerRig::kToken), std::string::npos);
  // This shorter text is part of both the wrong token and the token prefix sent in the table, so
  // tokens that were refused must stay out of the logs too.
  EXPECT_EQ(logs.find("test-token"), std::string::npos);
  // Shows that refused requests do get logged, so the missing token is not just the result of an
  // empty log.
  EXPECT_NE(rig.AccessLog().find("POST /api/v1/tasks 401 "), std::string::npos);
  // The request path carries %0A. Written raw it would start a line of its own; the log must hold
  // the four characters \x0A instead, with the status on the same line.
  EXPECT_EQ(rig.AccessLog().find("\nforged-line"), std::string::npos);
  EXPECT_NE(rig.AccessLog().find("/api/v1/nothing\\x0Aforged-line 404 "), std::string::npos) << rig.AccessLog();
  // Searches each regular file below the logs directory, subdirectories included, and not only the
  // access log and the captured output.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.Path("logs"))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(TServerRig::kToken), std::string::npos) << entry.path();
  }
}

// Start-up refusals: the server ends with a message instead of serving.
TEST(ServerHostile, RefusesToStartOnAnUnsafeOrBrokenConfiguration) {
  // Expect is a fragment looked for anywhere in the output, so the wording around it may change
  // freely.
  struct TCase {
    const char* Name;
    std::string Config;
    const char* Expect;
  } cases[] = {
      {"open address without a token", "listen = \"0.0.0.0:0\"\n[[register]]\nid = \"a\"\n", "without an access token"},
      {"short token", "tokens = [\"short\"]\n[[register]]\nid = \"a\"\n", "at least 16"},
      {"no register", "listen = \"127.0.0.1:0\"\n", "register"},
      {"bad register id", "[[register]]\nid = \"a/b\"\n", "register id"},
      {"duplicate register", "[[register]]\nid = \"a\"\n[[register]]\nid = \"a\"\n", "twice"},
      {"unknown setting", "listne = \"127.0.0.1:0\"\n[[register]]\nid = \"a\"\n", "unknown setting"},
      {"not TOML", "listen = \n", "xelo-server"},
  };
  // StartServer is not called on this rig. It only lends a directory for the configuration file,
  // and each case launches the server program itself.
  TServerRig rig(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = rig.Path("bad.toml");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it. Each case overwrites the file of the one before.
    std::ofstream(path) << c.Config;
    // popen captures standard output only; 2>&1 adds the error stream, so a message is found on
    // either.
    const std::string cmd = std::string(XELO_SERVER_PATH) + " --config " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The output is read until the process closes it, so each configuration here must make the
    // server end by itself.
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_NE(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find(c.Expect), std::string::npos) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// The documented example configuration is one the server accepts.
TEST(ServerConfig, ExampleConfigurationIsUsable) {
  // With --check the program has to report and exit, since both the read loop and pclose wait for
  // it to finish.
  const std::string cmd = std::string(XELO_SERVER_PATH) + " --config " + XELO_TEST_DATA_DIR +
                          "/examples/server/xelo-server.toml --check 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << out;
  // This text is tied to the example file: changing its listen address or its number of registers
  // means changing it here as well.
  EXPECT_NE(out.find("2 register(s), listening on 127.0.0.1:8470"), std::string::npos) << out;
}

}  // namespace
}  // namespace srvtest
