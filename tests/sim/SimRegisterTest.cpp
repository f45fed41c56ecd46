// The simulated register's behaviour as a host sees it on the line.
#include <tuple>

#include "SimFixture.h"

namespace simtest {
namespace {

// Boots a fresh simulated register for each test and examines it from two sides: Client sends
// requests over the line, while Sim reads the register's state and tape or changes its paper,
// clock and queues directly. Tests that need another configuration change Config and call Boot()
// again. A refusal's Error is only a coarse code; request 0x06 with "1" gives the finer one.
// Sale() leaves the receipt paid but open, so a test closes it itself with 0x31.
class SimRegister : public SimTest {
 protected:
  void SetUp() override {
    Config.Register.FactoryNumber = "0491999900001111";
    Config.Register.ModelCode = 2;
    Config.Register.WorkFirmwareId = "565.1.42";
    Config.Register.FfdVersion = 3;
    // A bit mask: 0x05 has bits 0 and 2 set, so taxation systems 0 and 2 are registered and system
    // 1 is not.
    Config.Register.RegisteredSno = 0x05;
    Boot();
  }
};

// Most expected values come from SetUp(), numbers being answered in decimal, so the mask 0x05
// reads "5". The rows for 0x02/15 and 0x78/24 check values that SetUp() leaves alone.
TEST_F(SimRegister, IdentificationQueriesAnswerConfiguredValues) {
  struct TCase {
    uint8_t Command;
    std::string Sub;
    size_t Field;
    std::string Expected;
  } cases[] = {
      {0x02, "1", 2, "0491999900001111"},
      {0x02, "21", 2, "2"},
      {0x02, "70", 2, "565.1.42"},
      {0x02, "23", 2, "5"},
      {0x78, "22", 2, "3"},
      {0x78, "1", 2, Config.Register.FnNumber},
      {0x02, "15", 2, "0"},
      {0x78, "24", 2, "1"},
  };
  for (const auto& c : cases) {
    TAnswer a = Client->Call(c.Command, {c.Sub});
    ASSERT_TRUE(a.Received && a.ChecksumOk);
    EXPECT_EQ(a.Error, 0) << int(c.Command) << "/" << c.Sub;
    EXPECT_EQ(a.Field(c.Field), c.Expected) << int(c.Command) << "/" << c.Sub;
    // An answer repeats the packet id and the command of its request, which ties it to this case
    // and not to an earlier one in the loop.
    EXPECT_EQ(a.Id, Client->LastId());
    EXPECT_EQ(a.Command, TClient::Hex2(c.Command));
  }
  EXPECT_EQ(Client->Call(0x02, {"99"}).Error, 0x03);  // unknown sub-request
}

// Field 2 of the 0x00 answer holds flags: bit 0 is set while work has not begun, bit 2 while a
// shift is open. Field 3 describes the document and is 0 when there is none.
TEST_F(SimRegister, FreshRegisterReportsWorkNotBegunAndShiftClosed) {
  TAnswer a = Client->Call(0x00);
  EXPECT_EQ(a.Int(2) & 1, 1);
  EXPECT_EQ(a.Int(2) & 4, 0);
  EXPECT_EQ(a.Int(3), 0);
  EXPECT_EQ(Client->Call(0x01, {"1"}).Int(2), 1);  // the next shift will be number 1
}

TEST_F(SimRegister, SaleWithChangeAdvancesCountersAndSums) {
  OpenDay();
  // `auto` makes a copy, so `before` keeps the values from ahead of the sale.
  auto before = Sim->State();
  Sale({{"Milk", "2", "45.50"}, {"Bread", "1.5", "20"}}, {{"1", "50"}, {"0", "100"}});
  EXPECT_EQ(Sim->State().Doc.Stage, 4);
  TAnswer close = Client->Call(0x31, {"0", "", "0", "", "", "", "", "", "", ""});
  ASSERT_EQ(close.Error, 0);
  auto s = Sim->State();
  // 2 x 45.50 + 1.5 x 20 = 121.00; paid 150.00; change 29.00 from the cash payment.
  EXPECT_EQ(s.Last.Total, 12100);
  // The state counts in hundredths. Change comes out of the cash payment alone: 10000 - 2900 =
  // 7100 stays as cash, and the card payment keeps its full 5000.
  EXPECT_EQ(s.Last.Change, 2900);
  EXPECT_EQ(s.SalesByPayment[0], 7100);
  EXPECT_EQ(s.SalesByPayment[1], 5000);
  EXPECT_EQ(s.Cash, before.Cash + 7100);
  EXPECT_EQ(s.DocNumber, before.DocNumber + 1);
  EXPECT_EQ(s.ReceiptsInShift, 1);
  EXPECT_EQ(s.Doc.Type, 0);
  EXPECT_EQ(close.Int(4), s.DocNumber);
  EXPECT_EQ(close.Int(6) - 1, s.ShiftNumber - 1);

  TAnswer last = Client->Call(0x03, {"2"});
  EXPECT_EQ(last.Int(4), 1);
  EXPECT_EQ(last.Int(10), s.DocNumber);
  TAnswer sums = Client->Call(0x01, {"3"});
  // Asserted before the fields are used. On the line the sums are decimal text, so 7100 in the
  // state reads "71.00" here.
  ASSERT_EQ(sums.Fields.size(), 17u);
  EXPECT_EQ(sums.Field(2), "71.00");
  EXPECT_EQ(sums.Field(3), "50.00");
  // The cash in the drawer equals this one sale's cash only because the drawer of a fresh register
  // starts empty.
  EXPECT_EQ(Client->Call(0x02, {"7"}).Field(2), "71.00");
}

TEST_F(SimRegister, TapeShowsTheReceipt) {
  OpenDay();
  // Drops what opening the day printed, so the searches below see the receipt alone.
  Sim->ClearTape();
  // The name travels in the register's own encoding, while the tape is searched as UTF-8.
  Sale({{sim::FromUtf8("Молоко"), "2", "45.50"}}, {{"0", "100"}});
  ASSERT_EQ(Client->Call(0x31, {"0", "", "0"}).Error, 0);
  std::string tape = Sim->TapeText();
  EXPECT_NE(tape.find("КАССОВЫЙ ЧЕК ПРИХОД"), std::string::npos) << tape;
  EXPECT_NE(tape.find("1. Молоко"), std::string::npos) << tape;
  EXPECT_NE(tape.find("2 x 45.50"), std::string::npos) << tape;
  EXPECT_NE(tape.find("=91.00"), std::string::npos) << tape;
  EXPECT_NE(tape.find("НАЛИЧНЫМИ"), std::string::npos) << tape;
  EXPECT_NE(tape.find("СДАЧА"), std::string::npos) << tape;
  // 100 paid less 91.00 leaves 9.00. The leading "=" belongs to the pattern, and the total
  // "=91.00" does not match it.
  EXPECT_NE(tape.find("=9.00"), std::string::npos) << tape;
}

// One register is led from power-on to a voided receipt, and each refusal depends on the state the
// steps before it left, so their order matters. Error 0x01 is a command at the wrong moment, 0x03
// a bad parameter.
TEST_F(SimRegister, OutOfOrderCommandsAnswerWithExtendedCodes) {
  // The driver asks GetExtendErrInfo 1 after 0x01 and reads the code in field 2.
  auto extended = [&] { return Client->Call(0x06, {"1"}).Int(2); };
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0x01);
  EXPECT_EQ(extended(), 1);  // work not begun
  Client->BeginWorkNow();
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0x01);
  EXPECT_EQ(extended(), 20);  // shift not opened
  EXPECT_EQ(Client->Call(0x42, {"X", "", "1", "1", "1", "1", "1"}).Error, 0x01);
  EXPECT_EQ(extended(), 8);  // document not opened
  ASSERT_EQ(Client->Call(0x23, {"C"}).Error, 0);
  ASSERT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0);
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0x01);
  EXPECT_EQ(extended(), 9);                        // previous document not closed
  EXPECT_EQ(extended(), 9);                        // asking again does not clear it
  EXPECT_EQ(Client->Call(0x06, {"2"}).Int(2), 0);  // FN lock bits
  // One piece at 10 makes the total 10, which is why a card payment of 11 is refused further down.
  ASSERT_EQ(Client->Call(0x42, {"X", "", "1", "10", "1", "1", "1"}).Error, 0);
  EXPECT_EQ(Client->Call(0x31, {"0"}).Error, 0x01);
  EXPECT_EQ(extended(), 14);  // not paid
  EXPECT_EQ(Client->Call(0x47, {"16", "10"}).Error, 0x03);
  EXPECT_EQ(extended(), 55);                               // payment type
  EXPECT_EQ(Client->Call(0x47, {"1", "11"}).Error, 0x03);  // card cannot overpay
  // Voiding works once: it removes the open document, so the second 0x32 finds nothing to void and
  // gets code 8 again.
  EXPECT_EQ(Client->Call(0x32).Error, 0);
  EXPECT_EQ(Client->Call(0x32).Error, 0x01);
  EXPECT_EQ(extended(), 8);
}

