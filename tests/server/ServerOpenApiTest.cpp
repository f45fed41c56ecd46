// The served OpenAPI document describes the real responses: every response
// below is checked against the schema the document gives for its path,
// method and status.
#include <functional>
#include <regex>
#include <set>

#include "ServerRig.h"

namespace srvtest {
namespace {

// A JSON Schema check of the subset the document uses: $ref, allOf, type,
// nullable, enum, required, properties, additionalProperties, items,
// minimum, maximum. Returns the first mismatch, empty when none.
class TSchemaCheck {
 public:
  // Keeps its own copy of the document, which every $ref is resolved against.
  explicit TSchemaCheck(json doc) : doc_(std::move(doc)) {}

  // Walks schema and value together. at is the place reached so far and grows with each step, as
  // in "GET /tasks/x.items[0].name", so a mismatch deep in a body can be found from its message.
  std::string Check(const json& schema, const json& v, const std::string& at) const {
    // A $ref replaces the schema it stands in: keywords written beside it are not looked at.
    if (schema.contains("$ref")) return Check(Resolve(schema["$ref"]), v, at);
    // Has to come before the type check, which would refuse null for a nullable string.
    if (v.is_null() && schema.value("nullable", false)) return {};
    // Every part is checked against the whole value, and the keywords beside allOf still apply
    // afterwards. A part that sets additionalProperties to false would thus refuse the fields of
    // its sister parts.
    if (schema.contains("allOf"))
      for (const auto& s : schema["allOf"])
        if (auto e = Check(s, v, at); !e.empty()) return e;
    if (schema.contains("type")) {
      const std::string type = schema["type"];
      // "integer" goes by how the JSON was written, so 1.0 is refused; "number" takes integers as
      // well. A type name not listed here matches nothing and is reported as a mismatch.
      const bool ok = (type == "object" && v.is_object()) || (type == "array" && v.is_array()) ||
                      (type == "string" && v.is_string()) || (type == "integer" && v.is_number_integer()) ||
                      (type == "number" && v.is_number()) || (type == "boolean" && v.is_boolean());
      if (!ok) return at + ": expected " + type + ", got " + v.dump();
    }
    // Compares JSON values, not their text: the string "1" does not match the number 1.
    if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), v) == schema["enum"].end())
      return at + ": " + v.dump() + " is not in the enum";
    if (schema.contains("minimum") && v.is_number() && v.get<double>() < schema["minimum"].get<double>())
      return at + ": below the minimum";
    if (schema.contains("maximum") && v.is_number() && v.get<double>() > schema["maximum"].get<double>())
      return at + ": above the maximum";
    if (v.is_object()) {
      // Without a "required" list the default empty array makes this loop do nothing.
      for (const auto& r : schema.value("required", json::array()))
        if (!v.contains(r.get<std::string>())) return at + ": missing " + r.get<std::string>();
      // A field is looked up among the properties first. One that is not there is an error only
      // where additionalProperties is literally false; elsewhere it passes unchecked, so the
      // document must close its objects for stray fields to be noticed.
      const json props = schema.value("properties", json::object());
      for (const auto& [k, item] : v.items()) {
        if (props.contains(k)) {
          if (auto e = Check(props[k], item, at + "." + k); !e.empty()) return e;
        } else if (schema.contains("additionalProperties") && schema["additionalProperties"] == false) {
          return at + ": undocumented field " + k;
        }
      }
    }
    if (v.is_array() && schema.contains("items"))
      for (size_t i = 0; i < v.size(); ++i)
        if (auto e = Check(schema["items"], v[i], at + "[" + std::to_string(i) + "]"); !e.empty()) return e;
    return {};
  }

  // The response schema for a request path (under /api/v1), method and status.
  std::string CheckResponse(const std::string& method, const std::string& path, int status, const json& body) const {
    // The path must begin with /api/v1, which is cut off by length because the document's paths
    // start after it. The query goes too: "/api/v1/tasks?limit=2" becomes "/tasks".
    std::string p = path.substr(std::string("/api/v1").size());
    p = p.substr(0, p.find('?'));
    for (const auto& [templ, item] : doc_["paths"].items()) {
      // Each {name} in a template stands for one path segment: "/tasks/{id}/cancel" becomes
      // ^/tasks/[^/]+/cancel$. Since [^/]+ cannot cross a slash, "/tasks/{id}" does not match a
      // cancel path. The first template that matches decides.
      const std::regex re("^" + std::regex_replace(templ, std::regex(R"(\{[^}]+\})"), "[^/]+") + "$");
      if (!std::regex_match(p, re)) continue;
      std::string m = method;
      // OpenAPI writes its method keys in lower case.
      for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!item.contains(m)) return method + " " + templ + " is not documented";
      const json& responses = item[m]["responses"];
      if (!responses.contains(std::to_string(status)))
        return method + " " + templ + " does not document status " + std::to_string(status);
      // The status has to carry an application/json schema: a const operator[] does not create a
      // key that is missing.
      return Check(responses[std::to_string(status)]["content"]["application/json"]["schema"], body, method + " " + p);
    }
    // An unknown path is a mismatch as well, not something to skip.
    return "no documented path matches " + path;
  }

 private:
  const json& Resolve(const std::string& ref) const {
    // Handles references into the document's own schemas: "#/components/schemas/Task" gives
    // "Task". The result refers into doc_, so it is valid as long as the checker.
    const std::string prefix = "#/components/schemas/";
    return doc_["components"]["schemas"][ref.substr(prefix.size())];
  }
  json doc_;
};

