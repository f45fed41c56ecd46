// Documents in their JSON form through the service: every kind mapped and
// printed by the simulated register (its tape checked), the documents that
// do not fit refused with the pointer of their first problem before
// anything is queued, and a retry of the same JSON matching its task.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hostkit/hkJsonDocument.h"
#include "tests/server/ServerRig.h"

namespace srvtest {
namespace {

// Shared by the fiscal documents of these tests. One refusal case leaves it out on purpose to get
// "/operator: required", and the report cases look for this name on the tape.
const json kOperator = {{"name", "Кассир Сидорова"}};

// The id depends only on n, so a test can find its task again with Uuid(n, 0x75). The kind belongs
// to the task, while the type inside the document tells a sale from a report or a cash movement.
json Task(int n, const char* kind, const json& document) {
  return {{"id", Uuid(n, 0x75)}, {"register", "till-1"}, {"kind", kind}, {"document", document}};
}

// The quantity is fixed at 2, so the total is twice the price: "45.50" prints as =91.00 and
// "12.25" as =24.50. The cash payment is fixed at 1000.00, more than any total used here. The
// additional brace level around the item and the payment makes them arrays of one object; without
// it they would become plain objects.
json Sale(const char* type, const char* name, const char* price) {
  return {{"type", type},
          {"operator", kOperator},
          {"taxation", "osn"},
          {"items",
           {{{"name", name}, {"code", "4600494000034"}, {"quantity", "2.000"}, {"price", price}, {"vat", "vat10"}}}},
          {"payments", {{{"kind", "cash"}, {"amount", "1000.00"}}}}};
}

// The cases run in order against a single register, whose state carries over from one to the next.
// Each is posted, awaited, compared with the tape and read back; the two cases that expect no text
// on the tape are checked through other results after the loop.
TEST(ServerJson, EveryKindIsMappedAndPrinted) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  // The literal is split after \x1d because a hex escape takes in all hex digits that follow, and
  // would otherwise swallow the start of "93dGVz".
  const std::string code =
      "0104601234567893215Abc123\x1d"
      "93dGVz";
  rig.Sim().SetMarkingResult(code, {15, 0, 0, 0, 0, 0});
  // Each OnTape text must appear on the tape of its own case. An empty list means that only the
  // reply and the stored document are checked in the loop.
  struct TCase {
    const char* Name;
    const char* Kind;
    json Document;
    std::vector<std::string> OnTape;
    int Ffd = 4;  // the register's FFD version: a correction in one command is FFD 1.05's
  };
  json correction2 = Sale("correction2", "Услуга доставки", "150.00");
  correction2["correction"] = {{"sign", "income"}, {"date", "2024-04-02"}, {"number", "ПР-15"}};
  // The name holds <, >, & and quotes, characters that have a meaning in markup. The tape must
  // show them exactly as they were sent.
  json sale = Sale("sale", "Вода <питьевая> & \"чистая\"", "45.50");
  sale["customer"] = {{"contact", "buyer@example.ru"}};
  sale["footer"] = {{{"text", "Спасибо за покупку!"}}, {{"qr", "https://example.ru/f"}}};
  // The order matters. z_report comes before open_shift, whose expected tape includes a shift
  // number, and check_marking must stay seventh because its verdict is read back below by Uuid(7,
  // 0x75).
  const std::vector<TCase> cases = {
      {"sale",
       "fiscal",
       sale,
       {"Вода <питьевая> & \"чистая\"", "2 x 45.50", "НДС 10%", "Спасибо за покупку!", "[QR: https://example.ru/f]",
        "buyer@example.ru", "ИТОГ                                =91.00"}},
      {"return", "fiscal", Sale("return", "Вода возврат", "12.25"), {"ВОЗВРАТ ПРИХОДА", "Вода возврат", "=24.50"}},
      {"correction2", "fiscal", correction2, {"ЧЕК КОРРЕКЦИИ ПРИХОД", "ПР-15", "Услуга доставки", "=300.00"}},
      {"correction",
       "fiscal",
       {{"type", "correction"},
        {"operator", kOperator},
        {"taxation", "osn"},
        {"correction", {{"sign", "income"}, {"reason", "Сбой питания"}, {"date", "2024-03-15"}, {"number", "б/н"}}},
        {"sums", {{"cash", "15.00"}}}},
       {"ЧЕК КОРРЕКЦИИ ПРИХОД", "Сбой питания", "б/н  ОТ 15.03.2024", "НАЛИЧНЫМИ                           =15.00"},
       2},
      {"cash_in",
       "fiscal",
       {{"type", "cash_in"}, {"operator", kOperator}, {"amount", "500.00"}},
       {"ВНЕСЕНИЕ", "=500.00"}},
      {"cash_out",
       "fiscal",
       {{"type", "cash_out"}, {"operator", kOperator}, {"amount", "123.45"}},
       {"ИЗЪЯТИЕ", "=123.45"}},
      {"check_marking",
       "fiscal",
       {{"type", "check_marking"},
        {"operator", kOperator},
        {"item",
         {{"name", "Сигареты"},
          {"code", "1"},
          {"quantity", "1"},
          {"price", "189"},
          {"vat", "vat20"},
          {"marking", {{"code", "MDEwNDYwMTIzNDU2Nzg5MzIxNUFiYzEyMx05M2RHVno="}}}}}},
       {}},
      {"x_report", "fiscal", {{"type", "x_report"}, {"operator", kOperator}}, {"X-ОТЧЕТ", "Кассир Сидорова"}},
      {"z_report",
       "fiscal",
       {{"type", "z_report"}, {"operator", kOperator}},
       {"ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ", "Кассир Сидорова"}},
      {"open_shift",
       "fiscal",
       {{"type", "open_shift"}, {"operator", kOperator}},
       {"ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ", "СМЕНА                                    8"}},
      {"unfiscal",
       "unfiscal",
       {{"lines", {{{"text", "СЧЁТ № 42"}, {"big_width", true}}, {{"barcode", "4600494000034"}}, {{"feed", 1}}}}},
       {"СЧЁТ № 42  {font 0, double width}", "[EAN13: 4600494000034]"}},
      {"program", "program", {{"departments", {{{"number", 2}, {"name", "Табак"}}}}}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this a text left by an earlier case could satisfy a later one: both corrections, for
    // instance, expect the same heading.
    rig.Sim().ClearTape();
    // Set for each case, not just where it differs, so that the 2 used by "correction" does not
    // stay in force for the cases after it.
    rig.Sim().Modify([&c](sim::TRegisterState& s) { s.FfdVersion = c.Ffd; });
    // The ids run from 1 in table order. The wait holds the reply until the task is finished, so
    // the tape can be read straight afterwards.
    const TReply r = rig.Post(Task(++n, c.Kind, c.Document), "?wait=30");
    ASSERT_EQ(r.Status, 201) << r.Body;
    EXPECT_EQ(r.Json()["state"], "done") << r.Body;
    const std::string tape = rig.Sim().TapeText();
    for (const auto& text : c.OnTape) EXPECT_NE(tape.find(text), std::string::npos) << text << "\n" << tape;
    // The task reads back as the client sent it.
    EXPECT_EQ(rig.WaitTask(Uuid(n, 0x75), 0)["document"], c.Document);
  }
  // The programming document reached the register's table.
  EXPECT_EQ(rig.Sim().State().Settings.at({50, 2}), "Табак");
  // The marking check's verdict came back.
  EXPECT_EQ(rig.WaitTask(Uuid(7, 0x75), 0)["marking"]["result"], "0");
}

// The status tells the outcomes apart: 201 for a new task, 200 for a repeat of a known one, 409
// for a known id with a different body.
TEST(ServerJson, ARetryOfTheSameJsonIsTheSameTask) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const json task = Task(1, "fiscal", Sale("sale", "Хлеб", "30.00"));
  ASSERT_EQ(rig.Post(task, "?wait=30").Status, 201);
  // The same JSON with its keys in another order: the same body.
  const json again = json::parse(task.dump());
  EXPECT_EQ(rig.Post(again).Status, 200);
  json changed = task;
  // Only the price differs and the id stays the same, which makes this a conflict and not a second
  // sale.
  changed["document"]["items"][0]["price"] = "31.00";
  EXPECT_EQ(rig.Post(changed).Status, 409);
  // Two at 30.00 make 60.00, or 6000 in hundredths. A single total shows that neither the retry
  // nor the changed copy was printed.
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{6000});
}

