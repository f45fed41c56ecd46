// Every fault hook does what it says, and the register stays consistent.
#include <atomic>
#include <chrono>
#include <thread>

#include "SimFixture.h"
#include "sim/simControl.h"
#include "support/Files.h"

namespace simtest {
namespace {

// Sends raw frames to a running simulator with faults armed, then compares what the client reads
// with the register's State and the journal. SetUp begins work, opens a shift (0x23) and a
// document (0x30), so a test can sell Item() at once and count executed sales with Items(). A test
// that changes Config must call Boot again, which replaces Sim and Client and loses that shift and
// document. A retry has to reuse the same frame, because a new packet id makes a new request. The
// last test needs no simulator: it checks how ParseFault reads fault descriptions.
class SimFault : public SimTest {
 protected:
  void SetUp() override {
    Config.Register.WorkBegun = true;
    Boot();
    ASSERT_EQ(Client->Call(0x23, {"C"}).Error, 0);
    ASSERT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0);
  }
  // Name X, quantity 1, price 10, which is why a payment of "10" covers one item in the tests that
  // close the receipt.
  std::vector<std::string> Item() const { return {"X", "", "1", "10", "1", "1", "1"}; }
  size_t Items() const { return Sim->State().Doc.Items.size(); }
};

TEST_F(SimFault, DroppedAnswerIsGivenToTheRetryWithoutRepeatingTheItem) {
  Sim->InjectFault(sim::TFault::Drop(0x42));
  // Built once and written twice: the retry must carry the same id and bytes to count as a
  // repetition.
  std::string frame = Client->Frame(0x40, 0x42, Item());
  Client->Write(frame);
  EXPECT_FALSE(Client->ReadAnswer(300).Received);
  EXPECT_EQ(Items(), 1u);  // it was executed
  Client->Write(frame);    // the host retries the same bytes
  TAnswer a = Client->ReadAnswer();
  ASSERT_TRUE(a.Received);
  EXPECT_EQ(a.Error, 0);
  EXPECT_EQ(a.Id, 0x40);
  EXPECT_EQ(Items(), 1u);  // not added twice
  // Requests keeps to one command, so SetUp's calls are left out: j[0] is the first sending and
  // j[1] the retry.
  auto j = Sim->Requests(0x42);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].Fault, "drop");
  EXPECT_TRUE(j[0].RawAnswer.empty());
  EXPECT_TRUE(j[0].Executed);
  EXPECT_TRUE(j[1].Repeated);
  EXPECT_FALSE(j[1].Executed);
  EXPECT_EQ(j[1].RawAnswer, a.Raw);
  EXPECT_EQ(Sim->PendingFaults(), 0u);
}

TEST_F(SimFault, SameBytesWithANewIdAreANewRequest) {
  // Each Call takes a new packet id, so equal fields alone do not make the second sale a
  // repetition.
  Client->Call(0x42, Item());
  Client->Call(0x42, Item());
  EXPECT_EQ(Items(), 2u);
}

TEST_F(SimFault, CorruptChecksumThenTheRetryGetsAGoodAnswer) {
  Sim->InjectFault(sim::TFault::BadChecksum());
  std::string frame = Client->Frame(0x41, 0x42, Item());
  Client->Write(frame);
  TAnswer bad = Client->ReadAnswer();
  ASSERT_TRUE(bad.Received);
  EXPECT_FALSE(bad.ChecksumOk);
  Client->Write(frame);
  TAnswer good = Client->ReadAnswer();
  EXPECT_TRUE(good.ChecksumOk);
  EXPECT_EQ(good.Error, 0);
  // Still one item: the request was carried out the first time, and only its answer was spoiled.
  EXPECT_EQ(Items(), 1u);
}

