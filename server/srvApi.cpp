/*
 * Gives the handlers common ways to write an answer, refuse a request, read input and show a task
 * as JSON. A malformed body comes back from ParseJson as a TApiError value, which the second Error
 * overload sends, so handlers need not catch the parser's exceptions themselves.
 */
#include "srvApi.h"

#include "srvDocument.h"
#include "srvDriver.h"
#include "srvHttpGate.h"

namespace srv {

using nlohmann::json;

// The replace handler puts U+FFFD in place of invalid UTF-8; the library's default would throw and
// lose the whole answer. An indent of -1 keeps the text on one line.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(ErrorBody(code, message), "application/json");
}

void Error(httplib::Response& res, const TApiError& error) { Error(res, error.Status, error.Code, error.Message); }

void StoreUnavailable(httplib::Response& res) {
  res.set_header("Retry-After", "5");
  Error(res, 503, "store_unavailable", "the task store cannot record tasks now; see /api/v1/health");
}

std::optional<TApiError> ParseJson(const std::string& text, json& body) {
  std::string lastKey;
  try {
    // Returning true keeps each parsed value; the callback is there just to note keys, so
    // {"total": 1e400} is reported under "total".
    body = json::parse(text, [&lastKey](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::key) lastKey = parsed.get<std::string>();
      return true;
    });
    return std::nullopt;
  } catch (const json::out_of_range& e) {
    // Caught ahead of json::exception, its base class, which would otherwise take this error and
    // lose the field name.
    return TApiError{400, "malformed_json",
                     "field \"" + lastKey.substr(0, 100) +
                         "\" holds a number beyond the range of a JSON number: " + e.what()};
  } catch (const json::exception& e) {
    return TApiError{400, "malformed_json", std::string("the body is not valid JSON: ") + e.what()};
  }
}

bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  // Eighteen digits always fit an int64_t, so stoll cannot overflow. Signs and spaces fail the
  // digit test.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out >= lo && out <= hi;
}

namespace {
json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }
}  // namespace

json TaskJson(const TTask& t, bool withDocument) {
  json j;
  j["id"] = t.Id;
  j["seq"] = t.Seq;
  j["register"] = t.Register;
  j["kind"] = Name(t.Kind);
  j["state"] = Name(t.State);
  j["result_code"] = t.ResultCode ? json(*t.ResultCode) : json(nullptr);
  j["result_name"] = t.ResultCode ? json(ResultName(*t.ResultCode)) : json(nullptr);
  j["message"] = t.Message;
  j["document_number"] = t.DocNumber ? json(*t.DocNumber) : json(nullptr);
  // The host interface does not hand the fiscal sign to a host.
  j["fiscal_sign"] = nullptr;
  j["answer"] = OrNull(t.Answer);
  // A marking check's verdict, read from its answer.
  const TMarkingVerdict v = MarkingVerdict(t.Answer);
  j["marking"] = v.Found ? json{{"result", v.Result}, {"message", v.Message}, {"mark_sign", v.MarkSign}}
                         : json(nullptr);
  j["warnings"] = t.Warnings;
  j["expires_at"] = OrNull(t.ExpiresAt);
  j["unresolved"] = t.Unresolved;
  j["needs_person"] = t.NeedsPerson;
  j["created_at"] = t.CreatedAt;
  j["started_at"] = OrNull(t.StartedAt);
  j["finished_at"] = OrNull(t.FinishedAt);
  if (withDocument) {
    const bool drawer = t.Kind == TTaskKind::Drawer;
    // A document sent in its JSON form reads back as sent (the canonical
    // request keeps it); the driver got the XML mapped from it.
    const json sent = json::parse(t.Request, nullptr, false);
    const bool asJson = sent.is_object() && sent.contains("document") && sent["document"].is_object();
    j["document"] = drawer ? json(nullptr) : asJson ? sent["document"] : json(t.Document);
    j["drawer"] = drawer ? json(t.Drawer) : json(nullptr);
  }
  return j;
}

// The object outlives a request and is met again by the next one on the same thread.
TRequestTrace& Trace() {
  thread_local TRequestTrace trace;
  return trace;
}

}  // namespace srv
