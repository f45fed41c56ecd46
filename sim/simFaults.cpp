#include "sim/simFaults.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

TFault Make(TFaultKind kind, int command) {
  TFault f;
  f.Kind = kind;
  f.Command = command;
  return f;
}

// One row per kind: its journal name and what it adds to a request's plan.
// Faults of one kind that hit the same request together: stray bytes add up,
// durations take the longest, a refusal or power loss is the last one armed.
struct TFaultKindRow {
  TFaultKind Kind;
  const char* Name;
  void (*AddTo)(TFaultPlan& plan, const TFault& fault);
};

constexpr TFaultKindRow kFaultKinds[] = {
    {TFaultKind::DropAnswer, "drop", [](TFaultPlan& p, const TFault&) { p.Drop = true; }},
    {TFaultKind::CorruptChecksum, "checksum", [](TFaultPlan& p, const TFault&) { p.BadChecksum = true; }},
    {TFaultKind::WrongPacketId, "wrong-id",
     [](TFaultPlan& p, const TFault& f) {
       p.WrongId = true;
       p.FollowWithCorrect = f.FollowWithCorrect;
     }},
    {TFaultKind::StrayBytes, "stray", [](TFaultPlan& p, const TFault& f) { p.Stray += f.Bytes; }},
    {TFaultKind::Busy, "busy",
     [](TFaultPlan& p, const TFault& f) { p.DelayMs = std::max<int64_t>(p.DelayMs, f.DurationMs); }},
    {TFaultKind::DeviceError, "error",
     [](TFaultPlan& p, const TFault& f) {
       p.Refuse = true;
       p.Error = f.Error;
       p.Extended = f.Extended;
     }},
    {TFaultKind::PowerLoss, "power-loss",
     [](TFaultPlan& p, const TFault& f) {
       p.PowerLoss = true;
       p.ExecuteFirst = f.ExecuteFirst;
       p.PowerMs = f.DurationMs;
       p.HangUp = f.HangUp;
     }},
    {TFaultKind::PortVanish, "vanish",
     [](TFaultPlan& p, const TFault& f) {
       p.Vanish = true;
       p.VanishMs = std::max(p.VanishMs, f.DurationMs);
     }},
    {TFaultKind::LoseRequest, "lose", [](TFaultPlan& p, const TFault&) { p.Lost = true; }},
};

const TFaultKindRow* RowOf(TFaultKind kind) {
  for (const auto& row : kFaultKinds)
    if (row.Kind == kind) return &row;
  return nullptr;
}

}  // namespace

TFault TFault::Drop(int command) { return Make(TFaultKind::DropAnswer, command); }

TFault TFault::BadChecksum(int command) { return Make(TFaultKind::CorruptChecksum, command); }

TFault TFault::WrongId(int command, bool follow) {
  TFault f = Make(TFaultKind::WrongPacketId, command);
  f.FollowWithCorrect = follow;
  return f;
}

TFault TFault::Stray(std::string bytes, int command) {
  TFault f = Make(TFaultKind::StrayBytes, command);
  f.Bytes = std::move(bytes);
  return f;
}

TFault TFault::BusyFor(int ms, int command) {
  TFault f = Make(TFaultKind::Busy, command);
  f.DurationMs = ms;
  return f;
}

TFault TFault::Refuse(int command, uint8_t error, int extended) {
  TFault f = Make(TFaultKind::DeviceError, command);
  f.Error = error;
  f.Extended = extended;
  return f;
}

TFault TFault::PowerOff(int ms, int command, bool executeFirst) {
  TFault f = Make(TFaultKind::PowerLoss, command);
  f.DurationMs = ms;
  f.ExecuteFirst = executeFirst;
  return f;
}

TFault TFault::Vanish(int ms, int command) {
  TFault f = Make(TFaultKind::PortVanish, command);
  f.DurationMs = ms;
  return f;
}

TFault TFault::Lose(int command) { return Make(TFaultKind::LoseRequest, command); }

const char* FaultName(TFaultKind kind) {
  const TFaultKindRow* row = RowOf(kind);
  return row ? row->Name : "";
}

TFaultPlan TakeFaultPlan(std::vector<TFault>& armed, int command) {
  TFaultPlan plan;
  for (auto& f : armed) {
    if (f.Times <= 0 || (f.Command >= 0 && f.Command != command)) continue;
    if (f.Skip > 0) {
      --f.Skip;
      continue;
    }
    --f.Times;
    const TFaultKindRow* row = RowOf(f.Kind);
    if (!row) continue;
    if (!plan.Applied.empty()) plan.Applied += ',';
    plan.Applied += row->Name;
    row->AddTo(plan, f);
  }
  armed.erase(std::remove_if(armed.begin(), armed.end(), [](const TFault& f) { return f.Times <= 0; }), armed.end());
  return plan;
}

}  // namespace sim
