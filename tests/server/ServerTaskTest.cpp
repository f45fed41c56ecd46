// What a task carries besides its outcome, through real HTTP against
// simulated registers: the document as the driver reads it, a marking
// check's verdict, the dialogs answered for it, its deadline; and what the
// register summary says of a register that stopped answering.
#include "ServerRig.h"

namespace srvtest {
namespace {

// Raw marking code "0104601234567893215Abc123<GS>93dGVz" and its Base64.
constexpr const char* kCode =
    "0104601234567893215Abc123\x1d"
    "93dGVz";
constexpr const char* kCodeBase64 = "MDEwNDYwMTIzNDU2Nzg5MzIxNUFiYzEyMx05M2RHVno=";

json CheckMarkingTask(const std::string& id) {
  return {{"id", id},
          {"register", "till-1"},
          {"kind", "fiscal"},
          {"document", std::string("<FiscalDocument DocType=\"CheckMarking\"><Header><Operator Name=\"Кассир\"/>"
                                   "</Header><Receipt TaxType=\"0\"><Items><Item Code=\"1\" Name=\"Сигареты\" "
                                   "Quantity=\"1000\" PriceToPay=\"18900\" Department=\"1\"><Taxes><Tax "
                                   "TaxRateIndex=\"1\"/></Taxes><MarkingData Value=\"") +
                           kCodeBase64 + "\"/></Item></Items></Receipt></FiscalDocument>"}};
}

json ReportTask(const std::string& id, const char* type = "X") {
  return {{"id", id},
          {"register", "till-1"},
          {"kind", "fiscal"},
          {"document", std::string("<FiscalDocument DocType=\"Report\"><Header><Operator Name=\"Администратор\"/>"
                                   "</Header><Report ReportType=\"") +
                           type + "\"/></FiscalDocument>"}};
}

// The register summary of till-1 (or of register i).
json Summary(TServerRig& rig, int i = 0) {
  return rig.Call("GET", "/api/v1/registers").Json()["registers"][static_cast<size_t>(i)];
}

TEST(ServerTask, DocumentDeclaredInAnotherEncodingPrintsItsCyrillic) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  struct TCase {
    const char* Name;
    const char* Declaration;
  } cases[] = {
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"},
      {"single quotes, upper case", "<?xml version='1.0' encoding = 'WINDOWS-1251' standalone='yes'?>"},
      {"cp866", "<?xml version=\"1.0\" encoding=\"cp866\"?>"},
      {"utf-8 already", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"},
      {"no declaration", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rig.Sim().ClearTape();
    ++n;
    const std::string doc = std::string(c.Declaration) +
                            "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Кассир Петрова\"/></Header>"
                            "<Receipt TaxType=\"0\"><Items><Item Code=\"1\" Name=\"Молоко Вкуснотеево\" "
                            "Quantity=\"1000\" PriceToPay=\"" +
                            std::to_string(100 + n) +
                            "\" Department=\"1\"><Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item></Items><Payments>"
                            "<Payment TypeIndex=\"0\" Name=\"Наличные\" Value=\"" +
                            std::to_string(100 + n) + "\"/></Payments></Receipt></FiscalDocument>";
    const json task = {{"id", Uuid(n)}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", doc}};
    const TReply r = rig.Post(task, "?wait=30");
    ASSERT_EQ(r.Status, 201) << r.Body;
    EXPECT_EQ(r.Json()["state"], "done") << r.Body;
    // The register's own record: the name as the client wrote it.
    const std::string tape = rig.Sim().TapeText();
    EXPECT_NE(tape.find("Молоко Вкуснотеево"), std::string::npos) << tape;
    EXPECT_NE(tape.find("Кассир Петрова"), std::string::npos) << tape;
    // The stored task keeps what the client sent.
    EXPECT_EQ(rig.WaitTask(Uuid(n), 0)["document"], doc);
  }
}

TEST(ServerTask, MarkingCheckCarriesTheVerdict) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  struct TCase {
    const char* Name;
    sim::TMarkingCheck Check;
    const char* Result;
    const char* Message;
    const char* MarkSign;
  } cases[] = {
      {"valid", {15, 0, 0, 0, 0, 0}, "0", "проверка пройдена, маркировка валидная", "1"},
      {"not valid", {1, 0, 0, 0, 0, 0}, "1", "проверка пройдена, маркировка не валидная", "0"},
      {"refused", {0, 0, 0, 0, 0, 0}, "3", "проверка не пройдена", "2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rig.Sim().SetMarkingResult(kCode, c.Check);
    const TReply r = rig.Post(CheckMarkingTask(Uuid(++n)), "?wait=30");
    ASSERT_EQ(r.Status, 201) << r.Body;
    json t = r.Json();
    // The verdict travels in the answer, not in the result.
    EXPECT_EQ(t["state"], "done") << r.Body;
    ASSERT_TRUE(t["answer"].is_string()) << r.Body;
    EXPECT_NE(t["answer"].get<std::string>().find("<FiscalDocumentReturn"), std::string::npos) << r.Body;
    EXPECT_NE(t["answer"].get<std::string>().find("CheckMarkingInfo"), std::string::npos) << r.Body;
    ASSERT_TRUE(t["marking"].is_object()) << r.Body;
    EXPECT_EQ(t["marking"]["result"], c.Result);
    EXPECT_EQ(t["marking"]["message"], c.Message);
    EXPECT_EQ(t["marking"]["mark_sign"], c.MarkSign);
    EXPECT_EQ(rig.WaitTask(Uuid(n), 0)["marking"], t["marking"]);
  }
  // A check the register itself refuses still gives a verdict.
  rig.Sim().SetMarkingResult(kCode, {15, 0, 0, 0, 0, 0x7A});
  json t = rig.Post(CheckMarkingTask(Uuid(++n)), "?wait=30").Json();
  EXPECT_EQ(t["state"], "done") << t.dump();
  EXPECT_EQ(t["marking"]["result"], "2") << t.dump();
  EXPECT_EQ(t["marking"]["mark_sign"], "2");
  // Nothing stays accepted in the FN; other tasks carry no verdict.
  EXPECT_TRUE(rig.Sim().State().AcceptedCodes.empty());
  json sale = rig.Post(SaleTask(Uuid(++n), "till-1", 100), "?wait=30").Json();
  EXPECT_TRUE(sale["marking"].is_null()) << sale.dump();
  EXPECT_TRUE(sale["answer"].is_null());
}

TEST(ServerTask, DialogsAnsweredForATaskAreItsWarnings) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  // An empty OFD queue arms the warning; the next document meets it.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100), "?wait=30").Json()["state"], "done");
  EXPECT_EQ(rig.WaitTask(Uuid(1), 0)["warnings"], json::array());
  rig.Sim().SetOfdQueue(3, time(nullptr) - 2 * 86400);
  json warned = rig.Post(SaleTask(Uuid(2), "till-1", 200), "?wait=30").Json();
  EXPECT_EQ(warned["state"], "done") << warned.dump();
  ASSERT_EQ(warned["warnings"].size(), 1u) << warned.dump();
  const std::string w = warned["warnings"][0];
  EXPECT_EQ(w.rfind("Состояние связи с ОФД: Есть чеки не отправленные в ОФД  (3 чек за 2 сут. ", 0), 0u) << w;
  // Shown once: the next document goes without it.
  EXPECT_EQ(rig.Post(SaleTask(Uuid(3), "till-1", 300), "?wait=30").Json()["warnings"], json::array());

  // The register's clock is off by more than it takes: the driver warns and
  // goes on, the register refuses the receipt, and the failed task says why.
  rig.Sim().SetOfdQueue(0, 0);
  rig.Sim().Modify([](sim::TRegisterState& s) { s.WorkBegun = false; });
  rig.Sim().InjectFault(sim::TFault::Refuse(sim::cmdBeginWork, 0x0B));
  json clock = rig.Post(SaleTask(Uuid(4), "till-1", 400), "?wait=30").Json();
  EXPECT_EQ(clock["state"], "failed") << clock.dump();
  EXPECT_EQ(clock["warnings"], json::array({"Проверьте время на кассе!"})) << clock.dump();
  EXPECT_EQ(rig.Call("GET", "/api/v1/tasks?order=newest&limit=1").Json()["tasks"][0]["warnings"], clock["warnings"]);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{100, 200, 300}));
}

TEST(ServerTask, TaskNotStartedBeforeItsDeadlineExpiresAndNeverRuns) {
  TServerRig rig(1);
  // A default for receipts; reports have none.
  rig.ExtraConfig = "[expires_in]\nreceipt = 1\n";
  ASSERT_TRUE(rig.StartServer());
  // The first receipt holds the register while the others wait behind it.
  rig.Sim().InjectFault(sim::TFault::BusyFor(2500, sim::cmdCloseDoc));
  json first = SaleTask(Uuid(1), "till-1", 100);
  first["expires_in"] = 60;
  ASSERT_EQ(rig.Post(first).Status, 201);
  const TReply late = rig.Post(SaleTask(Uuid(2), "till-1", 200));  // the configured second
  ASSERT_EQ(late.Status, 201) << late.Body;
  EXPECT_TRUE(late.Json()["expires_at"].is_string()) << late.Body;
  json own = SaleTask(Uuid(3), "till-1", 300);
  own["expires_in"] = 1;
  ASSERT_EQ(rig.Post(own).Status, 201);
  json patient = SaleTask(Uuid(4), "till-1", 400);
  patient["expires_in"] = 120;
  ASSERT_EQ(rig.Post(patient).Status, 201);
  const TReply report = rig.Post(ReportTask(Uuid(5)));
  EXPECT_TRUE(report.Json()["expires_at"].is_null()) << report.Body;

  EXPECT_EQ(rig.WaitTask(Uuid(1))["state"], "done");
  for (int i : {2, 3}) {
    const json t = rig.WaitTask(Uuid(i));
    EXPECT_EQ(t["state"], "expired") << t.dump();
    EXPECT_TRUE(t["started_at"].is_null());
    EXPECT_TRUE(t["result_code"].is_null());
    EXPECT_NE(t["message"].get<std::string>().find("deadline"), std::string::npos) << t.dump();
  }
  EXPECT_EQ(rig.WaitTask(Uuid(4))["state"], "done");
  EXPECT_EQ(rig.WaitTask(Uuid(5))["state"], "done");
  // The register's own record: the expired receipts never reached it.
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{100, 400}));
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDoc).size(), 2u);
  // The same id and body is the stored expired task; the list filters by the state.
  EXPECT_EQ(rig.Post(own).Json()["state"], "expired");
  const json expired = rig.Call("GET", "/api/v1/tasks?state=expired").Json()["tasks"];
  EXPECT_EQ(expired.size(), 2u) << expired.dump();
  const std::string metrics = rig.Call("GET", "/metrics").Body;
  EXPECT_NE(metrics.find("xelo_tasks_finished_total{kind=\"fiscal\",outcome=\"expired\"} 2"), std::string::npos)
      << metrics;
  // Bad deadlines are refused before anything is stored.
  for (const json& bad : {json(0), json(-5), json("soon"), json(1.5), json(604801)}) {
    json t = SaleTask(Uuid(9), "till-1", 900);
    t["expires_in"] = bad;
    const TReply r = rig.Post(t);
    EXPECT_EQ(r.Status, 400) << bad.dump();
    EXPECT_NE(r.Body.find("expires_in"), std::string::npos) << r.Body;
  }
  EXPECT_EQ(rig.Call("GET", "/api/v1/tasks/" + Uuid(9)).Status, 404);
}

