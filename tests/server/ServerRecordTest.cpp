// A task's outcome is judged against the register's record as it stood when
// the task came up: the record asked for it (while it was being stored, or
// when it came up behind another task), never one asked before it came or
// made old by anything sent to the register since. Each row puts the
// register in another state when the judged sale is posted; the sale's
// opening is then refused, so the register stores nothing of it, and only a
// record older than the sale would call it printed.
#include "ServerRig.h"

namespace srvtest {
namespace {

constexpr int64_t kFirst = 111, kJudged = 222;

struct TState {
  const char* Name;
  // Brings the register (and the service) into the state; the first sale (kFirst) is done by then or queued.
  std::function<void(TServerRig&)> Before;
  // Receipts opened after Before that come ahead of the judged sale; the
  // refusal is armed before Before then, after it otherwise.
  int OpensAhead;
  int MovedElsewhere;  // what the register's number moved by outside the service
};

void PrintTo(const TState& s, std::ostream* os) { *os << s.Name; }

// A document the service did not make: the register's number moves on by itself.
void NumberMovedElsewhere(TServerRig& rig) {
  rig.Sim().Modify([](sim::TRegisterState& s) {
    s.DocNumber += 3;
    s.Last.DocNumber = s.DocNumber;
  });
}

void FirstDone(TServerRig& rig) {
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", kFirst), "?wait=30").Json()["state"], "done");
}

const TState kStates[] = {
    {"Idle",
     [](TServerRig& rig) {
       FirstDone(rig);
       NumberMovedElsewhere(rig);
     },
     0, 3},
    {"AfterARetryOfAFinishedTask",
     [](TServerRig& rig) {
       FirstDone(rig);
       // The same task again: answered from the store, nothing sent; whatever was asked for it is old.
       ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", kFirst)).Status, 200);
       NumberMovedElsewhere(rig);
     },
     0, 3},
    {"PostedTogetherWithAnother",
     // Both come while the worker is idle: one question may serve the first, never the second.
     [](TServerRig& rig) { ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", kFirst)).Status, 201); }, 1, 0},
    {"BehindATaskInProgress",
     [](TServerRig& rig) {
       rig.Sim().InjectFault(sim::TFault::BusyFor(600, sim::cmdCloseDoc));
       ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", kFirst)).Status, 201);
       ASSERT_TRUE(WaitHeld(rig.Sim(), sim::cmdCloseDoc));
     },
     0, 0},
    {"AfterTheRegisterCameBack",
     [](TServerRig& rig) {
       FirstDone(rig);
       rig.Sim().Stop();
       for (int i = 0; i < 300 && rig.Call("GET", "/api/v1/registers").Json()["registers"][0]["online"] != false; ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       std::string error;
       ASSERT_TRUE(rig.Sim().Start(&error)) << error;
       for (int i = 0; i < 300 && rig.Call("GET", "/api/v1/registers").Json()["registers"][0]["online"] != true; ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       NumberMovedElsewhere(rig);
     },
     0, 3},
};

class ServerRecord : public ::testing::TestWithParam<TState> {};

TEST_P(ServerRecord, RefusedSaleIsNotPrintedWhateverStateItCameIn) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  ASSERT_TRUE(rig.WaitFirstPoll());
  const TState& st = GetParam();
  sim::TFault refuse = sim::TFault::Refuse(sim::cmdOpenDoc, 0x01);
  refuse.Skip = st.OpensAhead;
  if (st.OpensAhead > 0) rig.Sim().InjectFault(refuse);
  st.Before(rig);
  if (st.OpensAhead == 0) rig.Sim().InjectFault(refuse);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", kJudged)).Status, 201);

  const json first = rig.WaitTask(Uuid(1), 30);
  const json judged = rig.WaitTask(Uuid(2), 30);
  EXPECT_EQ(first["state"], "done") << first.dump();
  EXPECT_EQ(judged["state"], "failed") << judged.dump();
  EXPECT_TRUE(judged["document_number"].is_null()) << judged.dump();
  // The register's own record: the first sale stored once, the judged one never.
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{kFirst});
  EXPECT_EQ(first["document_number"].get<int64_t>() + st.MovedElsewhere, rig.Sim().State().DocNumber);
}

INSTANTIATE_TEST_SUITE_P(States, ServerRecord, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<TState>& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace srvtest