TEST(ServerJson, ADocumentThatDoesNotFitIsRefusedBeforeAnythingIsQueued) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  json bad = Sale("sale", "a", "1.00");
  bad["items"].push_back({{"name", "b"}, {"quantity", "1"}, {"price", "1"}, {"vat", "vat10"}});
  // The comma in "1,5" is the problem. Pointers count from zero, so this third item is reported as
  // /items/2/quantity, which also shows that the two items before it were accepted.
  bad["items"].push_back({{"name", "c"}, {"quantity", "1,5"}, {"price", "1"}, {"vat", "vat10"}});
  // Message is compared as a whole, not as a fragment, so any change of wording in the service has
  // to be made here too.
  struct TCase {
    const char* Kind;
    json Document;
    const char* Code;
    const char* Message;
  };
  // The invalid_document rows fail inside the document and begin with a pointer; the two
  // invalid_task rows fail earlier, because that kind of task or that JSON value cannot be a
  // document at all. json::array() is spelled out because empty braces would give null instead of
  // an empty list.
  const std::vector<TCase> cases = {
      {"fiscal", bad, "invalid_document",
       R"(/items/2/quantity: "1,5" is not a decimal with at most three digits after the point)"},
      {"fiscal", {{"type", "z_report"}}, "invalid_document", "/operator: required, an object: the operator"},
      {"fiscal",
       {{"type", "sale"}, {"operator", kOperator}, {"items", json::array()}},
       "invalid_document",
       "/items: is empty, expected at least one: an item"},
      {"unfiscal", {{"lines", {{{"qr", 5}}}}}, "invalid_document", "/lines/0/qr: 5 is not a text"},
      {"program",
       {{"taxes", {{{"vat", "vat21"}, {"rate", 2100}, {"name", "x"}}}}},
       "invalid_document",
       R"(/taxes/0/vat: "vat21" is not one of "vat20", "vat10", "vat0", "none", "vat20_120", "vat10_110", "vat5", )"
       R"("vat7", "vat5_105", "vat7_107", "vat22", "vat22_122")"},
      {"display",
       {{"lines", json::array()}},
       "invalid_task",
       "only fiscal, unfiscal and program tasks take a JSON document"},
      {"fiscal", json::array(), "invalid_task", "document must be the host document as XML text"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // No wait is needed, as the refusal is the reply to the post itself. Each case has its own id,
    // so the 404 below speaks for exactly this task.
    const TReply r = rig.Post(Task(++n, c.Kind, c.Document));
    EXPECT_EQ(r.Status, 400) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], c.Code) << r.Body;
    EXPECT_EQ(r.Json()["error"]["message"], c.Message) << r.Body;
    EXPECT_EQ(rig.Call("GET", "/api/v1/tasks/" + Uuid(n, 0x75)).Status, 404);
  }
  // Checks the whole list and the tape once more, which would also reveal a task stored under some
  // other id.
  EXPECT_TRUE(rig.Call("GET", "/api/v1/tasks").Json()["tasks"].empty());
  EXPECT_TRUE(rig.Sim().Tape().empty());
}

