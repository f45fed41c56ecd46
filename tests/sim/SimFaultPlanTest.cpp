// The plan the armed faults make for each request: which faults hit it, in
// what order, how faults that hit together combine, and what stays armed.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "sim/simFaults.h"

namespace simtest {
namespace {

using sim::TFault;
using sim::TFaultPlan;

// Checks sim::TakeFaultPlan, which turns the armed faults and one command into the plan for that
// request; no simulator is started. The call also changes the armed list: a matching fault uses up
// its Skip first, then its Times, and leaves the list when Times runs out. So the tests call it
// again on the same vector and look both at the returned plan and at what is left armed.
TFault Aimed(TFault f, int skip, int times = 1) {
  f.Skip = skip;
  f.Times = times;
  return f;
}

// The fault names each request of a sequence of commands gets.
std::vector<std::string> AppliedTo(std::vector<TFault> armed, const std::vector<int>& commands) {
  // armed is this function's own copy: its counters run on from one command to the next, while the
  // table of cases stays unchanged.
  std::vector<std::string> out;
  for (int command : commands) out.push_back(sim::TakeFaultPlan(armed, command).Applied);
  return out;
}

TEST(SimFaultPlan, FaultsHitTheRequestsTheyAreAimedAt) {
  struct TCase {
    const char* Name;
    std::vector<TFault> Armed;
    std::vector<int> Commands;
    std::vector<std::string> Applied;
  };
  // In the skip case the first two 0x42 requests use up Skip, the 0x44 requests between them do
  // not count, the third 0x42 is hit and the fourth finds nothing armed. In the last case the
  // first 0x44 uses up the drop's Skip and meets the busy fault, so the drop hits the second.
  const TCase cases[] = {
      {"any command, once", {TFault::Drop()}, {0x42, 0x42}, {"drop", ""}},
      {"its command only", {TFault::Drop(0x31)}, {0x42, 0x31, 0x31}, {"", "drop", ""}},
      {"times", {Aimed(TFault::Lose(0x42), 0, 2)}, {0x42, 0x44, 0x42, 0x42}, {"lose", "", "lose", ""}},
      {"skip counts matching requests only",
       {Aimed(TFault::BadChecksum(0x42), 2)},
       {0x42, 0x44, 0x42, 0x44, 0x42, 0x42},
       {"", "", "", "", "checksum", ""}},
      {"two at once, in arming order", {TFault::Stray("x"), TFault::WrongId(0x42)}, {0x42}, {"stray,wrong-id"}},
      {"each its own aim", {Aimed(TFault::Drop(), 1), TFault::BusyFor(10, 0x44)}, {0x44, 0x44}, {"busy", "drop"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppliedTo(c.Armed, c.Commands), c.Applied) << c.Name;
}

TEST(SimFaultPlan, SpentFaultsAreDisarmedAndTheRestKeepTheirCount) {
  // The busy fault names no command, so both calls below use it and its Times goes 3, 2, 1.
  std::vector<TFault> armed = {TFault::Drop(0x42), Aimed(TFault::Lose(0x44), 1), Aimed(TFault::BusyFor(5), 0, 3)};
  sim::TakeFaultPlan(armed, 0x42);
  ASSERT_EQ(armed.size(), 2u);  // the drop is spent
  // Removing the spent drop moves the others down one place: the lose fault is now armed[0] and
  // the busy one armed[1].
  EXPECT_EQ(armed[0].Kind, sim::TFaultKind::LoseRequest);
  EXPECT_EQ(armed[0].Skip, 1);  // not its command: the skip is untouched
  EXPECT_EQ(armed[1].Times, 2);
  sim::TakeFaultPlan(armed, 0x44);
  // This call matched but only used up the skip, so Times stays 1 and the next 0x44 would be lost.
  EXPECT_EQ(armed[0].Skip, 0);
  EXPECT_EQ(armed[0].Times, 1);
  EXPECT_EQ(armed[1].Times, 1);
}

TEST(SimFaultPlan, WhatEachKindDoes) {
  TFault hangUp = TFault::PowerOff(700, -1, false);
  hangUp.HangUp = true;
  struct TCase {
    TFault Fault;
    const char* Name;
    bool SendsNothing;
    // A plain function pointer, so the lambdas below cannot capture and must judge by the plan
    // alone.
    bool (*Check)(const TFaultPlan&);
  };
  const TCase cases[] = {
      {TFault::Drop(), "drop", true, [](const TFaultPlan& p) { return p.Drop; }},
      {TFault::BadChecksum(), "checksum", false, [](const TFaultPlan& p) { return p.BadChecksum; }},
      {TFault::WrongId(-1, false), "wrong-id", false,
       [](const TFaultPlan& p) { return p.WrongId && !p.FollowWithCorrect; }},
      {TFault::Stray("\x06\x15"), "stray", false, [](const TFaultPlan& p) { return p.Stray == "\x06\x15"; }},
      {TFault::BusyFor(1500), "busy", false, [](const TFaultPlan& p) { return p.DelayMs == 1500; }},
      {TFault::Refuse(0x42, 0x01, 9), "error", false,
       [](const TFaultPlan& p) { return p.Refuse && p.Error == 0x01 && p.Extended == 9; }},
      {hangUp, "power-loss", true,
       [](const TFaultPlan& p) { return p.PowerLoss && !p.ExecuteFirst && p.PowerMs == 700 && p.HangUp; }},
      {TFault::Vanish(300), "vanish", true, [](const TFaultPlan& p) { return p.Vanish && p.VanishMs == 300; }},
      {TFault::Lose(), "lose", true, [](const TFaultPlan& p) { return p.Lost; }},
  };
  for (const auto& c : cases) {
    // A new list for each case, so one kind's effect cannot show up in another's plan.
    std::vector<TFault> armed = {c.Fault};
    const TFaultPlan plan = sim::TakeFaultPlan(armed, 0x42);
    EXPECT_EQ(plan.Applied, c.Name);
    EXPECT_EQ(sim::FaultName(c.Fault.Kind), std::string(c.Name));
    EXPECT_EQ(plan.SendsNothing(), c.SendsNothing) << c.Name;
    EXPECT_TRUE(c.Check(plan)) << c.Name;
  }
}

TEST(SimFaultPlan, FaultsOfOneKindCombine) {
  // None of these names a command, so a single call applies and spends all ten. The longer holds
  // are armed first: if the last one simply won, the result would be 100 and 20 instead of 300 and
  // 50.
  std::vector<TFault> armed = {TFault::Stray("a"),       TFault::Stray("b"),       TFault::BusyFor(300),
                               TFault::BusyFor(100),     TFault::Refuse(-1, 0x0B), TFault::Refuse(-1, 0x03, 4),
                               TFault::Vanish(50),       TFault::Vanish(20),       TFault::WrongId(-1, false),
                               TFault::WrongId(-1, true)};
  const TFaultPlan plan = sim::TakeFaultPlan(armed, 0x31);
  EXPECT_EQ(plan.Stray, "ab");   // bytes add up
  EXPECT_EQ(plan.DelayMs, 300);  // the longest hold
  EXPECT_EQ(plan.VanishMs, 50);  // the longest absence
  EXPECT_EQ(plan.Error, 0x03);   // the last refusal armed
  EXPECT_EQ(plan.Extended, 4);
  EXPECT_TRUE(plan.FollowWithCorrect);  // the last wrong id armed
  EXPECT_TRUE(armed.empty());
}

TEST(SimFaultPlan, NoFaultNoPlan) {
  std::vector<TFault> armed;
  const TFaultPlan plan = sim::TakeFaultPlan(armed, 0x42);
  EXPECT_TRUE(plan.Applied.empty());
  EXPECT_FALSE(plan.SendsNothing());
  EXPECT_FALSE(plan.Refuse);
  EXPECT_EQ(plan.DelayMs, 0);
  EXPECT_TRUE(plan.Stray.empty());
}

}  // namespace
}  // namespace simtest
