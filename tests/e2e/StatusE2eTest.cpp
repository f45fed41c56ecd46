// XeloGetStatus against the simulated register: what each field costs, the
// values in the host's record, defaults, record sizes.
#include "E2eFixture.h"

using e2e::TE2eTest;

namespace {
// How much wider a pointer is than 4 bytes: 0 in a 32-bit build, 4 in a 64-bit one. It is added to
// offsets of fields that lie behind the record's pointer.
constexpr size_t kExtra = sizeof(void*) - 4;

// Reads a value from a raw record by copying its bytes. Offsets such as 49 are not aligned for the
// type read, so dereferencing a cast pointer would be undefined behaviour.
template <class T>
T At(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
  return v;
}
}  // namespace

class StatusE2e : public TE2eTest {
 protected:
  // Starts the instance and then empties the journal, so that the tests count the commands of the
  // status call and not those of identification. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    TE2eTest::SetUp();
    ASSERT_EQ(Init(), 0);
    Sim().ClearJournal();
  }
};

struct TCostCase {
  uint32_t mask;
  std::vector<std::pair<uint8_t, std::string>> commands;  // command and sub-request
};

class StatusCostE2e : public StatusE2e, public ::testing::WithParamInterface<TCostCase> {};

TEST_P(StatusCostE2e, OnlyRequestedFieldsCostCommands) {
  const TCostCase& c = GetParam();
  XeloStatus st = NewStatus();
  // The mask parameter is signed: 0xFFFFFFFF arrives as -1, the value other tests pass to ask for
  // everything.
  EXPECT_EQ(XeloGetStatus(Number, &st, static_cast<int32_t>(c.mask)), 0) << LastMessage();
  std::vector<std::pair<uint8_t, std::string>> seen;
  for (const auto& e : Sim().Journal()) seen.emplace_back(e.Command, e.Field(1));
  // Compares order as well as content, so a reordered poll fails even if it asks for the same
  // things.
  EXPECT_EQ(seen, c.commands);
}

// Cost does not follow the number of bits. 0x800 and 0x1000 share one query, so 0x1800 still costs
// one command, while 0x4000 alone needs two. The full mask shows the fixed order of the poll,
// which is not the order of the bits: the query of 0x200 comes first, that of 0x100 sixth.
INSTANTIATE_TEST_SUITE_P(Fields, StatusCostE2e,
                         ::testing::Values(TCostCase{0x200, {{0x02, "1"}}}, TCostCase{0x2000, {{0x01, "3"}}},
                                           TCostCase{0x400, {{0x01, "1"}}}, TCostCase{0x800, {{0x03, "2"}}},
                                           TCostCase{0x1000, {{0x03, "2"}}}, TCostCase{0x1800, {{0x03, "2"}}},
                                           TCostCase{0x8000, {{0x02, "7"}}}, TCostCase{0x100, {{0x00, ""}}},
                                           TCostCase{0x10, {{0x81, ""}}}, TCostCase{0x4000, {{0x78, "2"}, {0x78, "7"}}},
                                           // Never asked of the register.
                                           TCostCase{0x2 | 0x4 | 0x8 | 0x20 | 0x10000 | 0x20000 | 0x40000, {}},
                                           TCostCase{0xFFFFFFFFu,
                                                     {{0x02, "1"},
                                                      {0x01, "3"},
                                                      {0x01, "1"},
                                                      {0x03, "2"},
                                                      {0x02, "7"},
                                                      {0x00, ""},
                                                      {0x81, ""},
                                                      {0x78, "2"},
                                                      {0x78, "7"}}}));