// Each row spoils a single field of an otherwise valid item, so the extended code can come from
// that field alone. The receipt stays open through all the refusals.
TEST_F(SimRegister, ParameterErrorsAreRefusedWithTheirExtendedCodes) {
  OpenDay();
  ASSERT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0);
  struct TCase {
    std::vector<std::string> Fields;
    int Extended;
  } cases[] = {
      {{"", "", "1", "1", "1", "1", "1"}, 44},       // no name
      {{"X", "", "0", "1", "1", "1", "1"}, 46},      // zero quantity
      {{"X", "", "1", "1.234", "1", "1", "1"}, 47},  // price with three decimals
      {{"X", "", "1", "1", "12", "1", "1"}, 48},     // tax number
      {{"X", "", "1", "1", "1", "1", "17"}, 50},     // section
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Client->Call(0x42, c.Fields).Error, 0x03);
    EXPECT_EQ(Client->Call(0x06, {"1"}).Int(2), c.Extended);
  }
  // A refused item leaves no trace in the document.
  EXPECT_TRUE(Sim->State().Doc.Items.empty());
  // Tax numbers 100 and 101 exist on the Viki Print models.
  EXPECT_EQ(Client->Call(0x42, {"X", "", "1", "1", "100", "1", "1"}).Error, 0);
}

