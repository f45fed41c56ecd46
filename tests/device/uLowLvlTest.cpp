// The packet link against a scripted register on a pseudo-terminal.
#include "device/uLowLvl.h"

#include <gtest/gtest.h>

#include "LinkTestSupport.h"

using namespace linktest;

namespace {

// Each test gets its own rig: a pseudo-terminal, a scripted peer on its master side, and a link on
// its slave side that writes to a captured log. Without a terminal the test stops in SetUp.
class LinkTest : public ::testing::Test, public TRig {
 protected:
  void SetUp() override { ASSERT_FALSE(pty.SlavePath().empty()); }
};

// Answers every request frame with `answer(frame)` until the line is quiet.
std::function<void(TPeer&)> AnswerEach(std::function<std::string(const std::string&)> answer, int quietMs = 600) {
  // The answer function and the time are captured by value, because the returned function runs
  // after this call has ended.
  return [answer, quietMs](TPeer& p) {
    for (;;) {
      const std::string u = p.ReadRequest(quietMs);
      if (u.empty()) return;
      // Only frames are answered. A probe is read and dropped, and quietMs without any request
      // ends the peer.
      if (u[0] == kSTX) p.Write(answer(u));
    }
  };
}

// A good answer repeats the id and code of its request and carries error 00; data must include its
// own separators.
std::string Ok(const std::string& req, std::string_view data = "") {
  return Answer(RequestId(req), RequestCode(req), "00", data);
}

TEST_F(LinkTest, RequestWithoutFieldsIsFramedAndAnswered) {
  TLowLvl& l = Link(3, TLinkTimeouts());  // the real time-outs: nothing waits on the happy path
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r, std::string("7") + kFS); }));
  TXeloresult r;
  const TAnswer answer = l.Execute(l.Request(TCommand::GetStatusFlags), r);
  ASSERT_TRUE(answer) << r.FullText();
  EXPECT_EQ(answer.GetField(1), "7");
  const std::string log = LogText();
  ASSERT_EQ(peer.Frames().size(), 1u);
  // STX, password, id, code, ETX, checksum over password..ETX.
  const std::string covered = std::string("KMVD") + '\x21' + "00" + kETX;
  // The checksum follows ETX and covers neither STX nor itself.
  const std::string frame = std::string(1, kSTX) + covered + Xor2(covered);
  EXPECT_EQ(peer.Frames()[0], frame);
  // The covered bytes are XORed: KMVD gives 14, id 21 makes it 35, the two zeros of the code
  // cancel out, and ETX 03 gives 36, sent as two hex digits.
  EXPECT_EQ(Xor2(covered), "36");
  EXPECT_NE(log.find("Send [00(GetStatusFlags)]  => " + HexDump(frame)), std::string::npos) << log;
  EXPECT_NE(log.find("Recv RES[0x00(ОК)] 7<FS> => "), std::string::npos) << log;
}

TEST_F(LinkTest, RequestWithFieldsCarriesEveryFieldWithItsSeparator) {
  TLowLvl& l = Link(4);
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r); }));
  TXeloresult r;
  ASSERT_TRUE(
      l.Execute(l.Request(TCommand::GetKKTinfo).AddDeviceInfoRequest(16).AddStr("Яблоко", "Товар").AddStr("", "Пусто"),
                r))
      << r.FullText();
  const std::string log = LogText();
  ASSERT_EQ(peer.Frames().size(), 1u);
  const std::string f = peer.Frames()[0];
  // Position 16 becomes number 21, and the text goes out in code page 866. The empty field still
  // sends its separator; without it, later fields would move up by one.
  const std::string fields = std::string("21") + kFS + "\x9F\xA1\xAB\xAE\xAA\xAE" + kFS + kFS;
  EXPECT_EQ(RequestCode(f), "02");
  EXPECT_EQ(RequestFields(f), fields);
  // The fields lie between the code and ETX, so the checksum covers them and their separators.
  const std::string covered = std::string("KMVD") + '\x21' + "02" + fields + kETX;
  EXPECT_EQ(f.substr(f.size() - 2), Xor2(covered));
  // Long layout: Russian description, one field per line with its caption.
  EXPECT_NE(log.find("Send CMD[0x02(Запрос сведений о ККТ)]\r\n  Case[21(Вернуть модель устройства)](Номер запроса)"
                     "\r\n  Str[Яблоко](Товар)\r\n  Str[](Пусто)\r\n => 02 4B 4D 56 44 21 30 32 32 31 1C"),
            std::string::npos)
      << log;
}