TEST_F(SimFault, WrongPacketIdFollowedByTheRightAnswer) {
  // Without a second argument the wrong answer is followed by the right one, so one request gives
  // two answers: id 0x4F, one below the id sent, then 0x50.
  Sim->InjectFault(sim::TFault::WrongId(0x00));
  Client->Write(Client->Frame(0x50, 0x00, {}));
  TAnswer stale = Client->ReadAnswer();
  TAnswer right = Client->ReadAnswer();
  ASSERT_TRUE(stale.Received && right.Received);
  EXPECT_TRUE(stale.ChecksumOk);
  EXPECT_EQ(stale.Id, 0x4F);
  EXPECT_EQ(right.Id, 0x50);
  // With false the right answer is held back, so the second read below must time out.
  Sim->InjectFault(sim::TFault::WrongId(0x00, false));
  Client->Write(Client->Frame(0x20, 0x00, {}));
  EXPECT_EQ(Client->ReadAnswer().Id, 0xF0);  // the id before 0x20 wraps to 0xF0
  EXPECT_FALSE(Client->ReadAnswer(300).Received);
}

TEST_F(SimFault, StrayBytesBeforeTheAnswer) {
  // The escape \x06 ends at the z, which is no hex digit, so the string holds exactly four bytes.
  Sim->InjectFault(sim::TFault::Stray(std::string("\xFF\x06zz", 4)));
  TAnswer a = Client->Call(0x00);
  EXPECT_EQ(a.Stray, std::string("\xFF\x06zz", 4));
  EXPECT_TRUE(a.ChecksumOk);
}

TEST_F(SimFault, BusyRegisterAcknowledgesEnqThenAnswers) {
  // The 150 ms and 100 ms reads below both end well within the 600 ms hold, so what they see is
  // the busy register and not its late answer.
  Sim->InjectFault(sim::TFault::BusyFor(600, 0x42));
  Client->Write(Client->Frame(0x42, 0x42, Item()));
  // Silence until asked: the acknowledgement read below is therefore the reply to the ENQ (0x05)
  // and not something sent unprompted.
  EXPECT_EQ(Client->ReadFor(150), "");
  Client->Write("\x05");
  EXPECT_EQ(Client->ReadFor(100), "\x06");
  TAnswer a = Client->ReadAnswer(3000);
  ASSERT_TRUE(a.Received);
  EXPECT_EQ(a.Error, 0);
  EXPECT_GE(Sim->Stats().Ack, 1);
}

TEST_F(SimFault, DeviceErrorRefusesWithoutExecutingAndFeedsTheDetailsQuery) {
  Sim->InjectFault(sim::TFault::Refuse(0x42, 0x01, 9));
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0x01);
  EXPECT_EQ(Items(), 0u);
  // The details query gives back, in its field 2, the extended code of the refusal above.
  EXPECT_EQ(Client->Call(0x06, {"1"}).Int(2), 9);
  Sim->InjectFault(sim::TFault::Refuse(0x42, 0x08));
  EXPECT_EQ(Client->Call(0x00).Error, 0);  // other commands are not touched
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0x08);
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0);
  // Of the three 0x42 calls only the last was carried out; the two refused ones added nothing.
  EXPECT_EQ(Items(), 1u);
  auto j = Sim->Requests(0x42);
  EXPECT_EQ(j[0].Extended, 9);
  EXPECT_FALSE(j[0].Executed);
}

TEST_F(SimFault, FaultAppliesAsManyTimesAsArmed) {
  sim::TFault f = sim::TFault::Refuse(0x00, 0x09);
  // The third call finds the fault spent and succeeds.
  f.Times = 2;
  Sim->InjectFault(f);
  EXPECT_EQ(Client->Call(0x00).Error, 0x09);
  EXPECT_EQ(Client->Call(0x00).Error, 0x09);
  EXPECT_EQ(Client->Call(0x00).Error, 0);
}

TEST_F(SimFault, SkipAimsTheFaultAtALaterRequestOfAnyCommand) {
  sim::TFault f = sim::TFault::Refuse(-1, 0x09);
  // With no command named every request counts: the first two pass, the third and fourth are
  // refused and the fifth passes. The sales among them are the second, fourth and fifth, so two
  // items are left.
  f.Skip = 2;
  f.Times = 2;
  Sim->InjectFault(f);
  EXPECT_EQ(Client->Call(0x00).Error, 0);
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0);
  EXPECT_EQ(Client->Call(0x00).Error, 0x09);  // the third request
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0x09);
  EXPECT_EQ(Client->Call(0x42, Item()).Error, 0);
  EXPECT_EQ(Items(), 2u);
  EXPECT_EQ(Sim->PendingFaults(), 0u);
}