// System n needs bit n of the mask: 0x05 & (1 << 1) is 0, so 1 is refused; 0x05 & (1 << 2) is 4,
// so 2 is accepted. The refused request opens no receipt, or the second one would fail.
TEST_F(SimRegister, TaxSystemMustBeRegistered) {
  OpenDay();
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1", "1"}).Error, 0x03);  // bit 1 not in 0x05
  EXPECT_EQ(Client->Call(0x06, {"1"}).Int(2), 43);
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1", "2"}).Error, 0);
  EXPECT_EQ(Sim->State().Doc.TaxSystem, 2);
}

TEST_F(SimRegister, ShiftNumbersAndZReport) {
  OpenDay();
  EXPECT_EQ(Client->Call(0x01, {"1"}).Int(2), 1);
  EXPECT_EQ(Client->Call(0x00).Int(2) & 4, 4);
  EXPECT_EQ(Client->Call(0x23, {"C"}).Error, 0x0F);  // already open
  Sale({{"X", "1", "10"}}, {{"0", "10"}});
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  ASSERT_EQ(Client->Call(0x21, {"C"}).Error, 0);
  auto s = Sim->State();
  EXPECT_FALSE(s.ShiftOpen);
  EXPECT_EQ(s.SalesByPayment[0], 0);
  EXPECT_EQ(s.Cash, 1000);  // the drawer keeps its cash over the night
  // With the shift closed the answer is the number of the coming shift, 2; with it open, as above,
  // it was the current one, 1.
  EXPECT_EQ(Client->Call(0x01, {"1"}).Int(2), 2);
  EXPECT_EQ(Client->Call(0x21, {"C"}).Error, 0x01);
  EXPECT_NE(Sim->TapeText().find("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ"), std::string::npos);
}