TEST_F(LinkTest, PacketIdsStartAt21AndWrapFromF0To20) {
  TLowLvl& l = Link();
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r); }));
  TXeloresult r;
  // Ids 21 to F0 take 208 commands; two more are needed to see 20 and then 21 again, 210 in all.
  for (int i = 0; i < 0xF0 - 0x20 + 2; ++i) ASSERT_TRUE(l.Execute(l.Request(TCommand::Beep), r)) << i;
  LogText();
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 0xF0u - 0x20u + 2u);
  EXPECT_EQ(RequestId(frames[0]), 0x21);
  // Index 207 is the 208th frame: 0x21 + 207 = 0xF0, the last id before the wrap.
  EXPECT_EQ(RequestId(frames[frames.size() - 3]), 0xF0);
  EXPECT_EQ(RequestId(frames[frames.size() - 2]), 0x20);
  EXPECT_EQ(RequestId(frames.back()), 0x21);
}

TEST_F(LinkTest, StrayBytesBeforeStxAreSkippedAndLogged) {
  TLowLvl& l = Link();
  // Two bytes of noise stand before the STX of each answer; neither is a control byte of the
  // frame.
  peer.Start(AnswerEach([](const std::string& r) { return std::string("\xFF\x10") + Ok(r, std::string("A") + kFS); }));
  TXeloresult r;
  const TAnswer answer = l.Execute(l.Request(TCommand::GetStatusFlags), r);
  ASSERT_TRUE(answer) << r.FullText();
  EXPECT_EQ(answer.GetField(1), "A");
  // The noise is kept in the raw answer, though the parsed fields do not see it.
  EXPECT_EQ(l.RawAnswer().substr(0, 3), "\xFF\x10\x02");
  const std::string log = LogText();
  EXPECT_NE(log.find("Recv RES[0x00(ОК)] A<FS> => FF1002"), std::string::npos) << log;
}

// ETX in the header (positions 1..5) is a packet error, not the end: the
// frame is read to its real end, and the next answer is awaited unsent.
TEST_F(LinkTest, EtxInsideTheHeaderIsNotTheEnd) {
  for (int pos = 1; pos <= 5; ++pos) {
    SCOPED_TRACE(pos);
    // A new rig for each position, so every round starts with id 21 and an empty line.
    TRig rig;
    TLowLvl& l = rig.Link();
    TPeer& peer2 = rig.peer;
    peer2.Start([pos](TPeer& p) {
      const std::string req = p.ReadFrame();
      std::string body;
      body += static_cast<char>(RequestId(req));
      body += RequestCode(req) + "00" + "X" + kFS + kETX;
      // The body starts after STX, so position 1 is the id, 2 and 3 are the code, 4 and 5 the
      // error. The checksum is computed after the change and fits, which leaves the header as the
      // only fault.
      body[static_cast<size_t>(pos - 1)] = kETX;
      p.Write(std::string(1, kSTX) + body + Xor2(body));
      p.Write(Ok(req, std::string("Y") + kFS));
      // The peer goes on reading for a while, so a request sent again by mistake would be counted
      // in Frames().
      p.Drain(400);
    });
    TXeloresult r;
    const TAnswer answer = l.Execute(l.Request(TCommand::GetStatusFlags), r);
    ASSERT_TRUE(answer) << r.FullText();
    EXPECT_EQ(answer.GetField(1), "Y");
    const std::string log = rig.LogText();
    EXPECT_EQ(peer2.Frames().size(), 1u);
    EXPECT_NE(log.find("Packet Error: "), std::string::npos);
    EXPECT_EQ(log.find("CRC error"), std::string::npos) << log;
  }
}

TEST_F(LinkTest, LowerCaseChecksumIsRejectedAndTheRequestSentAgain) {
  TLowLvl& l = Link();
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    // Data chosen so that the checksum has a letter in it.
    std::string data, body;
    // Tries letters until the upper-case and lower-case checksums differ. With digits only both
    // would be equal, and the answer would be accepted the first time.
    for (char c = 'A'; body.empty() || Xor2(body) == Xor2(body, true); ++c) {
      data = std::string(1, c) + kFS;
      body = std::string(1, static_cast<char>(RequestId(req))) + RequestCode(req) + "00" + data + kETX;
    }
    p.Write(std::string(1, kSTX) + body + Xor2(body, true));
    // The link has to send again here: the second frame is awaited before the good answer is
    // written.
    const std::string again = p.ReadFrame();
    p.Write(Ok(again, data));
    p.Drain(400);
  });
  TXeloresult r;
  ASSERT_TRUE(l.Execute(l.Request(TCommand::GetStatusFlags), r)) << r.FullText();
  const std::string log = LogText();
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frames[1]);  // same request, same id
  EXPECT_NE(log.find("LowBadAnswer - CRC error"), std::string::npos) << log;
  EXPECT_NE(log.find("Trying #2"), std::string::npos);
}