TEST_F(SimFault, LostRequestIsNotExecutedAndItsRetryIs) {
  // Unlike a dropped answer, a lost request never reaches execution and leaves no answer to
  // repeat, so the retry is journalled as executed and not as repeated.
  Sim->InjectFault(sim::TFault::Lose(0x42));
  std::string frame = Client->Frame(0x40, 0x42, Item());
  Client->Write(frame);
  EXPECT_FALSE(Client->ReadAnswer(300).Received);
  EXPECT_EQ(Items(), 0u);
  Client->Write(frame);  // the same bytes again are a first arrival, not a repetition
  TAnswer a = Client->ReadAnswer();
  ASSERT_TRUE(a.Received);
  EXPECT_EQ(a.Error, 0);
  EXPECT_EQ(Items(), 1u);
  auto j = Sim->Requests(0x42);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].Fault, "lose");
  EXPECT_FALSE(j[0].Executed);
  EXPECT_TRUE(j[1].Executed);
  EXPECT_FALSE(j[1].Repeated);
}

TEST_F(SimFault, PowerLossAfterCloseKeepsTheReceiptInTheFn) {
  ASSERT_EQ(Client->Call(0x42, Item()).Error, 0);
  // Pays the item's full price of 10 so that the close below can succeed.
  ASSERT_EQ(Client->Call(0x47, {"0", "10"}).Error, 0);
  int doc = Sim->State().DocNumber;
  // By default the command is carried out before the power goes. The 200 ms and 100 ms reads that
  // follow fit within the 400 ms outage.
  Sim->InjectFault(sim::TFault::PowerOff(400, 0x31));
  Client->Write(Client->Frame(0x60, 0x31, {"0"}));
  EXPECT_FALSE(Client->ReadAnswer(200).Received);
  EXPECT_FALSE(Sim->PoweredOn());
  Client->Write("\x05");
  EXPECT_EQ(Client->ReadFor(100), "");  // a dead line
  // Waits at most 100 times 20 ms, about two seconds, so a register that stays off fails the
  // assertion below instead of hanging the test.
  for (int i = 0; i < 100 && !Sim->PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Sim->PoweredOn());
  auto s = Sim->State();
  EXPECT_EQ(s.DocNumber, doc + 1);  // the document was accepted before the power went
  EXPECT_EQ(s.Doc.Type, 0);
  EXPECT_FALSE(s.WorkBegun);  // after power-on work must begin again
  TAnswer flags = Client->Call(0x00);
  // Bit 1 set means that work has not begun; bit 4 means that a shift is open.
  EXPECT_EQ(flags.Int(2) & 1, 1);
  EXPECT_EQ(flags.Int(2) & 4, 4);  // the shift survives
  EXPECT_EQ(Client->Call(0x03, {"2"}).Int(10), doc + 1);
}

