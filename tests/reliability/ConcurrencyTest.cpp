// Calls from many threads at once: instances on registers of their own,
// one instance shared by two threads, instances created and released side by
// side, one log written from many threads. Run under ThreadSanitizer by
// scripts/test-tsan.sh as well as under AddressSanitizer.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/uLog.h"
#include "reliability/RelSupport.h"

namespace {

using rel::NewStatus;
using rel::ParamsXml;
using rel::SaleXml;

TEST(ConcurrencyInstances, SeveralInstancesOnSeveralThreadsKeepTheirRegistersApart) {
  rel::TScratch scratch;
  rel::TShortLink link;
  constexpr int kInstances = 3, kReceipts = 3;
  std::vector<std::unique_ptr<sim::TSimulator>> registers;
  for (int i = 0; i < kInstances; ++i) registers.push_back(rel::StartRegister());

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    threads.emplace_back([&, i] {
      const int32_t number = 100 + i;
      const std::string params = ParamsXml(registers[static_cast<size_t>(i)]->DevicePath(), scratch.Path("logs"));
      if (XeloInitXML(number, params.c_str(), nullptr, nullptr, nullptr) != 0) ++failures;
      XeloStarted(number);
      for (int r = 0; r < kReceipts; ++r) {
        XeloStatus st = NewStatus();
        if (XeloGetStatus(number, &st, rel::kLastDocNumMask) != 0) ++failures;
        // Each instance sells its own amount, so a receipt on the wrong
        // register shows in the totals.
        const std::string doc = SaleXml(1000 * (i + 1));
        if (XeloFiscalDocument(number, doc.c_str(), &st, nullptr) != 0) ++failures;
      }
      XeloDone(number);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kInstances; ++i) {
    const sim::TRegisterState s = registers[static_cast<size_t>(i)]->State();
    EXPECT_EQ(rel::Sales(s), kReceipts) << "register " << i;
    EXPECT_EQ(s.SalesByPayment[0], int64_t{1000} * (i + 1) * kReceipts) << "register " << i;
    EXPECT_EQ(s.Doc.Type, 0) << "register " << i;
  }
}

TEST(ConcurrencyInstances, OneInstanceFromTwoThreadsRunsOneCallAtATime) {
  rel::TScratch scratch;
  rel::TShortLink link;
  auto reg = rel::StartRegister();
  const std::string params = ParamsXml(reg->DevicePath(), scratch.Path("logs"));
  ASSERT_EQ(XeloInitXML(7, params.c_str(), nullptr, nullptr, nullptr), 0);

  constexpr int kEach = 3;
  std::atomic<int> failures{0};
  auto receipts = [&] {
    for (int r = 0; r < kEach; ++r) {
      XeloStatus st = NewStatus();
      if (XeloFiscalDocument(7, SaleXml(500).c_str(), &st, nullptr) != 0) ++failures;
    }
  };
  auto polls = [&] {
    for (int r = 0; r < 3 * kEach; ++r) {
      XeloStatus st = NewStatus();
      if (XeloGetStatus(7, &st, rel::kLastDocNumMask) != 0) ++failures;
      XeloLogicError e{};
      XeloGetLastLogicError(7, &e);
    }
  };
  std::thread a(receipts), b(receipts), c(polls);
  a.join();
  b.join();
  c.join();
  XeloDone(7);
  EXPECT_EQ(failures.load(), 0);
  // Interleaved requests of two receipts would have been refused by the
  // register (a document already open) or mixed their items.
  const sim::TRegisterState s = reg->State();
  EXPECT_EQ(rel::Sales(s), 2 * kEach);
  EXPECT_EQ(s.SalesByPayment[0], 500 * 2 * kEach);
}

TEST(ConcurrencyRegistry, InitAndDoneOfDifferentNumbersSideBySide) {
  rel::TScratch scratch;
  rel::TShortLink link;
  // No register behind the port: start-up fails fast, the instance exists
  // all the same and must be released.
  const std::string params = ParamsXml(scratch.Path("no-such-port"), scratch.Path("logs"), 1);
  constexpr int kThreads = 6, kRounds = 15;
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int32_t number = 200 + t;
      for (int r = 0; r < kRounds; ++r) {
        XeloInitXML(number, params.c_str(), nullptr, nullptr, nullptr);
        // Number in use: refused, the instance stays.
        if (XeloInitXML(number, params.c_str(), nullptr, nullptr, nullptr) != 5) ++wrong;
        uint64_t options = 0;
        unsigned char name[64] = {}, version[64] = {}, message[64] = {};
        XeloGetOptions(number, &options, name, 63, version, 63, message, 63);
        XeloLogicError e{};
        XeloGetLastLogicError(number, &e);
        if (e.Size != 520) ++wrong;
        XeloDone(number);
        XeloStatus st = NewStatus();
        if (XeloGetStatus(number, &st, 0) != 5) ++wrong;
      }
    });
  }
  // Meanwhile another host thread asks for numbers nobody created (lookups
  // while the registry grows and empties).
  std::thread poller([&] {
    while (!stop) {
      for (int32_t n = 300; n < 300 + kThreads; ++n) {
        XeloStatus st = NewStatus();
        if (XeloGetStatus(n, &st, 0) != 5) ++wrong;
        XeloStarted(n);
      }
      (void)XeloMaxProtocolSupported();
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  poller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// XeloDone of an instance while another host thread is inside a receipt on
// it: the receipt finishes on a live instance, and XeloDone returns once it
// has, so nothing runs on a destroyed instance and the receipt is not cut off.
TEST(ConcurrencyRegistry, DoneWaitsForACallInsideTheInstance) {
  rel::TScratch scratch;
  rel::TShortLink link;
  auto reg = rel::StartRegister();
  // A slow line keeps the receipt going long enough to be overtaken.
  reg->SetLineBaud(9600);
  const std::string params = ParamsXml(reg->DevicePath(), scratch.Path("logs"));
  ASSERT_EQ(XeloInitXML(11, params.c_str(), nullptr, nullptr, nullptr), 0);

  std::atomic<int> receiptCode{-1};
  std::atomic<int64_t> receiptEnd{0};
  std::thread cashier([&] {
    XeloStatus st = NewStatus();
    receiptCode = XeloFiscalDocument(11, SaleXml(300, 12).c_str(), &st, nullptr);
    receiptEnd = rel::NowMs();
  });
  const int64_t deadline = rel::NowMs() + 20000;
  while (reg->State().Doc.Type == 0 && receiptEnd == 0 && rel::NowMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(receiptEnd.load(), 0) << "the receipt ended before XeloDone could overtake it";
  XeloDone(11);
  const int64_t doneAt = rel::NowMs();
  cashier.join();

  EXPECT_EQ(receiptCode.load(), 0);
  EXPECT_GT(receiptEnd.load(), 0);
  EXPECT_LE(receiptEnd.load(), doneAt);
  const sim::TRegisterState s = reg->State();
  EXPECT_EQ(rel::Sales(s), 1);
  EXPECT_EQ(s.Doc.Type, 0);
  XeloStatus st = NewStatus();
  EXPECT_EQ(XeloGetStatus(11, &st, 0), 5);
}

TEST(ConcurrencyLog, ManyThreadsWriteWholeLinesToOneLog) {
  rel::TScratch scratch;
  constexpr int kThreads = 8, kLines = 1500;
  {
    TLog log(-1, scratch.Dir().string(), 3, 64 * 1024 * 1024, llSerial);
    log.EndInitBlock();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          log.Logf(llDetail, "thread %d line %d payload %s", t, i, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
          if (i % 500 == 0) (void)log.Enabled(llTalk);
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(log.Sync());
  }
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.Dir())) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  // Every line arrived once and whole.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  std::istringstream lines(all);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const size_t p = line.find("thread ");
    if (p == std::string::npos) continue;
    int t = -1, i = -1;
    char payload[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + p, "thread %d line %d payload %63s", &t, &i, payload), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
    EXPECT_STREQ(payload, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") << line;
    auto&& seenLine = seen[static_cast<size_t>(t)][static_cast<size_t>(i)];
    EXPECT_FALSE(seenLine) << line;
    seenLine = true;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