TEST_F(LinkTest, LowerCaseErrorDigitsAreAccepted) {
  TLowLvl& l = Link();
  // Only the error digits are in lower case; the checksum stays in upper case, which the link
  // insists on.
  peer.Start(AnswerEach([](const std::string& r) { return Answer(RequestId(r), RequestCode(r), "0a", ""); }));
  TXeloresult r;
  const TAnswer answer = l.Execute(l.Request(TCommand::OpenShift), r);
  EXPECT_FALSE(answer);
  EXPECT_EQ(r.Code, xrLogicError);
  EXPECT_EQ(answer.ErrorCode(), 0x0A);
  // Only the start of the message is compared, since the table text goes on after it.
  EXPECT_EQ(r.Message.rfind("ошибка ККТ 0x0a(Текущая смена больше 24 часов.", 0), 0u) << r.Message;
  LogText();
  // An error reported by the device is a valid answer, so the request must not be repeated: it
  // could run twice.
  EXPECT_EQ(peer.Frames().size(), 1u);
}

TEST_F(LinkTest, AnswerWithAnotherIdIsReadAndTheNextOneAwaitedWithoutResending) {
  TLowLvl& l = Link();
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    // One id lower is what a late answer to the command before would carry.
    p.Write(Answer(static_cast<uint8_t>(RequestId(req) - 1), RequestCode(req), "00", std::string("old") + kFS));
    // The pause lets the link finish with the old answer before the new one is on the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.Write(Ok(req, std::string("new") + kFS));
    p.Drain(400);
  });
  TXeloresult r;
  const TAnswer answer = l.Execute(l.Request(TCommand::GetStatusFlags), r);
  ASSERT_TRUE(answer) << r.FullText();
  EXPECT_EQ(answer.GetField(1), "new");
  const std::string log = LogText();
  // One frame proves that the command was not sent twice on account of the stale answer.
  EXPECT_EQ(peer.Frames().size(), 1u);
  EXPECT_NE(log.find("Packet Error: Sended packet ID = 0x21, but in receiving packet it 0x20"), std::string::npos)
      << log;
  EXPECT_NE(log.find("LowBadAnswer - Packet Error: Sended packet ID"), std::string::npos);
}

TEST_F(LinkTest, CrcErrorIsRetriedWithTheSameRequest) {
  TLowLvl& l = Link();
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    std::string bad = Ok(req);
    // Picks a digit that surely differs: 0 becomes 1 and anything else becomes 0, so the checksum
    // is wrong whatever it was.
    bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
    p.Write(bad);
    p.Write(Ok(p.ReadFrame()));
    p.Drain(400);
  });
  TXeloresult r;
  ASSERT_TRUE(l.Execute(l.Request(TCommand::Beep), r)) << r.FullText();
  LogText();
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 2u);
  // The repeat keeps id 21; a new one would make the register see a second command.
  EXPECT_EQ(RequestId(frames[1]), 0x21);
  EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(LinkTest, SilentRegisterGivesNoAckForEnqAfterEveryAttempt) {
  TLowLvl& l = Link();
  // Reads everything and answers nothing, neither the request nor the probe.
  peer.Start([](TPeer& p) { p.Drain(800); });
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::GetStatusFlags), r));
  EXPECT_EQ(r.Code, xrLowAnswerTimeout);
  EXPECT_EQ(r.Message, "No ACK for ENQ");
  EXPECT_EQ(r.Context, "00(Запрос флагов статуса)");
  const std::string log = LogText();
  EXPECT_EQ(peer.Frames().size(), 5u);
  // Five attempts with three probes each make 15.
  EXPECT_EQ(peer.Enqs(), 15);
  EXPECT_NE(log.find("Trying #5"), std::string::npos);
  // Five is the whole allowance; a sixth attempt must not begin.
  EXPECT_EQ(log.find("Trying #6"), std::string::npos);
}

TEST_F(LinkTest, BusyRegisterPastTheBoundGivesAnswerReceivingTimeout) {
  TLinkTimeouts t = LinkTestTimeouts();
  // Bounds how long the register may keep saying that it is busy. It is short here, so that the
  // test does not wait long.
  t.BusyMs = 250;
  t.Attempts = 2;
  TLowLvl& l = Link(3, t);
  peer.Start([](TPeer& p) {
    for (;;) {
      const std::string u = p.ReadRequest(800);
      if (u.empty()) return;
      // Each probe is acknowledged, which tells the link that the register is alive, but the
      // answer never comes.
      if (u[0] == kENQ) p.Write(std::string(1, kACK));
    }
  });
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::PrintZreport), r));
  EXPECT_EQ(r.Code, xrLowAnswerTimeout);
  EXPECT_EQ(r.Message, "Answer receiving timeout");
  LogText();
  // One frame for each of the two attempts: the bound ends an attempt, not the whole command.
  EXPECT_EQ(peer.Frames().size(), 2u);
  // At least one probe per attempt; how many more fit into the bound depends on timing.
  EXPECT_GE(peer.Enqs(), 2);
}

