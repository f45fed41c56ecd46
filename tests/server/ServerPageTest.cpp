// The web page's files, the register fields it shows, the simulator's tape
// and the task list the page polls, through real HTTP.
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ServerRig.h"

namespace srvtest {
namespace {

std::string NoToken() { return std::string(); }

// The rig is built with a token and the calls carry an empty one, so a 200 here shows that the
// page's files are open while the server otherwise asks for a token. A browser has to load the
// page before it can be given a token to send.
TEST(ServerPage, FilesServedWithTheirTypesAndPolicyWithoutAToken) {
  TServerRig rig(1, true);
  ASSERT_TRUE(rig.StartServer());
  const std::string none = NoToken();
  struct TCase {
    const char* Path;
    const char* Type;
  } cases[] = {{"/", "text/html; charset=utf-8"},
               {"/index.html", "text/html; charset=utf-8"},
               {"/app.js", "text/javascript; charset=utf-8"},
               {"/style.css", "text/css; charset=utf-8"},
               {"/favicon.svg", "image/svg+xml"}};
  // Bodies kept for the text checks after the loop. If the table lost "/" or "/app.js", the string
  // would stay empty and the searches for forbidden text would pass on nothing; the searches for
  // the script tag and for "Authorization" fail in that case.
  std::string page, script;
  for (const auto& c : cases) {
    const TReply r = rig.Call("GET", c.Path, "", &none);
    ASSERT_EQ(r.Status, 200) << c.Path;
    EXPECT_EQ(r.Header("Content-Type"), c.Type) << c.Path;
    const std::string csp = r.Header("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << c.Path << ": " << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    if (std::string(c.Path) == "/") page = r.Body;
    if (std::string(c.Path) == "/app.js") script = r.Body;
  }
  // Scripts come from their own file, nothing from elsewhere.
  EXPECT_NE(page.find("<script src=\"/app.js\""), std::string::npos);
  // The lookahead rejects a tag that has src= before its closing bracket: <script src="/app.js">
  // does not match, while a bare <script> or <script type="module"> does.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)"))) << "an inline script";
  EXPECT_FALSE(std::regex_search(page, std::regex(R"((src|href)=["']?(https?:)?//)"))) << "an outside resource";
  // The space before "on" ties the match to the start of an attribute's name: " onclick=" matches,
  // " content=" does not.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+=)"))) << "an inline event handler";
  // Data from the server reaches the page as text only.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  // The token is sent as a header, never in a URL.
  EXPECT_NE(script.find("Authorization"), std::string::npos);
  // This is a plain text search, so an assignment written token=x without spaces would fail it
  // too, not just a query parameter.
  EXPECT_EQ(script.find("token="), std::string::npos);
}

// The answers depend on both the token and metrics_open, and opening the metrics must not open the
// API. The unknown file expects 401 rather than 404, so a caller without a token does not learn
// which paths exist.
TEST(ServerPage, ApiAndMetricsStillNeedTheToken) {
  struct TCase {
    const char* Name;
    bool MetricsOpen;
    const char* Path;
    bool WithToken;
    int Status;
  } cases[] = {
      {"api without token", false, "/api/v1/registers", false, 401},
      {"api with token", false, "/api/v1/registers", true, 200},
      {"tape without token", false, "/api/v1/registers/till-1/tape", false, 401},
      {"metrics without token", false, "/metrics", false, 401},
      {"metrics with token", false, "/metrics", true, 200},
      {"opened metrics without token", true, "/metrics", false, 200},
      {"opened metrics leave the api closed", true, "/api/v1/tasks", false, 401},
      {"unknown file", false, "/secret.js", false, 401},
  };
  // The setting has to be in ExtraConfig before StartServer, so each value gets a rig and a server
  // of its own, and the rows written for the other value are skipped.
  for (bool open : {false, true}) {
    TServerRig rig(1, true);
    if (open) rig.ExtraConfig = "metrics_open = true\n";
    ASSERT_TRUE(rig.StartServer());
    for (const auto& c : cases) {
      if (c.MetricsOpen != open) continue;
      const std::string token = c.WithToken ? TServerRig::kToken : "";
      EXPECT_EQ(rig.Call("GET", c.Path, "", &token).Status, c.Status) << c.Name;
    }
  }
}

// Two tills with factory numbers of their own: the registers' list the page
// shows, each register's summary and full status, and the register events
// the page follows give each till the number the till itself tells.
TEST(ServerPage, TwoTillsShowEachItsOwnFactoryNumber) {
  TServerRig rig(2);
  // The event reader below stops at a heartbeat, so a short interval keeps the test from waiting
  // long once the log has been read.
  rig.ExtraConfig = "event_heartbeat_seconds = 1\n";
  const std::vector<std::string> serial = {rig.Sim(0).State().FactoryNumber, rig.Sim(1).State().FactoryNumber};
  // The two numbers must differ, or the checks below could not notice one till's number shown for
  // the other.
  EXPECT_EQ(serial, (std::vector<std::string>{"0491000000000001", "0491000000000002"}));
  ASSERT_TRUE(rig.StartServer());
  // The serial number comes with a register's first status, so both tills must have been polled
  // before the list is read.
  ASSERT_TRUE(rig.WaitFirstPoll(0));
  ASSERT_TRUE(rig.WaitFirstPoll(1));
  const json list = rig.Call("GET", "/api/v1/registers").Json()["registers"];
  ASSERT_EQ(list.size(), 2u);
  // The list is expected in the tills' own order, so one index serves the simulator, the list
  // entry and the expected number.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(TServerRig::RegId(i));
    const auto at = static_cast<size_t>(i);
    EXPECT_EQ(list[at]["id"], TServerRig::RegId(i));
    EXPECT_EQ(list[at]["serial_number"], serial[at]);
    const json one = rig.Call("GET", "/api/v1/registers/" + TServerRig::RegId(i)).Json();
    EXPECT_EQ(one["serial_number"], serial[at]);
    EXPECT_EQ(one["status"]["SerialNum"], serial[at]);
  }
  // The register events carry the same number for each till, every time.
  const std::map<std::string, std::string> own = {{"till-1", serial[0]}, {"till-2", serial[1]}};
  std::set<std::string> told;
  httplib::Client client("127.0.0.1", rig.Port());
  // Sixty seconds without data ends the read. With a heartbeat each second this limit matters only
  // if the stream stalls, and then the count at the end fails instead of the test hanging.
  client.set_read_timeout(60, 0);
  std::string buf;
  bool idle = false;  // a heartbeat: the log read to its end
  // The receiver gets chunks cut at arbitrary places, so the text is gathered in buf and handled
  // by whole events. Returning false from it ends the request, which is how the test leaves an
  // endless stream.
  client.Get("/api/v1/events?last_event_id=0", [&](const char* data, size_t len) {
    buf.append(data, len);
    // An event ends at an empty line. With "a\n\nb" in the buffer, "a" is handled and erased and
    // "b" waits for the next chunk. The erase sits in the loop's step, so the continue statements
    // below drop their block too instead of meeting it again.
    for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
      const std::string block = buf.substr(0, end);
      idle = idle || block == ": heartbeat";
      const size_t dataAt = block.find("\ndata: ");
      if (block.find("event: register\n") == std::string::npos || dataAt == std::string::npos) continue;
      // The marker "\ndata: " is seven characters long, so +7 lands on the first character of the
      // JSON. With false as the last argument a bad text gives a discarded value rather than an
      // exception, and is_object() turns it away.
      const json r = json::parse(block.substr(dataAt + 7), nullptr, false);
      if (!r.is_object() || !r["serial_number"].is_string()) continue;  // before its first status
      EXPECT_EQ(r["serial_number"], own.at(r["id"])) << r.dump();
      told.insert(r["id"].get<std::string>());
    }
    // Go on until both tills have told their number or a heartbeat came. If the log ends with one
    // till missing, the reading still stops and the count below reports it.
    return told.size() < own.size() && !idle;
  });
  EXPECT_EQ(told.size(), own.size());
}

// Both tills get the same OFD queue and differ only in OFDunSendWrn, so any difference in the
// warning comes from that parameter.
TEST(ServerPage, RegisterSummaryShowsShiftPaperOfdAndModel) {
  TServerRig rig(2);
  rig.ExtraConfig = "status_poll_ms = 200\n";
  // till-2 never warns about the OFD queue.
  rig.RegisterExtra = {"", "OFDunSendWrn = 0\n"};
  // Three unsent documents, the oldest two days (172800 seconds) old: far beyond a warning limit
  // of one hour.
  for (int i = 0; i < 2; ++i) rig.Sim(i).SetOfdQueue(3, time(nullptr) - 2 * 86400);
  ASSERT_TRUE(rig.StartServer());
  json regs;
  // Up to 200 tries 100 ms apart, about 20 seconds besides the requests. Running out of tries
  // leaves the last answer in regs, and the checks below then fail with its dump.
  for (int i = 0; i < 200; ++i) {
    regs = rig.Call("GET", "/api/v1/registers").Json()["registers"];
    if (!regs[0]["model"].is_null() && !regs[1]["model"].is_null() && !regs[1]["status_at"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 0; i < 2; ++i) {
    const json& r = regs[static_cast<size_t>(i)];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["model"], "Viki Print 57 plus");
    EXPECT_EQ(r["serial_number"], rig.Sim(i).State().FactoryNumber);
    EXPECT_EQ(r["shift"]["state"], "open");
    EXPECT_EQ(r["shift"]["number"], 7);
    EXPECT_EQ(r["shift"]["age_exact"], false) << "open before the server's first look";
    EXPECT_GE(r["shift"]["age_seconds"].get<int64_t>(), 0);
    EXPECT_EQ(r["paper"]["state"], "ok");
    EXPECT_EQ(r["ofd"]["unsent"], 3);
    // The register keeps the date only: the age counts from that day's midnight.
    EXPECT_GE(r["ofd"]["age_seconds"].get<int64_t>(), 2 * 86400 - 60);
    // Two days back at 15:00 counts from that day's midnight, which gives 172800 + 54000 = 226800
    // seconds. The time of day adds less than a day, so three days is the upper end; the 60
    // seconds on both sides allow for clock and request time.
    EXPECT_LT(r["ofd"]["age_seconds"].get<int64_t>(), 3 * 86400 + 60);
    EXPECT_EQ(r["tape"], false);
  }
  // till-1 sets no OFDunSendWrn and gets the default of one hour. For till-2 the value 0 turns the
  // warning off, though its queue is just as old.
  EXPECT_EQ(regs[0]["ofd"]["warn_hours"], 1);
  EXPECT_EQ(regs[0]["ofd"]["warning"], true);
  EXPECT_EQ(regs[1]["ofd"]["warn_hours"], 0);
  EXPECT_EQ(regs[1]["ofd"]["warning"], false);

  // The queue sent: the next poll shows it.
  rig.Sim(0).SetOfdQueue(0, 0);
  json r0;
  // About ten seconds for a poll that runs every 200 ms. The loop waits on the count alone; the
  // age and the warning are then read from the same answer.
  for (int i = 0; i < 100; ++i) {
    r0 = rig.Call("GET", "/api/v1/registers").Json()["registers"][0];
    if (r0["ofd"]["unsent"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r0["ofd"]["unsent"], 0) << r0.dump();
  // With nothing unsent there is no oldest document, so the age is null and not 0.
  EXPECT_TRUE(r0["ofd"]["age_seconds"].is_null());
  EXPECT_EQ(r0["ofd"]["warning"], false);

  // Paper out shows once a document fails for it, and goes once one prints.
  rig.Sim(0).SetPaper(sim::TPaper::Out);
  // The wait parameter holds the answer until the task has ended, so the summary read next already
  // knows of the failure.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100), "?wait=30").Json()["state"], "failed");
  r0 = rig.Call("GET", "/api/v1/registers").Json()["registers"][0];
  EXPECT_EQ(r0["paper"]["state"], "out") << r0.dump();
  // "from" names the source of the paper's state: the failed document here, the polled status
  // again after a sale has printed.
  EXPECT_EQ(r0["paper"]["from"], "last_document");
  // The other till keeps its own state: a failure on till-1 must not reach it.
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers").Json()["registers"][1]["paper"]["state"], "ok");
  rig.Sim(0).SetPaper(sim::TPaper::Present);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 100), "?wait=30").Json()["state"], "done");
  r0 = rig.Call("GET", "/api/v1/registers").Json()["registers"][0];
  EXPECT_EQ(r0["paper"]["state"], "ok") << r0.dump();
  EXPECT_EQ(r0["paper"]["from"], "status");
}

TEST(ServerPage, TapeIsTheTailOfTheConfiguredFileOnly) {
  TServerRig rig(2);
  const std::string tape = rig.Path("till-1.tape");
  rig.RegisterExtra = {"SimTape = \"" + tape + "\"\n", ""};
  std::string text;
  // "строка " takes 13 bytes in UTF-8, and the digits and the newline bring the whole text to
  // 88890 bytes. That is over the 65536 byte limit, so the answer has to be cut.
  for (int i = 0; i < 5000; ++i) text += "строка " + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 64u * 1024);
  ASSERT_TRUE(rig.StartServer());

  // Asked before the file is written: a configured tape with no file yet is a 200 with exists
  // false, unlike a register with no tape configured, which gets 404 below.
  const TReply missing = rig.Call("GET", "/api/v1/registers/till-1/tape");
  ASSERT_EQ(missing.Status, 200) << missing.Body;
  EXPECT_EQ(missing.Json()["exists"], false);
  EXPECT_EQ(missing.Json()["text"], "");

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next request. Binary mode keeps its size equal to text.size().
  std::ofstream(tape, std::ios::binary) << text;
  const TReply r = rig.Call("GET", "/api/v1/registers/till-1/tape");
  ASSERT_EQ(r.Status, 200);
  const json j = r.Json();
  EXPECT_EQ(j["exists"], true);
  EXPECT_EQ(j["size"], text.size());
  const std::string tail = j["text"];
  EXPECT_LE(tail.size(), 64u * 1024);
  EXPECT_GT(tail.size(), 60u * 1024);
  // Matching everything from the offset to the end of the text proves two things at once: the
  // offset is right, and the tail reaches the end of the file.
  EXPECT_EQ(text.substr(j["offset"].get<size_t>()), tail);
  EXPECT_EQ(tail.rfind("строка ", 0), 0u) << "starts at a whole line";

  const json list = rig.Call("GET", "/api/v1/registers").Json()["registers"];
  EXPECT_EQ(list[0]["tape"], true);
  EXPECT_EQ(list[1]["tape"], false);
  const TReply none = rig.Call("GET", "/api/v1/registers/till-2/tape");
  EXPECT_EQ(none.Status, 404);
  EXPECT_EQ(none.Json()["error"]["code"], "no_tape");
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers/till-9/tape").Status, 404);
  // A path in the request is no path at all.
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers/till-1/tape?path=/etc/passwd").Json()["size"], text.size());
  // The encoded slashes must not turn the register's name into a path; it is just a register that
  // does not exist.
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers/..%2F..%2Fetc%2Fpasswd/tape").Status, 404);
}

TEST(ServerPage, TaskListNewestFirstWithATagThatChangesWithTheTasks) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  // Each sale is waited for before the next is posted, which fixes their order and leaves no state
  // change to come that could alter the tag.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Post(SaleTask(Uuid(i), "till-1", 100 + i), "?wait=30").Status, 201);
  const std::string path = "/api/v1/tasks?order=newest&limit=2";
  const TReply first = rig.Call("GET", path);
  ASSERT_EQ(first.Status, 200);
  const json tasks = first.Json()["tasks"];
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["id"], Uuid(2));
  EXPECT_EQ(tasks[1]["id"], Uuid(1));
  // Three tasks exist and two are shown, yet next_after stays null: it belongs to the oldest-first
  // order.
  EXPECT_TRUE(first.Json()["next_after"].is_null());
  const std::string tag = first.Header("ETag");
  ASSERT_FALSE(tag.empty());

