// Many registers at once: every task ends done and each register prints its
// receipts in the order they were submitted.
#include "ServerRig.h"

namespace srvtest {
namespace {

TEST(ServerLoad, FourRegistersFiftyTasksEachInSubmissionOrder) {
  constexpr int kRegisters = 4, kTasks = 50;
  TServerRig rig(kRegisters);
  ASSERT_TRUE(rig.StartServer());
  // One client per register submits its receipts in order, all clients at once;
  // the total of receipt i on register r is unique to it.
  auto total = [](int r, int i) { return int64_t(100 * (r + 1) + i + 1); };
  std::vector<std::thread> clients;
  std::vector<int> refused(kRegisters, 0);
  for (int r = 0; r < kRegisters; ++r)
    clients.emplace_back([&, r] {
      for (int i = 0; i < kTasks; ++i)
        if (rig.Post(SaleTask(Uuid(i, r + 1), TServerRig::RegId(r), total(r, i))).Status != 201)
          ++refused[static_cast<size_t>(r)];
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(refused, std::vector<int>(kRegisters, 0));
  for (int r = 0; r < kRegisters; ++r) {
    std::vector<int64_t> want;
    for (int i = 0; i < kTasks; ++i) {
      const json t = rig.WaitTask(Uuid(i, r + 1));
      EXPECT_EQ(t["state"], "done") << t.dump();
      want.push_back(total(r, i));
    }
    EXPECT_EQ(TapeTotals(rig.Sim(r).Tape()), want) << "register " << r + 1;
  }
  // Document numbers of a register rise with the submission order.
  for (int r = 0; r < kRegisters; ++r) {
    int64_t last = -1;
    for (int i = 0; i < kTasks; ++i) {
      const int64_t n = rig.WaitTask(Uuid(i, r + 1), 0)["document_number"].get<int64_t>();
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

}  // namespace
}  // namespace srvtest