TEST_F(LinkTest, BusyRegisterThatAnswersWithinTheBoundIsWaitedFor) {
  // Level 5 is needed to see the single control bytes ENQ and ACK in the log.
  TLowLvl& l = Link(5);
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    // The counter rises only when a probe is acknowledged, so the answer comes after exactly two
    // ACKs.
    for (int acks = 0; acks < 2;) {
      const std::string u = p.ReadRequest();
      if (u.empty()) return;
      if (u[0] == kENQ) {
        p.Write(std::string(1, kACK));
        ++acks;
      }
    }
    p.Write(Ok(req));
    p.Drain(400);
  });
  TXeloresult r;
  ASSERT_TRUE(l.Execute(l.Request(TCommand::PrintZreport), r)) << r.FullText();
  const std::string log = LogText();
  // An acknowledged register is waited for, not asked again; a long report would otherwise be
  // requested twice.
  EXPECT_EQ(peer.Frames().size(), 1u);
  EXPECT_NE(log.find("Send <ENQ> => 05"), std::string::npos) << log;
  EXPECT_NE(log.find("Recv <ACK> => 06"), std::string::npos);
}

TEST_F(LinkTest, DeviceErrorGivesLogicErrorWithTheTableText) {
  TLowLvl& l = Link();
  peer.Start(AnswerEach([](const std::string& r) { return Answer(RequestId(r), RequestCode(r), "08", ""); }));
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::PrintTEXT).AddStr("x", ""), r));
  EXPECT_EQ(r.Code, xrLogicError);
  EXPECT_EQ(r.Message, "ошибка ККТ 0x08(Конец бумаги)");
  EXPECT_EQ(r.Context, "40(Печать текста)");
  const std::string log = LogText();
  EXPECT_EQ(peer.Frames().size(), 1u);  // no detail queries for 0x08
  EXPECT_NE(log.find("LogicError - ошибка ККТ 0x08(Конец бумаги)"), std::string::npos) << log;
}

// One refused command: the error code, the text the register adds itself, and the message the
// caller should get.
struct TDetailCase {
  const char* Error;
  std::string RegisterText;  // field 3 of the extended answer (code page 866)
  const char* Expected;
};

// After errors 01 and 03 the link sends two more queries: the reason, then the FN locks. If the
// register gives no text of its own, the message shows the reason number with its table text, as
// for 9. If it gives one, that text is shown alone.
TEST_F(LinkTest, Errors01And03AskForDetailsWithTheSameId) {
  const TDetailCase cases[] = {
      {"01", "", "ошибка ККТ 0x01(Функция невыполнима при данном статусе), 9(Предыдущий документ не закрыт)"},
      {"03", "\x8D\xA5\xE2 \xA1\xE3\xAC\xA0\xA3\xA8",  // "Нет бумаги" in 866
       "ошибка ККТ 0x03(Некорректный формат или параметр команды), Нет бумаги"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    TRig rig;
    TLowLvl& l = rig.Link();
    TPeer& peer2 = rig.peer;
    const std::string text = c.RegisterText;
    const std::string error = c.Error;
    peer2.Start([&](TPeer& p) {
      const std::string req = p.ReadFrame();
      p.Write(Answer(RequestId(req), RequestCode(req), error, ""));
      const std::string q1 = p.ReadFrame();
      // Field 1 repeats the query's number, field 2 is the reason and field 3 the register's text.
      p.Write(Ok(q1, std::string("1") + kFS + "9" + kFS + text + kFS));
      const std::string q2 = p.ReadFrame();
      // 130 is 0x82, so bits 1 and 7 are set: the two locks expected in the log.
      p.Write(Ok(q2, std::string("2") + kFS + "130" + kFS));
      p.Drain(400);
    });
    TXeloresult r;
    EXPECT_FALSE(l.Execute(l.Request(TCommand::OpenDoc).AddInt(2, "Тип"), r));
    EXPECT_EQ(r.Code, xrLogicError);
    EXPECT_EQ(r.Message, c.Expected);
    const std::string log = rig.LogText();
    const auto frames = peer2.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // The detail queries keep the id of the refused command; they do not use up new ones.
    for (const auto& f : frames) EXPECT_EQ(RequestId(f), 0x21);
    EXPECT_EQ(RequestCode(frames[1]), "06");
    EXPECT_EQ(RequestFields(frames[1]), std::string("1") + kFS);
    EXPECT_EQ(RequestFields(frames[2]), std::string("2") + kFS);
    // The locks go to the log only; the message above does not mention them.
    EXPECT_NE(log.find("статус блокировок по ФН: 1(ФН не найден), 7(ФН заполнен)"), std::string::npos) << log;
  }
}

// A query refused with 0x01 or 0x03 while another request is being built
// asks for its details; the request built before is then sent as it was
// built, and the refused query's answer keeps its own error code.
TEST_F(LinkTest, DetailQueriesDoNotReplaceARequestBeingBuilt) {
  for (const char* error : {"01", "03"}) {
    SCOPED_TRACE(error);
    TRig rig;
    TLowLvl& l = rig.Link();
    const std::string code = error;
    rig.peer.Start([&](TPeer& p) {
      const std::string query = p.ReadFrame();
      p.Write(Answer(RequestId(query), RequestCode(query), code, ""));
      const std::string q1 = p.ReadFrame();
      p.Write(Ok(q1, std::string("1") + kFS + "9" + kFS));
      const std::string q2 = p.ReadFrame();
      p.Write(Ok(q2, std::string("2") + kFS + "0" + kFS));
      const std::string built = p.ReadFrame();
      p.Write(Ok(built));
      p.Drain(400);
    });
    // Built in full before the query runs, yet sent after it. A request owns its fields, so the
    // commands in between must not change them.
    TRequest correction = l.Request(TCommand::PrintCorrRec);
    correction.AddOperator("Иван", "Имя оператора").AddAmount(12000, "Сумма наличного платежа");
    TXeloresult r;
    const TAnswer refused = l.Execute(l.Request(TCommand::GetRecData).AddReceiptDataRequest(1), r);
    EXPECT_FALSE(refused);
    // The two detail queries were answered with 00, but the refused answer still has to report its
    // own error.
    EXPECT_EQ(refused.ErrorCode(), code == "01" ? 0x01 : 0x03);
    EXPECT_TRUE(l.Execute(correction, r)) << r.FullText();
    rig.LogText();
    const auto frames = rig.peer.Frames();
    // The query, its two detail queries and the correction, in this order.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(RequestCode(frames[1]), "06");
    EXPECT_EQ(RequestCode(frames[2]), "06");
    EXPECT_EQ(RequestCode(frames[3]), "58");
    // The name in code page 866, then 12000 hundredths as 120: just what was added before the
    // query.
    EXPECT_EQ(RequestFields(frames[3]), std::string("\x88\xA2\xA0\xAD") + kFS + "120" + kFS);
  }
}

TEST_F(LinkTest, FailedDetailQueryKeepsTheDeviceErrorMessage) {
  TLowLvl& l = Link();
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    p.Write(Answer(RequestId(req), RequestCode(req), "01", ""));
    const std::string q1 = p.ReadFrame();
    p.Write(Ok(q1, std::string("1") + kFS + "x" + kFS));  // not an integer
    p.Drain(400);
  });
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::CloseDoc), r));
  EXPECT_EQ(r.Code, xrLogicError);
  // The reason could not be read, so the message ends after the table text. The parse failure must
  // not replace the device's error.
  EXPECT_EQ(r.Message, "ошибка ККТ 0x01(Функция невыполнима при данном статусе)");
  EXPECT_EQ(r.Context, "31(Завершить документ)");
  LogText();
  EXPECT_EQ(peer.Frames().size(), 2u);  // the lock query is skipped
}