TEST_F(SimRegister, ShiftOlderThanADay) {
  Client->BeginWorkNow();
  ASSERT_EQ(Client->Call(0x23, {"C"}).Error, 0);
  // Moves the opening time back 25 hours instead of moving the clock, which puts the shift past
  // its 24-hour limit.
  Sim->Modify([](sim::TRegisterState& s) { s.ShiftOpenedAt -= 25 * 3600; });
  // 12 is 4 + 8: the shift is open, and bit 3 says it has lasted longer than a day.
  EXPECT_EQ(Client->Call(0x00).Int(2) & 12, 12);
  EXPECT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0x0A);
  EXPECT_EQ(Client->Call(0x21, {"C"}).Error, 0);  // a Z report is the way out
}

// Error 0x0B warns of the clock difference but does not stop work from beginning. A date that does
// not exist, such as day 32 in the second request, is refused as a parameter instead.
TEST_F(SimRegister, BeginWorkWithClockFarOff) {
  EXPECT_EQ(Client->Call(0x10, {"010120", "120000"}).Error, 0x0B);
  EXPECT_EQ(Client->Call(0x00).Int(2) & 1, 0);  // started anyway
  EXPECT_EQ(Client->Call(0x10, {"320120", "120000"}).Error, 0x03);
}

TEST_F(SimRegister, PaperOutAtCloseStoresTheReceiptAndFinishesLater) {
  OpenDay();
  Sale({{"X", "1", "10"}}, {{"0", "10"}});
  // Taken after the sale is entered but before the close, so that the close alone accounts for the
  // difference.
  int doc = Sim->State().DocNumber;
  Sim->SetPaper(sim::TPaper::Out);
  // The receipt is stored before it is printed, so an error answer here does not mean the sale
  // failed. A host that sold again would count it twice.
  EXPECT_EQ(Client->Call(0x31, {"0"}).Error, 0x09);
  EXPECT_EQ(Sim->State().DocNumber, doc + 1);  // the FN has it
  EXPECT_EQ(Client->Call(0x00).Int(3), 0x82);  // stored, print unfinished
  EXPECT_EQ(Client->Call(0x32).Error, 0x01);   // cannot be voided any more
  EXPECT_EQ(Client->Call(0x06, {"1"}).Int(2), 15);
  EXPECT_EQ(Client->Call(0x04).Int(1) & 2, 2);
  Sim->SetPaper(sim::TPaper::Present);
  // Sent without fields, the close only finishes the pending print and answers with the number
  // already given.
  TAnswer done = Client->Call(0x31);
  EXPECT_EQ(done.Error, 0);
  EXPECT_EQ(done.Int(4), doc + 1);
  EXPECT_EQ(Sim->State().DocNumber, doc + 1);  // counted once
  EXPECT_EQ(Client->Call(0x00).Int(3), 0);
}

TEST_F(SimRegister, CashInAndOutMoveTheDrawer) {
  OpenDay();
  ASSERT_EQ(Client->Call(0x30, {"4", "1", "C", "1"}).Error, 0);
  ASSERT_EQ(Client->Call(0x48, {"", "50"}).Error, 0);
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  EXPECT_EQ(Client->Call(0x02, {"7"}).Field(2), "50.00");
  ASSERT_EQ(Client->Call(0x30, {"5", "1", "C", "1"}).Error, 0);
  // The refusal leaves the document open, so the 20 that follows goes into the same one: 50 - 20 =
  // 30.00, or 3000 in the state.
  EXPECT_EQ(Client->Call(0x48, {"", "60"}).Error, 0x0E);  // more than there is
  ASSERT_EQ(Client->Call(0x48, {"", "20"}).Error, 0);
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  EXPECT_EQ(Sim->State().Cash, 3000);
}