// The example the README posts with curl prints as it says.
TEST(ServerJson, TheDocumentedExampleSalePrints) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  std::ifstream in(std::string(XELO_TEST_DATA_DIR) + "/examples/server/sale-json-task.json");
  // The false turns exceptions off: a missing or broken file gives a discarded value, and the next
  // line then fails the test cleanly.
  const json task = json::parse(in, nullptr, false);
  ASSERT_TRUE(task.is_object());
  const TReply r = rig.Post(task, "?wait=30");
  ASSERT_EQ(r.Status, 201) << r.Body;
  EXPECT_EQ(r.Json()["state"], "done") << r.Body;
  const std::string tape = rig.Sim().TapeText();
  // The texts follow the example file, where 2 x 45.00 gives =90.00; a change to the example has
  // to be repeated here.
  for (const char* text : {"Вода питьевая 0,5 л", "2 x 45.00", "НДС 22%", "buyer@example.ru", "=90.00"})
    EXPECT_NE(tape.find(text), std::string::npos) << text << "\n" << tape;
}

// The schema the service documents is the one the mapper checks against.
TEST(ServerJson, TheDocumentedSchemaIsTheMappers) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const json doc = rig.Call("GET", "/api/v1/openapi.json").Json();
  const json& schemas = doc["components"]["schemas"];
  // The comparison is by value over the whole schema, so key order does not matter but any
  // differing rule or description does.
  EXPECT_EQ(schemas["FiscalJsonDocument"], hostkit::JsonDocumentSchema(hostkit::TJsonKind::Fiscal));
  EXPECT_EQ(schemas["UnfiscalJsonDocument"], hostkit::JsonDocumentSchema(hostkit::TJsonKind::Unfiscal));
  EXPECT_EQ(schemas["ProgramJsonDocument"], hostkit::JsonDocumentSchema(hostkit::TJsonKind::Program));
  const json& oneOf = schemas["NewTask"]["properties"]["document"]["oneOf"];
  // Four forms: the XML text first, then one for each of the three JSON schemas above. It is an
  // ASSERT because the next lines index into the list.
  ASSERT_EQ(oneOf.size(), 4u);
  EXPECT_EQ(oneOf[0]["type"], "string");
  EXPECT_EQ(oneOf[1]["$ref"], "#/components/schemas/FiscalJsonDocument");
}

}  // namespace
}  // namespace srvtest