TEST_F(LinkTest, OverlongAnswerIsABadAnswer) {
  TLinkTimeouts t = LinkTestTimeouts();
  // Far below the 100 bytes of data sent next, so the limit is reached before the link can see
  // ETX.
  t.MaxAnswerBytes = 64;
  // One attempt, so the result below is that of the first answer.
  t.Attempts = 1;
  TLowLvl& l = Link(3, t);
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r, std::string(100, 'x')); }));
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::GetDataDump), r));
  EXPECT_EQ(r.Code, xrLowBadAnswer);
  EXPECT_EQ(r.Message, "Answer is longer than 64 bytes");
  LogText();
}

TEST_F(LinkTest, GapInsideTheAnswerIsATimeout) {
  TLinkTimeouts t = LinkTestTimeouts();
  t.Attempts = 1;
  TLowLvl& l = Link(3, t);
  peer.Start([](TPeer& p) {
    const std::string req = p.ReadFrame();
    // Four bytes are STX, the id and both digits of the code. Then the line falls silent in the
    // middle of the header.
    p.Write(Ok(req).substr(0, 4));
    p.Drain(600);
  });
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::GetStatusFlags), r));
  EXPECT_EQ(r.Code, xrLowAnswerTimeout);
  // This is the port's own text. Once a frame has begun, silence is a broken answer, not the "No
  // ACK for ENQ" of a register that never spoke.
  EXPECT_EQ(r.Message, "Timeout");
  const std::string log = LogText();
  EXPECT_NE(log.find("Fail LowAnswerTimeout - Timeout"), std::string::npos) << log;
}

TEST_F(LinkTest, ShortLayoutDescribesFieldsByTheirFirstLetter) {
  TLowLvl& l = Link(3);
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r); }));
  TXeloresult r;
  ASSERT_TRUE(l.Execute(l.Request(TCommand::CashInOut).AddStr("Иван", "Кассир").AddAmount(1250, "Сумма"), r));
  const std::string log = LogText();
  // At level 3 the bytes are printed without spaces: 02, then 4B4D5644 for KMVD, id 21, and 34 as
  // the first digit of code 48.
  EXPECT_NE(log.find("Send [48(CashInOut)] S[Иван] A[12.5] => 024B4D56442134"), std::string::npos) << log;
}