TEST(ServerOpenApi, RealResponsesMatchTheServedDocument) {
  TServerRig rig(2);
  ASSERT_TRUE(rig.StartServer());
  // The document comes from the running server, so it is checked as clients get it.
  const TReply docReply = rig.Call("GET", "/api/v1/openapi.json");
  ASSERT_EQ(docReply.Status, 200);
  const json doc = docReply.Json();
  ASSERT_EQ(doc["openapi"], "3.0.3");
  TSchemaCheck check(doc);

  // Requests that reach every path and the statuses a client meets.
  rig.Sim(1).InjectFault(sim::TFault::BusyFor(1000, sim::cmdCloseDoc));
  struct TReq {
    // The body is raw text rather than JSON, so that a broken one such as "{" can be sent.
    std::string Method, Path, Body;
  };
  const std::string menu = "<MenuOperation operationId=\"none\"/>";
  // A marking check (its verdict travels in the task) with a deadline.
  const std::string marking =
      "<FiscalDocument DocType=\"CheckMarking\"><Header><Operator Name=\"Кассир\"/></Header><Receipt TaxType=\"0\">"
      "<Items><Item Code=\"1\" Name=\"Сигареты\" Quantity=\"1000\" PriceToPay=\"18900\" Department=\"1\"><Taxes>"
      "<Tax TaxRateIndex=\"1\"/></Taxes><MarkingData Value=\"MDEwNDYwMTIzNDU2Nzg5MzIxNUFiYzEyMx05M2RHVno=\"/></Item>"
      "</Items></Receipt></FiscalDocument>";
  // The order matters, as the requests act on one server's tasks. Uuid(1) is posted twice alike
  // and later once more for another register. Uuid(3) waits behind Uuid(2), which the busy fault
  // holds, so it can be cancelled, and then cancelled again. The GET with wait=30 on Uuid(2) comes
  // before the settle requests for it.
  const std::vector<TReq> reqs = {
      {"POST", "/api/v1/tasks?wait=30", SaleTask(Uuid(1), "till-1", 150, 2).dump()},
      {"POST", "/api/v1/tasks?wait=30", SaleTask(Uuid(1), "till-1", 150, 2).dump()},
      {"POST", "/api/v1/tasks", SaleTask(Uuid(2), "till-2", 250).dump()},
      {"POST", "/api/v1/tasks", SaleTask(Uuid(3), "till-2", 350).dump()},
      {"POST", "/api/v1/tasks/" + Uuid(3) + "/cancel", ""},
      {"POST", "/api/v1/tasks/" + Uuid(3) + "/cancel", ""},
      {"POST", "/api/v1/tasks?wait=30",
       json{{"id", Uuid(4)}, {"register", "till-1"}, {"kind", "menu"}, {"document", menu}}.dump()},
      {"POST", "/api/v1/tasks?wait=30",
       json{{"id", Uuid(5)}, {"register", "till-1"}, {"kind", "drawer"}, {"drawer", 1}}.dump()},
      {"POST", "/api/v1/tasks?wait=30",
       json{{"id", Uuid(7)}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", marking}, {"expires_in", 60}}
           .dump()},
      {"POST", "/api/v1/tasks?wait=30",
       json{{"id", Uuid(6)}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", "<FiscalDocument/>"}}.dump()},
      {"POST", "/api/v1/tasks", SaleTask(Uuid(1), "till-2", 150).dump()},
      {"POST", "/api/v1/tasks", "{"},
      {"POST", "/api/v1/tasks", SaleTask(Uuid(9), "till-9", 150).dump()},
      {"GET", "/api/v1/tasks/" + Uuid(2) + "?wait=30", ""},
      {"GET", "/api/v1/tasks/" + Uuid(8), ""},
      {"POST", "/api/v1/tasks/" + Uuid(2) + "/settle", R"({"printed": true})"},
      {"POST", "/api/v1/tasks/" + Uuid(2) + "/settle", R"({"printed": 1})"},
      {"POST", "/api/v1/tasks/" + Uuid(8) + "/settle", R"({"printed": false})"},
      {"GET", "/api/v1/tasks?limit=2", ""},
      {"GET", "/api/v1/tasks?limit=0", ""},
      {"GET", "/api/v1/registers", ""},
      {"GET", "/api/v1/registers/till-1", ""},
      {"GET", "/api/v1/registers/till-9", ""},
      {"GET", "/api/v1/registers/till-1/tape", ""},
      {"GET", "/api/v1/tasks?order=newest&limit=3", ""},
      {"GET", "/api/v1/health", ""},
  };
  // Method and status pairs seen, such as "POST 201". A request answered with some other
  // documented status would pass the schema check; comparing this set with the expected pairs
  // below shows when a whole kind of answer was not reached.
  std::set<std::string> statuses;
  for (const auto& q : reqs) {
    SCOPED_TRACE(q.Method + " " + q.Path);
    const TReply r = rig.Call(q.Method, q.Path, q.Body);
    ASSERT_NE(r.Status, 0);
    const json body = r.Json();
    // A discarded value is how the JSON library marks text that did not parse.
    ASSERT_FALSE(body.is_discarded()) << r.Body;
    EXPECT_EQ(check.CheckResponse(q.Method, q.Path, r.Status, body), "") << r.Body;
    statuses.insert(q.Method + " " + std::to_string(r.Status));
  }
  // The list above reached what it meant to.
  for (const char* s : {"POST 201", "POST 200", "POST 409", "POST 400", "POST 404", "GET 200", "GET 404", "GET 400"})
    EXPECT_TRUE(statuses.count(s)) << s;
  // A wait of 0 is enough: the request that created this task already waited for it.
  EXPECT_TRUE(rig.WaitTask(Uuid(7), 0)["marking"].is_object());
  // A task that the driver refused, by its code.
  const json refused = rig.WaitTask(Uuid(6), 0);
  EXPECT_EQ(refused["state"], "failed");
  EXPECT_TRUE(refused["result_code"].is_number_integer());
  // The check itself catches an undocumented field and a wrong type.
  json bad = rig.WaitTask(Uuid(1), 0);
  // Starts from a real task, so the added field is the one thing wrong with it. The "x" in the
  // path fits the {id} part of the template; no request is sent.
  bad["extra"] = 1;
  EXPECT_NE(check.CheckResponse("GET", "/api/v1/tasks/x", 200, bad), "");
  // Taken out again so that the next mismatch can come from the state alone.
  bad.erase("extra");
  bad["state"] = "printed";
  EXPECT_NE(check.CheckResponse("GET", "/api/v1/tasks/x", 200, bad), "");
}

// What the server answers from a request's head alone (another site's page,
// a body that is not JSON, a method the path does not take, a head or body
// above the limits) is documented for the operation it reached.
TEST(ServerOpenApi, AnswersGivenFromTheHeadAreDocumented) {
  TServerRig rig(1, /*withToken=*/true);
  // Small enough for the 8000-byte body below to exceed it.
  rig.ExtraConfig = "max_body_bytes = 4096\n";
  ASSERT_TRUE(rig.StartServer());
  const json doc = rig.Call("GET", "/api/v1/openapi.json").Json();
  TSchemaCheck check(doc);
  const httplib::Headers token = {{"Authorization", std::string("Bearer ") + TServerRig::kToken}};
  // Adds headers to a copy of the token's, so one case's extras do not reach the next, and the
  // refusal is due to the added header rather than a missing token.
  const auto with = [&](httplib::Headers more) {
    httplib::Headers h = token;
    h.insert(more.begin(), more.end());
    return h;
  };
  const std::string task = SaleTask(Uuid(1), "till-1", 100).dump();
  // Method and Path name the documented operation to check against, which need not be the request
  // as sent. The long target is listed without its query, and the PUT is looked up under POST,
  // since 405 is documented with the method the path does take.
  struct TCase {
    const char* Name;
    // Works on a bare client, so a case can leave out the token or set its own headers.
    std::function<httplib::Result(httplib::Client&)> Send;
    std::string Method, Path;
    int Status;
  } cases[] = {
      {"no token", [&](httplib::Client& c) { return c.Get("/api/v1/tasks"); }, "GET", "/api/v1/tasks", 401},
      {"another origin",
       [&](httplib::Client& c) {
         // Token, body and content type are as for an accepted request; the Origin header is what
         // has to bring the 403.
         return c.Post("/api/v1/tasks", with({{"Origin", "http://evil.example"}}), task, "application/json");
       },
       "POST", "/api/v1/tasks", 403},
      {"another host",
       [&](httplib::Client& c) {
         return c.Get("/api/v1/health", with({{"Host", "evil.example"}}));
       },
       "GET", "/api/v1/health", 421},
      {"plain text", [&](httplib::Client& c) { return c.Post("/api/v1/tasks", token, task, "text/plain"); }, "POST",
       "/api/v1/tasks", 415},
      {"too large",
       [&](httplib::Client& c) { return c.Post("/api/v1/tasks", token, std::string(8000, ' '), "application/json"); },
       "POST", "/api/v1/tasks", 413},
      {"a long target",
       [&](httplib::Client& c) { return c.Get(("/api/v1/tasks?register=" + std::string(9000, 'a')).c_str(), token); },
       "GET", "/api/v1/tasks", 414},
      {"a large head",
       [&](httplib::Client& c) {
         return c.Get("/api/v1/registers", with({{"X-Big", std::string(20000, 'b')}}));
       },
       "GET", "/api/v1/registers", 431},
      {"PUT on a cancel",
       [&](httplib::Client& c) {
         return c.Put(("/api/v1/tasks/" + Uuid(1) + "/cancel").c_str(), token, "", "application/json");
       },
       "POST", "/api/v1/tasks/" + Uuid(1) + "/cancel", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new connection per case: one that the server closes after refusing a request cannot
    // disturb the next case.
    httplib::Client client("127.0.0.1", rig.Port());
    client.set_read_timeout(10, 0);
    const auto r = c.Send(client);
    // The result is empty when no response arrived, and the lines below read through it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.Status) << r->body;
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing
    // out of the loop.
    const json body = json::parse(r->body, nullptr, false);
    EXPECT_EQ(check.CheckResponse(c.Method, c.Path, r->status, body), "") << r->body;
  }
}

}  // namespace
}  // namespace srvtest