TEST_F(StatusE2e, ValuesReachTheRecord) {
  const time_t oldest = time(nullptr) - 3 * 86400;
  Sim().Modify([&](sim::TRegisterState& s) {
    s.FactoryNumber = "0491000012345678";
    // Three payment types, the first and last included, so that a sum that skips an end of the
    // table is noticed: 150050 + 20000 + 1 = 170051.
    s.SalesByPayment[0] = 150050;
    s.SalesByPayment[1] = 20000;
    s.SalesByPayment[15] = 1;
    s.ShiftOpen = true;
    s.ShiftOpenedAt = time(nullptr);
    s.ShiftNumber = 15;
    s.Last.ReceiptNumber = 7;
    s.Last.DocNumber = 321;
    s.Cash = 99999;
    s.DrawerOpen = true;
    s.FnWarnings = 0x2;
  });
  Sim().SetOfdQueue(4, oldest);
  XeloStatus st = NewStatus();
  ASSERT_EQ(XeloGetStatus(Number, &st, -1), 0) << LastMessage();
  // The unary plus turns the field into a temporary value. EXPECT_EQ takes references, which must
  // not bind to a misaligned packed field, and one-byte fields print as numbers this way.
  EXPECT_EQ(+st.NotReady, 0);
  EXPECT_EQ(+st.Busy, 0);
  EXPECT_EQ(+st.CannotPrintUnfisc, 0);
  EXPECT_EQ(+st.DrawerOpened, 1);
  EXPECT_EQ(+st.ShiftState, 1);
  // The first byte holds the length and the text follows it, without relying on a terminating
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.SerialNum + 1), st.SerialNum[0]), "0491000012345678");
  // Shift 15 is still open, so the last closed one is 14.
  EXPECT_EQ(+st.LastShiftNum, 14);
  EXPECT_EQ(+st.LastReceiptNum, 7);
  EXPECT_EQ(+st.LastDocNum, 321);
  EXPECT_EQ(+st.SaledValue, 170051);
  EXPECT_EQ(+st.CashRegValue, 99999);
  EXPECT_EQ(+st.EKLZnearEnd, 1);
  EXPECT_EQ(+st.OFDunSentCount, 4);
  const TLocalTime d = ToLocalTime(std::chrono::system_clock::from_time_t(oldest));
  using namespace std::chrono;
  // The record counts days from 30 December 1899, so 1 January 1900 is day 2. The local calendar
  // date is used and the time of day is dropped, hence MSecs of 0 below.
  const auto since1899 = sys_days{year{d.Year} / d.Month / d.Day} - sys_days{year{1899} / 12 / 30};
  EXPECT_EQ(+st.OFDoldestUnSent.Days, since1899.count());
  EXPECT_EQ(+st.OFDoldestUnSent.MSecs, 0);
  EXPECT_EQ(+st.EKLZdaysNearEnd, 365);
  EXPECT_EQ(+st.ProgramDTmin.Days, 0);
  EXPECT_TRUE(LogHas("] internal size " + std::to_string(kXeloStatusSize)));
  EXPECT_TRUE(LogHas("call Xelo.GetStatus (Ready, Busy, CanPrintUnfisc, QueueSize, DrawerOpened, ShiftState"));
}

TEST_F(StatusE2e, ShiftStateFollowsTheFlags) {
  Sim().Modify([](sim::TRegisterState& s) {
    s.ShiftOpen = true;
    // A shift open for 25 hours gives 2, where one opened just now gives 1. Below, the old opening
    // time stays but the shift is closed, and the state is 0: the open flag is decisive.
    s.ShiftOpenedAt = time(nullptr) - 25 * 3600;
  });
  XeloStatus st = NewStatus();
  ASSERT_EQ(XeloGetStatus(Number, &st, 0x100), 0);
  EXPECT_EQ(+st.ShiftState, 2);
  Sim().Modify([](sim::TRegisterState& s) { s.ShiftOpen = false; });
  ASSERT_EQ(XeloGetStatus(Number, &st, 0x100), 0);
  EXPECT_EQ(+st.ShiftState, 0);
}

TEST_F(StatusE2e, ReadyAndBusyAreDefaultsWithoutACommand) {
  XeloStatus st = NewStatus();
  // Values that are no defaults, so that the zeros below must have been written by the call. The
  // single bit 0x2 is enough to reset both fields.
  st.NotReady = 7;
  st.Busy = 7;
  EXPECT_EQ(XeloGetStatus(Number, &st, 0x2), 0);
  EXPECT_EQ(+st.NotReady, 0);
  EXPECT_EQ(+st.Busy, 0);
  EXPECT_TRUE(Sim().Journal().empty());
  EXPECT_TRUE(LogHas("Status.Ready set default value"));
  EXPECT_TRUE(LogHas("Status.Busy set default value"));
}

TEST_F(StatusE2e, UnansweredFieldsGetDefaultsAndTheCallFails) {
  sim::TFault drop = sim::TFault::Drop(sim::cmdGetKKTinfo);
  // Far more drops than one command has attempts, so the query fails for good and not just once.
  drop.Times = 100;
  Sim().InjectFault(drop);
  XeloStatus st = NewStatus();
  std::memset(st.SerialNum, 'x', sizeof st.SerialNum);
  st.EKLZdaysNearEnd = 1;
  // The serial number (0x200) is polled before the shift state (0x100), so its failure decides the
  // code. The remaining requested fields still get defaults, and the host never sees leftovers of
  // its own.
  const int32_t code = XeloGetStatus(Number, &st, 0x200 | 0x40000 | 0x100);
  EXPECT_EQ(code, 103);
  EXPECT_EQ(+st.SerialNum[0], 0);
  EXPECT_EQ(+st.EKLZdaysNearEnd, 365);
  EXPECT_EQ(+st.ShiftState, 0);
  // The first failure ends the poll: the status flags are never asked.
  EXPECT_TRUE(Sim().Requests(sim::cmdGetStatusFlags).empty());
  EXPECT_TRUE(LogHas("Status.SerialNum set default value"));
  EXPECT_TRUE(LogHas("Status.ShiftState set default value"));
  EXPECT_TRUE(LogHas("Status.EKLZdaysNearEnd set default value"));
  Sim().ClearFaults();
}