// A field holding a byte the link frames with would end the field (or the
// request) early and shift what follows: the request is refused unsent,
// whichever builder made the field, and the next request goes out as usual.
TEST_F(LinkTest, FieldWithAFramingByteIsNeverSent) {
  TLowLvl& l = Link(3);
  peer.Start(AnswerEach([](const std::string& r) { return Ok(r); }, 400));
  const struct {
    std::function<void(TRequest&)> Build;
    const char* Message;
  } cases[] = {
      {[](TRequest& k) { k.AddStr(std::string("Хлеб") + kFS + "1", "Название товара", 256); },
       "Field \"Название товара\" holds the byte 0x1C, which the register's link reserves for its framing; the "
       "request is not sent"},
      {[](TRequest& k) { k.AddOperator(std::string("Иван") + kETX, "Имя оператора"); },
       "Field \"Имя оператора\" holds the byte 0x03, which the register's link reserves for its framing; the request "
       "is not sent"},
      {[](TRequest& k) { k.AddMarkingCode(std::string("0104600000000000") + kSTX + "21abc"); },
       "Field \"Код маркировки в \"сыром\" виде\" holds the byte 0x02, which the register's link reserves for its "
       "framing; the request is not sent"},
      {[](TRequest& k) {
         // The first field is fine and two later ones are bad. The message names the first bad
         // one, by its caption.
         k.AddInt(1, "", "Сумма").AddStr(std::string("a") + kENQ, "Текст").AddStr(std::string(1, kACK), "Б");
       },
       "Field \"Текст\" holds the byte 0x05, which the register's link reserves for its framing; the request is not "
       "sent"},
  };
  for (const auto& c : cases) {
    TXeloresult r;
    TRequest request = l.Request(TCommand::AddItem);
    c.Build(request);
    EXPECT_FALSE(l.Execute(request, r));
    // The fault lies in the caller's data, so the code is that of invalid parameters, not of a
    // link error that would call for another attempt.
    EXPECT_EQ(r.Code, xrAssertInvalidXMLParams);
    EXPECT_EQ(r.Message, c.Message);
  }
  // GS inside a marking code, tabs and line breaks are data.
  TXeloresult r;
  ASSERT_TRUE(l.Execute(l.Request(TCommand::AddItem)
                            .AddMarkingCode("0104600000000000\x1D"
                                            "21abc")
                            .AddStr("a\tb\r\nc", "Текст"),
                        r))
      << r.FullText();
  // The peer ends by itself after 400 ms without a request, so by now any frame sent by mistake
  // has been recorded.
  peer.Join();
  ASSERT_EQ(peer.Frames().size(), 1u) << "only the last request reached the register";
  // GS, the tab and the line break arrive unchanged; only bytes used for framing are refused.
  EXPECT_EQ(RequestFields(peer.Frames()[0]), std::string("0104600000000000\x1D"
                                                         "21abc") +
                                                 kFS + "a\tb\r\nc" + kFS);
}

}  // namespace

namespace {

TEST(LinkPasswordTest, ConnectionPasswordGoesIntoEveryFrame) {
  TRig rig;
  // The rig is put together by hand because this link needs a password of its own.
  rig.capture = std::make_unique<TLogCapture>(3);
  TXeloresult created;
  rig.link = std::make_unique<TLowLvl>(1, created, rig.capture->Log(), 57600, "PIRI", rig.pty.SlavePath(),
                                       LinkTestTimeouts());
  ASSERT_EQ(created.Code, 0) << created.FullText();
  rig.peer.Start(AnswerEach([](const std::string& r) { return Ok(r); }));
  TXeloresult r;
  ASSERT_TRUE(rig.link->Execute(rig.link->Request(TCommand::Beep), r)) << r.FullText();
  rig.LogText();
  ASSERT_EQ(rig.peer.Frames().size(), 1u);
  // The password stands right after STX.
  EXPECT_EQ(rig.peer.Frames()[0].substr(1, 4), "PIRI");
}

TEST(LinkPasswordTest, PasswordThatIsNotFourAsciiCharactersIsRejected) {
  // Empty, too short, too long, and four characters of which one is not ASCII and takes two bytes
  // in UTF-8.
  for (const char* bad : {"", "KMV", "KMVDX", "П123"}) {
    SCOPED_TRACE(bad);
    TPty pty;
    TLogCapture cap(3);
    TXeloresult created;
    TLowLvl l(1, created, cap.Log(), 57600, bad, pty.SlavePath(), LinkTestTimeouts());
    EXPECT_EQ(created.Code, xrAssertInvalidXMLInitializationParams);
    EXPECT_EQ(created.Context, "LowLvl.Create");
    // The rejected password is not used: the frame carries KMVD in its place.
    EXPECT_EQ(l.BuildFrame(TRequest(TCommand::GetStatusFlags), 0x21).substr(1, 4), "KMVD");
  }
}

}  // namespace

