// A register (or a line) that sends nonsense: answers that never end,
// thousands of fields, bytes outside the code page, every single-byte
// corruption of a valid answer. Through an in-memory port, so no time-out
// really waits. The link must end every exchange with a clear code and never
// take a damaged answer for a good one.
#include <set>

#include "common/uLog.h"
#include "fuzz/FuzzPorts.h"
#include "reliability/RelSupport.h"

namespace {

using xfuzz::AnswerFrame;
using xfuzz::TReplayPort;

constexpr uint8_t kFirstId = 0x21;  // the first request of a new link

class HostileRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<TLog>(-1, scratch_.Dir().string(), 1, 4 * 1024 * 1024, llError);
    log_->EndInitBlock();
  }
  // A link whose register sends `stream`, with every wait short.
  std::unique_ptr<TLowLvl> Link(const std::string& stream, int maxAnswer = 65536) {
    TLinkTimeouts t = ShortLinkTimeouts();
    t.MaxAnswerBytes = maxAnswer;
    return std::make_unique<TLowLvl>(std::make_unique<TReplayPort>(stream), *log_, TLowLvl::kDefaultPassword, t);
  }
  // GetStatusFlags through the link; the result's code (the answer in answer_).
  int32_t Status(TLowLvl& link) {
    TXeloresult r;
    answer_ = link.Execute(TRequest(TCommand::GetStatusFlags), r);
    return r.Code;
  }

  rel::TScratch scratch_;
  std::unique_ptr<TLog> log_;
  TAnswer answer_;
};

TEST_F(HostileRegisterTest, AnAnswerThatNeverEndsIsCutAtTheLongestAnswer) {
  // 4 MiB of data and no ETX: the link stops at its limit instead of
  // collecting the line's babble for ever.
  std::string endless = "\x02" + std::string(1, char(kFirstId)) + "0000";
  endless += std::string(4 * 1024 * 1024, 'x');
  auto link = Link(endless, 4096);
  const int64_t start = rel::NowMs();
  const int32_t code = Status(*link);
  EXPECT_TRUE(code == xrLowBadAnswer || code == xrLowAnswerTimeout) << code;
  EXPECT_LT(answer_.Data().size(), 4096u + 16);
  EXPECT_LT(rel::NowMs() - start, 60000);
}

TEST_F(HostileRegisterTest, ThousandsOfFieldsAreReadByNumber) {
  std::string data;
  for (int i = 1; i <= 5000; ++i) data += std::to_string(i) + "\x1C";
  auto link = Link(AnswerFrame(kFirstId, "00", 0, data));
  ASSERT_EQ(Status(*link), 0);
  TXeloresult r;
  int64_t v = 0;
  EXPECT_TRUE(answer_.GetInt(4999, v, r));
  EXPECT_EQ(v, 4999);
  EXPECT_EQ(answer_.GetField(5001), "");
  EXPECT_FALSE(answer_.GetInt(6000, v, r));
  EXPECT_NE(r.Code, 0);
}

TEST_F(HostileRegisterTest, BytesOutsideTheCodePageAreCarriedNotTrusted) {
  // Every byte value except the frame's own control characters, as data and
  // as the extended error text of a device error.
  std::string raw;
  for (int b = 0; b < 256; ++b)
    if (b != 0x02 && b != 0x03 && b != 0x1C) raw += char(b);
  auto link = Link(AnswerFrame(kFirstId, "00", 0, raw + "\x1C"));
  ASSERT_EQ(Status(*link), 0);
  EXPECT_EQ(answer_.GetField(1), raw);
  TXeloresult r;
  int64_t v = 0;
  TDate d;
  EXPECT_FALSE(answer_.GetInt(1, v, r));
  EXPECT_FALSE(answer_.GetAmount(1, v, r));
  EXPECT_FALSE(answer_.GetDate(1, d, r));

  const std::string stream = AnswerFrame(kFirstId, "00", 0x01, "") +
                             AnswerFrame(kFirstId, "06", 0,
                                         "1\x1C"
                                         "77\x1C" +
                                             raw + "\x1C") +
                             AnswerFrame(kFirstId, "06", 0, "2\x1C\xFF\xFF\x1C");
  auto failing = Link(stream);
  TXeloresult failure;
  EXPECT_FALSE(failing->Execute(TRequest(TCommand::GetStatusFlags), failure));
  EXPECT_EQ(failure.Code, xrLogicError);
  EXPECT_FALSE(failure.FullText().empty());
}

TEST_F(HostileRegisterTest, NoSingleByteCorruptionPassesForAGoodAnswer) {
  const std::string data =
      "0\x1C"
      "4\x1C"
      "0\x1C";
  const std::string good = AnswerFrame(kFirstId, "00", 0, data);
  std::set<int32_t> codes;
  int recovered = 0;
  for (size_t pos = 0; pos < good.size(); ++pos) {
    for (int v = 0; v < 256; ++v) {
      if (static_cast<uint8_t>(good[pos]) == v) continue;
      std::string bad = good;
      bad[pos] = static_cast<char>(v);
      // The damaged answer alone, then followed by the register's repeat of
      // the good one.
      for (bool repeat : {false, true}) {
        auto link = Link(repeat ? bad + good : bad);
        TXeloresult r;
        const TAnswer answer = link->Execute(TRequest(TCommand::GetStatusFlags), r);
        const bool ok = answer.Ok();
        codes.insert(r.Code);
        if (ok) {
          // Only the good answer may ever be taken.
          ASSERT_TRUE(repeat) << "pos " << pos << " value " << v;
          ASSERT_EQ(answer.Data(), data) << "pos " << pos << " value " << v;
          ++recovered;
        } else {
          ASSERT_TRUE(r.Code == xrLowBadAnswer || r.Code == xrLowAnswerTimeout || r.Code == xrLogicError)
              << "pos " << pos << " value " << v << ": " << r.FullText();
        }
      }
    }
  }
  // The good repeat is found after most damages.
  EXPECT_GT(recovered, static_cast<int>(good.size()) * 128);
}

}  // namespace