TEST_F(SimFault, PowerLossMidDocumentVoidsIt) {
  ASSERT_EQ(Client->Call(0x42, Item()).Error, 0);
  int doc = Sim->State().DocNumber;
  // With false the power goes before the payment is carried out. The document opened in SetUp is
  // then voided, so no payment is kept and the document number does not move.
  Sim->InjectFault(sim::TFault::PowerOff(100, 0x47, false));
  Client->Write(Client->Frame(0x61, 0x47, {"0", "10"}));
  EXPECT_FALSE(Client->ReadAnswer(300).Received);
  for (int i = 0; i < 100 && !Sim->PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto s = Sim->State();
  EXPECT_EQ(s.Doc.Type, 0);
  EXPECT_EQ(s.DocNumber, doc);
  EXPECT_TRUE(s.Doc.Payments.empty());
  EXPECT_NE(Sim->TapeText().find("СБОЙ ПИТАНИЯ"), std::string::npos);
  EXPECT_EQ(Client->Call(0x00).Int(3), 0);
}

TEST_F(SimFault, DroppedCloseIsCountedOnceAndVisibleInTheStatus) {
  ASSERT_EQ(Client->Call(0x42, Item()).Error, 0);
  ASSERT_EQ(Client->Call(0x47, {"0", "10"}).Error, 0);
  int doc = Sim->State().DocNumber;
  Sim->InjectFault(sim::TFault::Drop(0x31));
  std::string close = Client->Frame(0x62, 0x31, {"0"});
  Client->Write(close);
  EXPECT_FALSE(Client->ReadAnswer(300).Received);
  // The host asks for the status here instead of repeating the close. This is a new request, so
  // the answer shows the register as it is now, with the document closed.
  EXPECT_EQ(Client->Call(0x00).Int(3), 0);  // no document open any more
  EXPECT_EQ(Client->Call(0x03, {"2"}).Int(10), doc + 1);
  EXPECT_EQ(Sim->State().DocNumber, doc + 1);
}

// A USB register re-plugged after it carried out a request: the port and
// its link are gone for a while, then a new port is there with the register
// as it was (work begun, the answer to the last request kept for a repeat).
TEST_F(SimFault, VanishedPortComesBackAsANewLineWithTheRegisterUnchanged) {
  support::TTempDir dir("xelo-sim-vanish");
  Config.LinkPath = dir.File("tty");
  Config.Register.WorkBegun = true;
  Config.Register.ShiftOpen = true;
  // This second Boot starts a new simulator from Config. The shift opened in SetUp belonged to the
  // old one, which is why ShiftOpen is set above.
  Boot();
  // Opened through the link and not through DevicePath, since the link is what a host can follow
  // to the new port.
  auto onLink = std::make_unique<TClient>(Config.LinkPath);
  Sim->InjectFault(sim::TFault::Vanish(400, 0x00));
  // Kept so that the very same bytes can be sent again on the new line.
  const std::string request = onLink->Frame(0x21, 0x00, {});
  onLink->Write(request);
  EXPECT_FALSE(onLink->ReadAnswer(200).Received);
  EXPECT_FALSE(Sim->PortPresent());
  EXPECT_NE(access(Config.LinkPath.c_str(), F_OK), 0) << "the link is gone with the port";
  for (int i = 0; i < 100 && !Sim->PortPresent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Sim->PortPresent());
  EXPECT_TRUE(Sim->PoweredOn());
  char target[256] = {};
  // readlink adds no terminating zero. The zeroed buffer and the size less one make sure that the
  // string ends.
  ASSERT_GT(readlink(Config.LinkPath.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), Sim->DevicePath());
  // This client still holds the line that vanished; the new one has to open the link afresh.
  onLink.reset();
  TClient again(Config.LinkPath);
  again.Write(request);
  const auto answer = again.ReadAnswer(500);
  ASSERT_TRUE(answer.Received);
  EXPECT_EQ(answer.Int(2) & 1, 0) << "work still begun";
  ASSERT_EQ(Sim->Requests(0x00).size(), 2u);
  // The kept answer outlived the port: the same bytes count as a repetition even on another line.
  EXPECT_TRUE(Sim->Requests(0x00)[1].Repeated);
  EXPECT_EQ(Sim->Requests(0x00)[0].Fault, "vanish");
  // dir goes out of scope before TearDown runs, so the client and the simulator are stopped here,
  // while the directory of the link still exists.
  Client.reset();
  Sim->Stop();
}

TEST_F(SimFault, PowerLossWithHangUpMovesTheLinkToANewLine) {
  support::TTempDir dir("xelo-sim-hang");
  Config.LinkPath = dir.File("tty");
  Boot();
  TClient onLink(Config.LinkPath);
  std::string first = Sim->DevicePath();
  sim::TFault f = sim::TFault::PowerOff(300, 0x00);
  f.HangUp = true;
  Sim->InjectFault(f);
  onLink.Write(onLink.Frame(0x21, 0x00, {}));
  EXPECT_FALSE(onLink.ReadAnswer(200).Received);
  // Waits for both the power and a new device path, because the checks below need the two
  // together.
  for (int i = 0; i < 100 && (!Sim->PoweredOn() || Sim->DevicePath() == first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Sim->PoweredOn());
  EXPECT_NE(Sim->DevicePath(), first);
  char target[256] = {};
  ASSERT_GT(readlink(Config.LinkPath.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), Sim->DevicePath());
  TClient again(Config.LinkPath);
  // Here the register itself restarted, so the flag is set, while after a vanished port it stays
  // clear.
  EXPECT_EQ(again.Call(0x00).Int(2) & 1, 1);  // rebooted: work not begun
  Client.reset();
  Sim->Stop();
  EXPECT_NE(access(Config.LinkPath.c_str(), F_OK), 0);
}

TEST_F(SimFault, PacedOutputTakesLineTime) {
  // Set after SetUp, so only the call below is slowed down.
  Sim->SetLineBaud(1200);
  auto start = std::chrono::steady_clock::now();
  TAnswer a = Client->Call(0x02, {"1"});
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(a.Received && a.ChecksumOk);
  // The answer is 28 bytes: 27 byte times of 8.33 ms pass before the last one leaves.
  EXPECT_EQ(a.Raw.size(), 28u);
  // 27 times 8.33 ms is 225 ms; the bound of 200 leaves some room below that.
  EXPECT_GE(ms, 200);
}

TEST_F(SimFault, PacedBytesNeverArriveBeforeTheirTimeOnTheLine) {
  // At 57600 baud several bytes come in one hand-over, yet none before the
  // line could have carried it: byte k not sooner than k byte times after
  // the request went out.
  constexpr int64_t kBaud = 57600;
  Sim->SetLineBaud(int(kBaud));
  const std::string frame = Client->Frame(0x61, 0x02, {"1"});
  // Read before the write, so any delay in the test only lengthens the measured times and cannot
  // break a lower bound.
  const auto sent = std::chrono::steady_clock::now();
  Client->Write(frame);
  std::vector<std::chrono::steady_clock::time_point> at;
  const std::string answer = Client->ReadTimed(28, 500, at);
  ASSERT_EQ(answer.size(), 28u);
  // Ten bits go out for each byte. For the last one, k = 27, the bound is 27 * 10 * 1000000000 /
  // 57600 = 4687500 ns; the product needs 64 bits.
  for (size_t k = 0; k < at.size(); ++k)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(at[k] - sent).count(),
              int64_t(k) * 10 * 1000000000 / kBaud)
        << "byte " << k;
}

TEST_F(SimFault, PacedInputAnswersOnlyAfterTheRequestsLineTime) {
  // At 1200 baud a request of n bytes takes n * 8.33 ms to come in; the
  // answer's first byte cannot come back sooner.
  constexpr int64_t kBaud = 1200;
  Sim->SetLineBaud(int(kBaud));
  // Input pacing has its own switch; setting the baud rate is enough only for the output.
  Sim->SetPaceInput(true);
  const std::string frame = Client->Frame(0x62, 0x02, {"1"});
  const auto sent = std::chrono::steady_clock::now();
  Client->Write(frame);
  std::vector<std::chrono::steady_clock::time_point> at;
  const std::string answer = Client->ReadTimed(28, 2000, at);
  ASSERT_EQ(answer.size(), 28u);
  // Only the first byte is checked, as the whole request must be in before it. A request of 12
  // bytes, say, would take 100 ms.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(at[0] - sent).count(),
            int64_t(frame.size()) * 10 * 1000000000 / kBaud);
}