TEST_F(SimRegister, ServiceDocumentPrintsTextAndBarcodes) {
  // A service document needs work begun but no open shift, hence no OpenDay().
  Client->BeginWorkNow();
  ASSERT_EQ(Client->Call(0x30, {"1", "1", " ", "1"}).Error, 0);
  // 49 is 1 + 16 + 32, matching the font 1, double height and double width that the tape shows.
  ASSERT_EQ(Client->Call(0x40, {"Hello", "49"}).Error, 0);
  ASSERT_EQ(Client->Call(0x41, {"2", "4", "100", "8", "https://example.com/q"}).Error, 0);
  EXPECT_EQ(Client->Call(0x41, {"2", "2", "100", "2", "12AB"}).Error, 0x03);  // not an EAN-13
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  std::string tape = Sim->TapeText();
  EXPECT_NE(tape.find("Hello  {font 1, double height, double width}"), std::string::npos) << tape;
  EXPECT_NE(tape.find("[QR: https://example.com/q]"), std::string::npos) << tape;
  // Text needs a service document; inside a receipt it goes with PrintReq.
  EXPECT_EQ(Client->Call(0x40, {"x", "0"}).Error, 0x01);
}

TEST_F(SimRegister, SettingsTable) {
  EXPECT_EQ(sim::ToUtf8(Client->Call(0x11, {"40", "0"}).Field(1)), "НДС 20%");
  ASSERT_EQ(Client->Call(0x12, {"41", "2", "10.5"}).Error, 0);
  EXPECT_EQ(Client->Call(0x11, {"41", "2"}).Field(1), "10.5");
  // Index 16 is the last one accepted in row 50, as the refusal of 17 below shows.
  ASSERT_EQ(Client->Call(0x12, {"50", "16", "Dept"}).Error, 0);
  EXPECT_EQ(Client->Call(0x11, {"50", "16"}).Field(1), "Dept");
  EXPECT_EQ(Client->Call(0x12, {"50", "17", "Dept"}).Error, 0x03);
  EXPECT_EQ(Client->Call(0x12, {"40", "0", std::string(19, 'N')}).Error, 0x03);
  // Puts the value straight into the table, without a 0x12 request, and 0x11 then reads it from
  // there.
  Sim->Modify([](sim::TRegisterState& s) { s.Settings[{8, 0}] = "8"; });
  EXPECT_EQ(Client->Call(0x11, {"8", "0"}).Int(1), 8);
  OpenDay();
  EXPECT_EQ(Client->Call(0x12, {"41", "0", "22"}).Error, 0x0F);  // taxes only between shifts
}

TEST_F(SimRegister, SetDateTimeFarAwayNeedsRepeating) {
  // Day, month, year and then the time: 1 January 2030, 10:00:00. The same values must go out
  // twice, as the first request is answered with 0x0A and only the repeat sets the clock.
  std::vector<std::string> far = {"010130", "100000"};
  EXPECT_EQ(Client->Call(0x14, far).Error, 0x0A);
  EXPECT_EQ(Client->Call(0x14, far).Error, 0);
  TAnswer now = Client->Call(0x13);
  // The date alone is compared, because the time keeps running between the two requests.
  EXPECT_EQ(now.Field(1), "010130");
}

// Sub-request 5 gives the document's number, 20 selects that document, and each 21 hands over its
// next piece as hex text.
TEST_F(SimRegister, RegistrationDataComeInPiecesWithTag1290) {
  Config.Register.UsageConditions = 0x1C000;
  Boot();
  int fd = int(Client->Call(0x78, {"5"}).Int(2));
  ASSERT_EQ(Client->Call(0x78, {"20", std::to_string(fd)}).Error, 0);
  std::string hex;
  int pieces = 0;
  for (;;) {
    TAnswer a = Client->Call(0x78, {"21"});
    // An error is how the register says that no pieces are left, and it is the loop's only way
    // out.
    if (a.Error != 0) break;
    hex += a.Field(1);
    ++pieces;
  }
  EXPECT_GT(pieces, 1);
  // Tag 1290 (0x050A little-endian: 0A 05), length 4, value 0x1C000 little-endian.
  EXPECT_NE(hex.find("0A05040000C00100"), std::string::npos) << hex;
  EXPECT_EQ(hex.substr(0, 4), "0100");  // the registration report structure
  EXPECT_NE(Client->Call(0x78, {"20", "999"}).Error, 0);
}