namespace {

// A transport that fails as told.
class TFaultyPort : public TLinkPort {
 public:
  // SendFails returns false with an error text, SendThrows throws from the write, and RecvThrows
  // lets the write pass and throws from the read.
  enum TMode { SendFails, SendThrows, RecvThrows } Mode;
  explicit TFaultyPort(TMode mode) : Mode(mode) {}
  int Sends = 0;
  bool Clear() override { return true; }
  bool Send(std::string_view, int) override {
    // Counted before the failure, so attempts that throw are counted as well.
    ++Sends;
    if (Mode == SendThrows) throw std::runtime_error("кабель");
    if (Mode == SendFails) {
      error_ = "TCOMprt.Send(COM1)-> broken";
      return false;
    }
    return true;
  }
  bool RecvByte(uint8_t&, int) override {
    if (Mode == RecvThrows) throw std::runtime_error("boom");
    error_ = "Timeout";
    return false;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::string error_;
};

// An exception from the port must not leave Execute. It becomes xrInternalException with the step
// as its context, while an ordinary failed send keeps the command as the context.
TEST(LinkFaultTest, TransportFailuresBecomeResultsAndEveryAttemptIsMade) {
  struct TCase {
    TFaultyPort::TMode Mode;
    int Code;
    const char* Message;
    const char* Context;
  } cases[] = {
      {TFaultyPort::SendFails, xrLowSendError, "TCOMprt.Send(COM1)-> broken", "10(Начало работы)"},
      {TFaultyPort::SendThrows, xrInternalException, "Exception: кабель", "Send"},
      {TFaultyPort::RecvThrows, xrInternalException, "Exception: boom", "RecvFrst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    TLogCapture cap(3);
    auto port = std::make_unique<TFaultyPort>(c.Mode);
    // The link owns the port from here on, so this reference is valid only inside the block below.
    TFaultyPort& p = *port;
    TXeloresult r;
    {
      TLowLvl l(std::move(port), cap.Log(), "KMVD", LinkTestTimeouts());
      EXPECT_FALSE(l.Execute(l.Request(TCommand::BeginWork), r));
      EXPECT_EQ(r.Code, c.Code);
      EXPECT_EQ(r.Message, c.Message);
      EXPECT_EQ(r.Context, c.Context);
      // One write for each of the five attempts. In the case of RecvThrows this also shows that no
      // probe follows a read that threw.
      EXPECT_EQ(p.Sends, 5);
    }
    const std::string log = cap.Text();
    EXPECT_NE(log.find("Trying #5"), std::string::npos);
    if (c.Mode == TFaultyPort::SendFails) {
      EXPECT_NE(log.find("FAIL Send [10(BeginWork)]"), std::string::npos) << log;
    }
  }
}

// A transport whose device goes away right after a request is written (a
// USB register re-plugged) and is back after a number of tries to open it.
class TVanishingPort : public TLinkPort {
 public:
  // Compared with the running total of Reopens, not with the tries since the device last vanished.
  int ReopensUntilBack = -1;  // -1: never back
  // Clears itself when used, so the device vanishes once and stays until a test sets this again.
  bool VanishOnRequest = true;
  int Requests = 0;
  int Reopens = 0;
  bool Gone = false;
  bool Clear() override { return Present(); }
  bool Send(std::string_view bytes, int) override {
    if (!Present()) return false;
    // Probes start with another byte and are not counted, so Requests is the number of attempts
    // that reached the device.
    if (!bytes.empty() && bytes[0] == TLowLvl::STX) {
      ++Requests;
      if (VanishOnRequest) {
        VanishOnRequest = false;
        // The write itself still succeeds; the loss shows only in the next call.
        Gone = true;
      }
    }
    return true;
  }
  bool RecvByte(uint8_t&, int) override {
    if (!Present()) return false;
    // A present device stays silent, so each attempt on it ends without an answer.
    error_ = "Timeout";
    return false;
  }
  const std::string& LastError() const override { return error_; }
  bool Vanished() const override { return Gone; }
  bool Reopen() override {
    ++Reopens;
    // Brings the device back on the try that reaches the number, and that same try already
    // succeeds.
    if (ReopensUntilBack >= 0 && Reopens >= ReopensUntilBack) Gone = false;
    return Present();
  }

 private:
  bool Present() {
    // Sets the text both ways, so an old error is gone as soon as the device is there.
    error_ = Gone ? "TCOMprt.fOpen(/dev/ttyACM0)-> open : Errno: 2 (No such file or directory)" : "";
    return !Gone;
  }
  std::string error_;
};

// portReturnMs bounds the whole wait for a vanished port. A try every millisecond keeps the tests
// short.
TLinkTimeouts VanishTimeouts(int portReturnMs) {
  TLinkTimeouts t = LinkTestTimeouts();
  t.PortReturnMs = portReturnMs;
  t.PortRetryMs = 1;
  return t;
}

TEST(LinkVanishTest, APortThatComesBackIsWaitedForAndTheAttemptsGoOn) {
  TLogCapture cap(3);
  auto port = std::make_unique<TVanishingPort>();
  TVanishingPort& p = *port;
  p.ReopensUntilBack = 4;
  // A minute is far more than four tries at 1 ms need, so the wait ends because the port is back,
  // not because time ran out.
  TLowLvl l(std::move(port), cap.Log(), "KMVD", VanishTimeouts(60000));
  TXeloresult r;
  // The command still fails: the port is back, but it never answers.
  EXPECT_FALSE(l.Execute(l.Request(TCommand::CloseDoc), r));
  EXPECT_EQ(p.Reopens, 4);
  // The attempt the vanishing took, then every other one on the port that is back.
  EXPECT_EQ(p.Requests, 5);
  EXPECT_EQ(r.Message, "No ACK for ENQ");
  EXPECT_NE(cap.Text().find("The port is back"), std::string::npos) << cap.Text();
}

TEST(LinkVanishTest, APortThatStaysAwayCostsOneWait) {
  TLogCapture cap(3);
  auto port = std::make_unique<TVanishingPort>();
  TVanishingPort& p = *port;
  // The device never comes back here, so the full 30 ms are spent.
  TLowLvl l(std::move(port), cap.Log(), "KMVD", VanishTimeouts(30));
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::CloseDoc), r));
  // The failed read ends the wait for STX; the probe cannot be written.
  EXPECT_EQ(r.Code, xrLowSendError);
  EXPECT_EQ(p.Requests, 1) << "no attempt on a port that is gone";
  // How many tries fit into 30 ms depends on the machine, so the number is kept for comparison
  // instead of being fixed.
  const int reopens = p.Reopens;
  EXPECT_GT(reopens, 0);

