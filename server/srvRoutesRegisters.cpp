// The register routes: the list, one register's full status, a simulator's tape.
#include "srvApi.h"
#include "srvDriver.h"
#include "srvService.h"
#include "srvTape.h"

namespace srv {

using nlohmann::json;

namespace {
// The tail of a simulator's tape the page gets.
constexpr size_t kTapeTailBytes = 64 * 1024;
}  // namespace

void TService::ListRegisters(const httplib::Request&, httplib::Response& res) {
  json list = json::array();
  for (auto& r : registers_) list.push_back(r->Summary());
  Reply(res, 200, {{"registers", list}});
}

void TService::GetRegister(const httplib::Request& req, httplib::Response& res) {
  // matches[1] is the id captured by the route's pattern; an id that is not found gives null and
  // ends in 404.
  TRegister* reg = FindRegister(req.matches[1]);
  if (!reg) return Error(res, 404, "unknown_register", "no register with this id");
  TFullStatus status;
  TCallResult r;
  // On failure the register's result goes into the message as code, name and text, and nothing of
  // its summary is sent.
  if (!reg->FullStatus(status, r)) {
    return Reply(res, 503,
                 {{"error",
                   {{"code", "register_unavailable"},
                    {"message", "the register did not answer: " + std::to_string(r.Code) + " " + ResultName(r.Code) +
                                    ": " + r.Message}}}});
  }
  // The summary is the base of the answer, taken after the full status was read. The three status
  // keys are added on top and would replace summary keys of the same name.
  json body = reg->Summary();
  body["status"] = status.Fields;
  body["status_read_at"] = status.ReadAt;
  // A successful read can still carry older fields, so the client gets this flag along with the
  // time of reading.
  body["status_stale"] = status.Stale;
  Reply(res, 200, body);
}

void TService::RegisterTape(const httplib::Request& req, httplib::Response& res) {
  TRegister* reg = FindRegister(req.matches[1]);
  if (!reg) return Error(res, 404, "unknown_register", "no register with this id");
  // Only the file the configuration names is ever read.
  if (reg->SimTape().empty()) return Error(res, 404, "no_tape", "the register has no simulator tape configured");
  // At most the last 64 KiB are asked for. A configured tape whose file does not exist is still
  // answered with 200 and told by "exists", unlike a register with no tape configured, which gets
  // 404.
  const TTapeTail tail = ReadTapeTail(reg->SimTape(), kTapeTailBytes);
  Reply(res, 200,
        {{"register", reg->Id()},
         {"exists", tail.Exists},
         {"size", tail.Size},
         {"offset", tail.Offset},
         {"text", tail.Text}});
}

}  // namespace srv