  const TReply same = rig.Call("GET", path, "", nullptr, {{"If-None-Match", tag}});
  EXPECT_EQ(same.Status, 304);
  EXPECT_EQ(same.Body, "");
  // A new task, and each of its state changes, gives a new tag.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(3), "till-1", 300), "?wait=30").Json()["state"], "done");
  // The old tag is sent once more. It no longer fits the list, so the full answer comes back with
  // a tag of its own.
  const TReply changed = rig.Call("GET", path, "", nullptr, {{"If-None-Match", tag}});
  ASSERT_EQ(changed.Status, 200);
  EXPECT_NE(changed.Header("ETag"), tag);
  EXPECT_EQ(changed.Json()["tasks"][0]["id"], Uuid(3));
  EXPECT_EQ(changed.Json()["tasks"][0]["state"], "done");
  // An unknown order is refused instead of falling back to the default one.
  EXPECT_EQ(rig.Call("GET", "/api/v1/tasks?order=sideways").Status, 400);

  // One task's read carries its document; lists do not.
  const json one = rig.WaitTask(Uuid(3), 0);
  EXPECT_EQ(one["document"], SaleXml(300));
  EXPECT_FALSE(changed.Json()["tasks"][0].contains("document"));
}

}  // namespace
}  // namespace srvtest