struct TShiftCase {
  int current;
  int32_t code;
  uint16_t written;
};

class StatusShiftE2e : public StatusE2e, public ::testing::WithParamInterface<TShiftCase> {};

TEST_P(StatusShiftE2e, LastShiftNumber) {
  const TShiftCase& c = GetParam();
  Sim().Modify([&](sim::TRegisterState& s) {
    s.ShiftOpen = true;
    s.ShiftNumber = c.current;
  });
  XeloStatus st = NewStatus();
  // A marker that matches no expected result, so an untouched field cannot pass for a written 0.
  st.LastShiftNum = 4242;
  EXPECT_EQ(XeloGetStatus(Number, &st, 0x400), c.code);
  EXPECT_EQ(+st.LastShiftNum, c.written);
  if (c.code != 0) {
    // The message gives the number as the register sent it, not reduced by one.
    EXPECT_EQ(LastMessage(), "Invalid LastShiftNum value 70000, must be in limits [0...65535]");
  }
}

// With no shift yet, 0 stays 0 instead of wrapping to 65535 in the 16-bit field. 15 gives 14.
// 70000 does not fit the field, so the call fails with 200 and writes 0.
INSTANTIATE_TEST_SUITE_P(Shifts, StatusShiftE2e,
                         ::testing::Values(TShiftCase{0, 0, 0}, TShiftCase{15, 0, 14},
                                           // Out of range: the field falls back to its default.
                                           TShiftCase{70000, 200, 0}));

TEST_F(StatusE2e, ShortRecordGetsOnlyWhatFits) {
  Sim().Modify([](sim::TRegisterState& s) {
    s.ShiftOpen = true;
    s.ShiftNumber = 9;
  });
  // The buffer is longer than the size declared in its first four bytes, so a write past that size
  // lands on the 0xA5 filling and is noticed.
  unsigned char rec[200];
  std::memset(rec, 0xA5, sizeof rec);
  // The serial number begins at offset 13 and ends just before 49, where LastShiftNum would start.
  // That field is requested too, but it does not fit: it is left out and the call still succeeds.
  const int32_t size = 49;
  std::memcpy(rec, &size, 4);
  EXPECT_EQ(XeloGetStatus(Number, reinterpret_cast<XeloStatus*>(rec), 0x200 | 0x400), 0);
  EXPECT_EQ(rec[13], 16);  // SerialNum fits exactly
  EXPECT_EQ(At<uint16_t>(rec, 49), 0xA5A5);
  for (size_t i = 49; i < sizeof rec; ++i) ASSERT_EQ(rec[i], 0xA5) << i;
}

TEST_F(StatusE2e, LongRecordKeepsItsTail) {
  unsigned char rec[300];
  std::memset(rec, 0xA5, sizeof rec);
  const int32_t size = 300;
  std::memcpy(rec, &size, 4);
  // The filling would otherwise leave a garbage pointer in XMLBuffer for the driver to find.
  std::memset(rec + offsetof(XeloStatus, XMLBuffer), 0, sizeof(char*));
  EXPECT_EQ(XeloGetStatus(Number, reinterpret_cast<XeloStatus*>(rec), 0x40000), 0);
  EXPECT_EQ(At<int32_t>(rec, 116 + kExtra), 365);
  // Bytes beyond the known record belong to the host's longer version of it and must survive, as
  // must the size the host wrote.
  for (size_t i = kXeloStatusSize; i < sizeof rec; ++i) ASSERT_EQ(rec[i], 0xA5) << i;
  EXPECT_EQ(At<int32_t>(rec, 0), 300);
}

TEST_F(StatusE2e, ZeroSizeRecordIsLeftAlone) {
  unsigned char rec[sizeof(XeloStatus)];
  std::memset(rec, 0xA5, sizeof rec);
  std::memset(rec, 0, 4);
  EXPECT_EQ(XeloGetStatus(Number, reinterpret_cast<XeloStatus*>(rec), -1), 0);
  // Starts at 4 because the first four bytes are the zero size itself. With no room declared,
  // asking for everything writes nothing and is no error.
  for (size_t i = 4; i < sizeof rec; ++i) ASSERT_EQ(rec[i], 0xA5) << i;
}

TEST_F(StatusE2e, RefusedSalesQueryFailsAndLeavesTheDefault) {
  // Gives the register a total other than 0, so the 0 expected below can come only from the
  // default.
  Sim().Modify([](sim::TRegisterState& s) { s.SalesByPayment[3] = 5; });
  // The last argument narrows the refusal to sub-request 3, the sales query that mask 0x2000
  // costs.
  Sim().InjectFault(sim::TFault::Refuse(sim::cmdGetShiftData, 0x01, 3));
  XeloStatus st = NewStatus();
  EXPECT_EQ(XeloGetStatus(Number, &st, 0x2000), 200);
  EXPECT_EQ(+st.SaledValue, 0);
}