TEST(ServerTask, TaskWaitingForAnAbsentRegisterExpires) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100), "?wait=30").Json()["state"], "done");
  rig.Sim().Stop();
  json t = SaleTask(Uuid(2), "till-1", 200);
  t["expires_in"] = 1;
  ASSERT_EQ(rig.Post(t).Status, 201);
  json ended = rig.WaitTask(Uuid(2), 30);
  EXPECT_EQ(ended["state"], "expired") << ended.dump();
}

TEST(ServerTask, BadExpiryDefaultsStopTheStart) {
  for (const char* extra : {"[expires_in]\nsale = 10\n", "[expires_in]\nreceipt = 0\n", "expires_in = 10\n"}) {
    TServerRig rig(1);
    rig.ExtraConfig = extra;
    const std::string config = rig.ConfigText();
    const std::string path = rig.Path("bad.toml");
    std::ofstream(path) << config;
    const std::string cmd = std::string(XELO_SERVER_PATH) + " --config " + path + " --check >/dev/null 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0) << extra;
  }
}

TEST(ServerTask, RegisterThatStopsAnsweringIsShownSoAndItsStatusDoesNotHang) {
  TServerRig rig(2);
  rig.ExtraConfig = "status_poll_ms = 200\n";
  ASSERT_TRUE(rig.StartServer());
  for (int i = 0; i < 100 && Summary(rig)["status_at"].is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const TReply fresh = rig.Call("GET", "/api/v1/registers/till-1");
  ASSERT_EQ(fresh.Status, 200) << fresh.Body;
  EXPECT_EQ(fresh.Json()["status_stale"], false);
  EXPECT_EQ(fresh.Json()["state"], "online");

  // Both registers' ports go away (a USB cable pulled) at their next request.
  for (int i = 0; i < 2; ++i) rig.Sim(i).InjectFault(sim::TFault::Vanish(12000));
  const auto pulled = std::chrono::steady_clock::now();
  json s;
  for (int i = 0; i < 100; ++i) {
    s = Summary(rig);
    if (s["state"] != "online") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Noticed within a poll and the 1.5 s bound (with room for a loaded
  // machine), not after the driver's own wait for the port (15 s).
  EXPECT_LT(std::chrono::steady_clock::now() - pulled, std::chrono::milliseconds(6000));
  EXPECT_EQ(s["state"], "not_answering") << s.dump();
  EXPECT_EQ(s["online"], false);
  EXPECT_TRUE(s["not_answering_since"].is_string()) << s.dump();
  EXPECT_GE(s["not_answering_seconds"].get<int64_t>(), 1);

  // The status read answers at once with the last answer, marked stale...
  const auto asked = std::chrono::steady_clock::now();
  const TReply stale = rig.Call("GET", "/api/v1/registers/till-1");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(5000));
  ASSERT_EQ(stale.Status, 200) << stale.Body;
  EXPECT_EQ(stale.Json()["status_stale"], true);
  EXPECT_EQ(stale.Json()["status"], fresh.Json()["status"]);
  EXPECT_EQ(stale.Json()["status_read_at"], fresh.Json()["status_read_at"]);
  // ... and with 503 when it never answered one.
  const TReply none = rig.Call("GET", "/api/v1/registers/till-2");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(10000));
  EXPECT_EQ(none.Status, 503) << none.Body;
  EXPECT_NE(rig.Call("GET", "/metrics").Body.find("xelo_register_up{register=\"till-1\"} 0"), std::string::npos);
}

TEST(ServerTask, LastErrorCarriesItsTimeAndClearsWhenTheNextTaskSucceeds) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  rig.Sim().SetPaper(sim::TPaper::Out);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100), "?wait=30").Json()["state"], "failed");
  json failed = Summary(rig)["last_error"];
  ASSERT_TRUE(failed.is_object()) << failed.dump();
  EXPECT_TRUE(failed["at"].is_string()) << failed.dump();
  EXPECT_GE(failed["at"].get<std::string>(), rig.WaitTask(Uuid(1), 0)["started_at"].get<std::string>());
  rig.Sim().SetPaper(sim::TPaper::Present);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 100), "?wait=30").Json()["state"], "done");
  EXPECT_TRUE(Summary(rig)["last_error"].is_null()) << Summary(rig).dump();
}

}  // namespace
}  // namespace srvtest