TEST_F(SimRegister, OfdQueueIsSettable) {
  EXPECT_EQ(Client->Call(0x78, {"7"}).Int(3), 0);
  time_t oldest = Sim->Now() - 2 * 86400;
  Sim->SetOfdQueue(3, oldest);
  TAnswer a = Client->Call(0x78, {"7"});
  EXPECT_EQ(a.Int(3), 3);
  tm l{};
  // The register reports the date in local time. tm_mon counts from 0 and tm_year from 1900, so a
  // year held as 125 prints as 25.
  localtime_r(&oldest, &l);
  char d[40];
  std::snprintf(d, sizeof d, "%02d%02d%02d", l.tm_mday, l.tm_mon + 1, l.tm_year % 100);
  EXPECT_EQ(a.Field(5), d);
}

TEST_F(SimRegister, DrawerOpensUntilTheCashierClosesIt) {
  EXPECT_EQ(Client->Call(0x81).Field(1), "0");
  ASSERT_EQ(Client->Call(0x80, {"150"}).Error, 0);
  EXPECT_EQ(Client->Call(0x81).Field(1), "1");
  Sim->CloseDrawer();
  EXPECT_EQ(Client->Call(0x81).Field(1), "0");
  // Only the opening is counted; closing the drawer leaves the number alone.
  EXPECT_EQ(Sim->State().DrawerOpenings, 1);
}

// An unknown command gets 0x02, unlike an unknown sub-request of a known command, which gets 0x03.
// The answer still names the command it refuses.
TEST_F(SimRegister, UnknownCommandAnswersInvalidFunction) {
  TAnswer a = Client->Call(0x99);
  EXPECT_EQ(a.Error, 0x02);
  EXPECT_EQ(a.Command, "99");
}

TEST_F(SimRegister, DamagedOrForeignRequestsAreRefused) {
  std::string frame = Client->Frame(0x30, 0x00, {});
  // The frame ends with its checksum, and choosing between '0' and '1' guarantees that the last
  // digit really changes.
  frame[frame.size() - 1] = frame[frame.size() - 1] == '0' ? '1' : '0';
  Client->Write(frame);
  EXPECT_EQ(Client->ReadAnswer().Error, 0x07);
  TClient stranger(Sim->DevicePath(), "ABCD");
  EXPECT_EQ(stranger.Call(0x00).Error, 0x06);
  // Neither refusal disturbs the register: the client with the right password is served as before.
  EXPECT_EQ(Client->Call(0x00).Error, 0);
}

TEST_F(SimRegister, PasswordSettingTakesEffectOnTheNextRequest) {
  // The answer to the change itself still comes under the old password; from the next request on,
  // only the new one is accepted.
  ASSERT_EQ(Client->Call(0x12, {"20", "0", "ABCD"}).Error, 0);
  EXPECT_EQ(Client->Call(0x00).Error, 0x06);
  TClient renamed(Sim->DevicePath(), "ABCD");
  EXPECT_EQ(renamed.Call(0x11, {"20", "0"}).Field(1), "ABCD");
}

TEST_F(SimRegister, EnqGetsAckFromAnIdleRegister) {
  Client->Write("\x05");
  EXPECT_EQ(Client->ReadFor(300), "\x06");
  // Silence shows only as nothing arriving during the whole wait.
  Config.IdleEnq = sim::TIdleEnq::Silent;
  Boot();
  Client->Write("\x05");
  EXPECT_EQ(Client->ReadFor(300), "");
}