  // The next command fails at once.
  EXPECT_FALSE(l.Execute(l.Request(TCommand::GetStatusFlags), r));
  EXPECT_EQ(r.Code, xrLowSendError);
  // The wait was already spent on this loss, so the second command must not try again.
  EXPECT_EQ(p.Reopens, reopens);

  // Plugged in again, it is waited for again the next time it vanishes.
  p.Gone = false;
  p.VanishOnRequest = true;
  // Reopens is never reset, so the target is set from its present value: back on the second try.
  p.ReopensUntilBack = p.Reopens + 2;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::GetStatusFlags), r));
  EXPECT_EQ(p.Reopens, reopens + 2);
  // One request from the first command, none from the second, and five from the third, the first
  // of which was lost with the port.
  EXPECT_EQ(p.Requests, 1 + 5);
  // (The capture's text ends its log: read last.)
  EXPECT_NE(cap.Text().find("The port did not come back within 30 ms"), std::string::npos);
}

// A read that fails for another reason than a time-out while the answer's
// STX is awaited ends the byte loop; the probe follows and the register's
// answer to it is taken.
class TReadFailsOncePort : public TLinkPort {
 public:
  int Enqs = 0;
  bool Clear() override { return true; }
  bool Send(std::string_view bytes, int) override {
    if (bytes.size() == 1 && bytes[0] == TLowLvl::ENQ) {
      ++Enqs;
      // The answer exists only after a probe. It is made from the stored request, so its id and
      // code fit.
      pending_ = Ok(request_, std::string("7") + kFS);
    } else {
      request_ = std::string(bytes);
      // Armed by each frame, so the first read after a request fails.
      failNext_ = true;
    }
    return true;
  }
  bool RecvByte(uint8_t& b, int) override {
    if (failNext_) {
      failNext_ = false;
      // Any text other than Timeout marks a real failure of the read.
      error_ = "TCOMprt.Read(COM1)-> Errno: 5 (Input/output error)";
      return false;
    }
    if (pending_.empty()) {
      error_ = "Timeout";
      return false;
    }
    b = static_cast<uint8_t>(pending_[0]);
    pending_.erase(0, 1);
    error_.clear();
    return true;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::string request_, pending_, error_;
  bool failNext_ = false;
};

TEST(LinkFaultTest, AFailedReadBeforeTheAnswerIsFollowedByTheProbe) {
  TLogCapture cap(3);
  auto port = std::make_unique<TReadFailsOncePort>();
  TReadFailsOncePort& p = *port;
  TLowLvl l(std::move(port), cap.Log(), "KMVD", LinkTestTimeouts());
  TXeloresult r;
  const TAnswer answer = l.Execute(l.Request(TCommand::GetStatusFlags), r);
  ASSERT_TRUE(answer) << r.FullText();
  // One probe was enough: the answer to it was taken at once.
  EXPECT_EQ(p.Enqs, 1);
  EXPECT_EQ(answer.GetField(1), "7");
  EXPECT_NE(cap.Text().find("Read failed while waiting for the answer"), std::string::npos) << cap.Text();
}

}  // namespace