TEST_F(SimFault, JournalRecordsRequestAndAnswer) {
  std::string frame = Client->Frame(0x70, 0x02, {"21"});
  Client->Write(frame);
  TAnswer a = Client->ReadAnswer();
  auto j = Sim->Journal();
  ASSERT_FALSE(j.empty());
  const auto& e = j.back();
  EXPECT_EQ(e.PacketId, 0x70);
  EXPECT_EQ(e.Command, 0x02);
  EXPECT_EQ(e.Field(1), "21");
  EXPECT_EQ(e.AnswerField(2), "4");
  EXPECT_EQ(e.RawRequest, frame);
  EXPECT_EQ(e.RawAnswer, a.Raw);
  // The counts come from j and not from a fixed number, since SetUp's calls went through the same
  // simulator. One request more never comes, so the second wait runs out after its 10 ms.
  EXPECT_TRUE(Sim->WaitForRequests(j.size(), 10));
  EXPECT_FALSE(Sim->WaitForRequests(j.size() + 1, 10));
}

TEST_F(SimFault, StateCanBeReadWhileTheRegisterWorks) {
  std::atomic<bool> done{false};
  // The values read are thrown away: the point is to take copies from a second thread while the
  // sales below change the same data.
  std::thread reader([&] {
    while (!done) {
      (void)Sim->State();
      (void)Sim->Journal();
      (void)Sim->TapeText();
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Client->Call(0x42, Item()).Error, 0);
  // Must come before join, as the reader leaves its loop only when it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(Items(), 20u);
}

TEST_F(SimFault, JournalAndTapeKeepTheNewestWithinTheirLimits) {
  Config.JournalLimit = 3;
  Config.TapeLimit = 2;
  Boot();
  // Four requests against a limit of three: the oldest, with field "1", is pushed out and "2",
  // "21" and "70" remain.
  for (int sub : {1, 2, 21, 70}) Client->Call(0x02, {std::to_string(sub)});
  auto j = Sim->Journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.front().Field(1), "2");
  EXPECT_EQ(j.back().Field(1), "70");
  ASSERT_EQ(Client->Call(0x23, {"C"}).Error, 0);
  auto tape = Sim->Tape();
  ASSERT_EQ(tape.size(), 2u);
  EXPECT_EQ(tape.back(), "----------------------------------------");
}

TEST(SimControl, FaultDescriptions) {
  // Kind and Command are compared only where Ok is true; in the refused rows they are mere
  // fillers.
  struct TCase {
    const char* Text;
    bool Ok;
    sim::TFaultKind Kind;
    int Command;
  } cases[] = {
      {"drop", true, sim::TFaultKind::DropAnswer, -1},
      {"drop 31", true, sim::TFaultKind::DropAnswer, 0x31},
      {"checksum 0x42", true, sim::TFaultKind::CorruptChecksum, 0x42},
      {"wrong-id 00 only", true, sim::TFaultKind::WrongPacketId, 0},
      {"stray FF06", true, sim::TFaultKind::StrayBytes, -1},
      {"busy 2000 31", true, sim::TFaultKind::Busy, 0x31},
      {"error 42 01 9", true, sim::TFaultKind::DeviceError, 0x42},
      {"power 500 31 before", true, sim::TFaultKind::PowerLoss, 0x31},
      {"power 500 hangup", true, sim::TFaultKind::PowerLoss, -1},
      {"vanish 1500 31", true, sim::TFaultKind::PortVanish, 0x31},
      {"lose 42", true, sim::TFaultKind::LoseRequest, 0x42},
      {"vanish", false, sim::TFaultKind::PortVanish, -1},
      {"stray F", false, sim::TFaultKind::StrayBytes, -1},
      {"error 42", false, sim::TFaultKind::DeviceError, -1},
      {"drop zz", false, sim::TFaultKind::DropAnswer, -1},
      {"explode", false, sim::TFaultKind::DropAnswer, -1},
  };
  // Command codes are read as hex with or without 0x, so "31" gives 0x31, while durations are
  // decimal, so "500" gives 500 ms. A description without a command gives -1.
  for (const auto& c : cases) {
    sim::TFault f;
    std::string error;
    ASSERT_EQ(sim::ParseFault(c.Text, f, error), c.Ok) << c.Text;
    // A refused description must also say why.
    if (!c.Ok) {
      EXPECT_FALSE(error.empty()) << c.Text;
      continue;
    }
    EXPECT_EQ(f.Kind, c.Kind) << c.Text;
    EXPECT_EQ(f.Command, c.Command) << c.Text;
  }
  sim::TFault f;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("error 42 01 9", f, error));
  EXPECT_EQ(f.Error, 0x01);
  EXPECT_EQ(f.Extended, 9);
  ASSERT_TRUE(sim::ParseFault("power 500 31 before", f, error));
  EXPECT_EQ(f.DurationMs, 500);
  EXPECT_FALSE(f.ExecuteFirst);
  EXPECT_FALSE(f.HangUp);
  ASSERT_TRUE(sim::ParseFault("power 500 31 hangup before", f, error));
  EXPECT_TRUE(f.HangUp);
  EXPECT_FALSE(f.ExecuteFirst);
}

}  // namespace
}  // namespace simtest