TEST_F(SimRegister, MarkingCodesKeptBetweenSubRequests) {
  Config.Register.FfdVersion = 4;
  Boot();
  OpenDay();
  // The literal is split after \x1D because a hex escape takes every hex digit that follows, and
  // "93d" would become part of it.
  const std::string code =
      "0104601234567890215abc\x1D"
      "93dGVz";
  sim::TMarkingCheck bad;
  bad.Result = 1;
  // Gives "other" a prepared result of 1, while a code without one is answered with 15.
  Sim->SetMarkingResult("other", bad);
  ASSERT_EQ(Client->Call(0x79, {"3"}).Error, 0);
  TAnswer check = Client->Call(0x79, {"1", code, "0", "255", "1", "0", "1"});
  ASSERT_EQ(check.Error, 0);
  EXPECT_EQ(check.Int(2), 15);
  EXPECT_EQ(Client->Call(0x79, {"1", "other", "0", "255", "1", "0", "1"}).Int(2), 1);
  EXPECT_EQ(Client->Call(0x79, {"1", code, "0", "255", "1", "0", "2"}).Error, 0x03);  // no special modes
  // Accepting applies to the last code checked, and "other" has been checked since, so this code
  // is checked again first.
  ASSERT_EQ(Client->Call(0x79, {"1", code, "0", "255", "1", "0", "1"}).Error, 0);
  ASSERT_EQ(Client->Call(0x79, {"2", "1"}).Error, 0);
  EXPECT_EQ(Client->Call(0x79, {"2", "1"}).Error, 0x73);                         // nothing checked since
  EXPECT_EQ(Client->Call(0x79, {"15", code, "1", "0", "15", "0"}).Error, 0x01);  // no receipt open
  ASSERT_EQ(Client->Call(0x30, {"2", "1", "C", "1"}).Error, 0);
  EXPECT_EQ(Client->Call(0x79, {"15", "unchecked", "1", "0", "15", "0"}).Error, 0x7E);
  // The accepted code is attached ahead of its item, and the next 0x42 takes it over, as the state
  // shows below.
  ASSERT_EQ(Client->Call(0x79, {"15", code, "1", "0", "15", "0"}).Error, 0);
  ASSERT_EQ(Client->Call(0x42, {"Shoes", "", "1", "100", "1", "1", "1"}).Error, 0);
  EXPECT_EQ(Sim->State().Doc.Items[0].MarkingCode, code);
  ASSERT_EQ(Client->Call(0x47, {"0", "100"}).Error, 0);
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  EXPECT_TRUE(Sim->State().AcceptedCodes.empty());  // sold: the FN lets it go
  EXPECT_NE(Sim->TapeText().find("Shoes [М]"), std::string::npos);
}

// With the FfdVersion 3 of SetUp(), 0x58 only opens the correction; items, payment and close
// follow as for an ordinary receipt. The flags are 64 + 2 * 4 = 72, and bits 2 to 4 of 72 give
// back 2.
TEST_F(SimRegister, CorrectionReceiptOpensADocumentOnNewerFfd) {
  OpenDay();
  // Return of income (64), own correction, taxation system 2 (bits 2..4).
  ASSERT_EQ(Client->Call(0x58, {"C", "", "", "", "", "", std::to_string(64 + 2 * 4), "011123", "7 "}).Error, 0);
  EXPECT_EQ(Sim->State().Doc.Type, 3);
  EXPECT_TRUE(Sim->State().Doc.Correction);
  ASSERT_EQ(Client->Call(0x42, {"X", "", "1", "5", "1", "1", "1"}).Error, 0);
  ASSERT_EQ(Client->Call(0x47, {"0", "5"}).Error, 0);
  ASSERT_EQ(Client->Call(0x31, {"0"}).Error, 0);
  // The 5.00 is counted among the returns, as 500, and not among the sales.
  EXPECT_EQ(Sim->State().ReturnsByPayment[0], 500);
}

// With FfdVersion 2 a single 0x58 carries the sums and does the whole correction: the document
// counter moves by one, nothing stays open, and 12.5 is counted as 1250 of cash sales.
TEST_F(SimRegister, OneShotCorrectionOnFfd105) {
  Config.Register.FfdVersion = 2;
  Boot();
  OpenDay();
  std::vector<std::string> f = {"C",       "12.5", "0", "0", "0", "0", "0", "011123", "7 ",
                                "reason ", "0",    "0", "0", "0", "0", "0", ""};
  int doc = Sim->State().DocNumber;
  TAnswer a = Client->Call(0x58, f);
  ASSERT_EQ(a.Error, 0);
  EXPECT_EQ(Sim->State().DocNumber, doc + 1);
  EXPECT_EQ(Sim->State().Doc.Type, 0);
  EXPECT_EQ(Sim->State().SalesByPayment[0], 1250);
}

}  // namespace
}  // namespace simtest
