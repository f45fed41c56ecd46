// What every handler of the API shares: the error it refuses with, answers
// in JSON, a task as the API shows it, and the access log's note of the
// request being served.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "srvTaskStore.h"

namespace srv {

// A refusal of the API: its status and the error body's code and message.
struct TApiError {
  int Status = 400;
  std::string Code;
  std::string Message;
};

std::string Dump(const nlohmann::json& j);
void Reply(httplib::Response& res, int status, const nlohmann::json& body);
void Error(httplib::Response& res, int status, const std::string& code, const std::string& message);
void Error(httplib::Response& res, const TApiError& error);
// The store takes no writes now (disk full, file gone): nothing is accepted
// that it could not record.
void StoreUnavailable(httplib::Response& res);

// A request body read as JSON; the error when it is not JSON, or holds a
// number JSON cannot hold (1e400), named by the last key read before it.
std::optional<TApiError> ParseJson(const std::string& text, nlohmann::json& body);

// A whole decimal number in [lo, hi]; false when the text is anything else.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out);

// A task as the API shows it; withDocument adds the host document (a single
// task's read: lists stay small).
nlohmann::json TaskJson(const TTask& t, bool withDocument = false);

// What the access log line of the request being served needs; one request
// is served start to end on one thread.
struct TRequestTrace {
  std::chrono::steady_clock::time_point Start;
  bool Started = false;
  std::string TaskId;
};
TRequestTrace& Trace();

// A task as a client asked for it, checked: everything the body decides
// (the deadline it gives, the canonical request that tells "the same body").
struct TTaskRequest {
  TTask Task;                        // id, register, kind, document, drawer, request
  std::optional<int64_t> ExpiresIn;  // the client's deadline in seconds; empty: the configured one
  TDocPlan Plan;                     // how its outcome is judged (PlanOf its document)
};
// The request, or why it is refused. Id is the task's id once it was read,
// even when a later field is refused (the access log names it).
struct TTaskParse {
  std::string Id;
  std::optional<TTaskRequest> Request;
  TApiError Error;
};
// Reads the body of POST /api/v1/tasks; registerKnown tells a configured register.
TTaskParse ParseTaskRequest(const nlohmann::json& body, const std::function<bool(const std::string&)>& registerKnown);

}  // namespace srv
