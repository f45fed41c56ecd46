// Receipts that are refused, fail on the way or meet a register in an
// unusual state: what is sent, what the host is told and what is left open.
#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

using sim::cmdAddItem;
using sim::cmdCloseDoc;
using sim::cmdOpenDoc;
using sim::cmdVoidDoc;

class ReceiptFailureTest : public TReceiptTest {};

TEST_F(ReceiptFailureTest, DocumentTypesWithoutReceiptAreRefusedByName) {
  StartIdle();
  for (const char* type : {"Bill", "CreateOrder", "CancelOrder"}) {
    EXPECT_EQ(Fiscal(DocXml(type, ItemXml({}), PayXml(0, 5000))), 303) << type;
    EXPECT_EQ(LastMessage(), std::string("Неподдерживаемый тип документа: ") + type);
  }
  EXPECT_TRUE(Sim().Journal().empty());
}

TEST_F(ReceiptFailureTest, TaxProblemsAreRefusedBeforeAnythingIsSent) {
  StartIdle([](sim::TRegisterState& s) { s.WorkFirmwareId = "665.4.22"; });  // no 5 %, 7 % or 22 %
  TItemXml noTax, badIndex, vat5, vat22;
  noTax.Code = "NT-1";
  noTax.Inner = "<Taxes/>";
  badIndex.Tax = 12;
  vat5.Tax = 6;
  vat22.Tax = 10;
  const struct {
    std::string Item;
    std::string Message;
  } cases[] = {
      {"<Item Name='Без налога' Code='NT-1' Quantity='1000' PriceToPay='100' Department='1'/>",
       "Отсутствуют налоги в товарной позиции NT-1"},
      {ItemXml(badIndex), "Неподдерживаемый фискальный налоговый индекс 12 в позиции чека Хлеб"},
      {ItemXml(vat5), "Прошивка ККТ не поддерживает работу с НДС 5% и 7%, обратитесь в техподдержку вашего ККТ"},
      {ItemXml(vat22), "Прошивка ККТ не поддерживает работу с НДС 22%, обратитесь в техподдержку вашего ККТ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}) + c.Item, PayXml(0, 5000))), 200) << c.Message;
    EXPECT_EQ(LastMessage(), c.Message);
  }
  EXPECT_TRUE(Sim().Journal().empty());
}

TEST_F(ReceiptFailureTest, PaymentTypeOutOfRangeVoidsTheReceipt) {
  StartIdle();
  EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(16, 5000))), 200);
  EXPECT_EQ(LastMessage(), "Invalid Payment index value 16, must be in limits [0...15]");
  EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u);
  EXPECT_FALSE(DocumentOpen());
  EXPECT_EQ(Sim().State().ReceiptsInShift, 0);
}

TEST_F(ReceiptFailureTest, DeviceErrorOnTheThirdItemVoidsTheReceipt) {
  StartIdle();
  TItemXml bad;
  bad.Name = "Третий";
  bad.Attrs = " ItemKind='99'";  // the register refuses this item subject
  const std::string items = ItemXml({}) + ItemXml({}) + ItemXml(bad) + ItemXml({});
  EXPECT_EQ(Fiscal(DocXml("Receipt", items, PayXml(0, 20000))), 200);
  EXPECT_NE(LastMessage().find("0x03"), std::string::npos) << LastMessage();
  EXPECT_EQ(Sent(cmdAddItem).size(), 3u);
  EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u);
  EXPECT_TRUE(Sent(sim::cmdPayment).empty());
  EXPECT_FALSE(DocumentOpen());
  EXPECT_NE(Sim().TapeText().find("ЧЕК АННУЛИРОВАН"), std::string::npos);
  EXPECT_TRUE(LogHas("exit Xelo.FiscalDocument["));
}

TEST_F(ReceiptFailureTest, MissingQuantityIsAnInternalExceptionBeforeAnythingIsSent) {
  StartIdle();
  const std::string noQuantity =
      "<Item Name='Без количества' Code='Q' PriceToPay='100' Department='1'><Taxes><Tax TaxRateIndex='1'/></Taxes>"
      "</Item>";
  EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}) + noQuantity, PayXml(0, 5000))), 8);
  EXPECT_EQ(LastMessage(), "Unprocessed exception: FiscalDocument ~ Receipt ~ Item - Quantity attribute is absent");
  // The document is read whole first: no receipt was opened, nothing printed.
  EXPECT_TRUE(Sim().Journal().empty());
  EXPECT_EQ(Sim().TapeText(), "");
  EXPECT_FALSE(DocumentOpen());
  EXPECT_TRUE(LogHas("Unprocessed exception: FiscalDocument ~ Receipt ~ Item - Quantity attribute is absent"));
}

TEST_F(ReceiptFailureTest, LeftOverDocumentStoredInTheFnIsClosed) {
  StartIdle([](sim::TRegisterState& s) {
    s.Doc.Type = 3;
    s.Doc.Stage = 8;  // state 0x83
  });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x31, 0x00, 0x78, 0x30, 0x42, 0x44, 0x47, 0x31}));
  const auto leftOverClose = Fields(Sent(cmdCloseDoc).at(0));
  ASSERT_EQ(leftOverClose.size(), 10u);
  EXPECT_EQ(leftOverClose[1], "");
  EXPECT_TRUE(Sent(cmdVoidDoc).empty());
}

TEST_F(ReceiptFailureTest, OtherLeftOverDocumentsAreVoided) {
  StartIdle([](sim::TRegisterState& s) {
    s.Doc.Type = 2;
    s.Doc.Stage = 1;  // state 0x12: a sale in progress
    s.Doc.Operator = "Старый кассир";
  });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x32, 0x00, 0x78, 0x30, 0x42, 0x44, 0x47, 0x31}));
}

TEST_F(ReceiptFailureTest, ClockDifferenceShowsTheDialogAndTheReceiptGoesOn) {
  StartIdle([](sim::TRegisterState& s) {
    s.WorkBegun = false;
    s.ClockOffset = 600;
  });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Message, "Проверьте время на кассе!");
  EXPECT_EQ(dialogs[0].Caption, "");
  EXPECT_EQ(dialogs[0].Kind, 0);
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x10, 0x00, 0x78, 0x30, 0x42, 0x44, 0x47, 0x31}));
}

TEST_F(ReceiptFailureTest, ClosedShiftIsOpenedWithTheCashier) {
  StartIdle([](sim::TRegisterState& s) { s.ShiftOpen = false; });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  const auto open = Sent(sim::cmdOpenShift);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Field(1), "Кассир Иванова");
}

// The register closes the receipt, but its answer never arrives: the host
// must learn that the receipt is done, and only one receipt must exist.
TEST_F(ReceiptFailureTest, LostCloseAnswerIsReportedAsSuccessOnce) {
  StartIdle();
  sim::TFault drop = sim::TFault::Drop(cmdCloseDoc);
  drop.Times = 10;
  Sim().InjectFault(drop);
  XeloStatus st = NewStatus();
  int32_t filled = 0;
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), &st, &filled), 0) << LastMessage();
  Sim().ClearFaults();

  const sim::TRegisterState s = Sim().State();
  EXPECT_EQ(s.ReceiptsInShift, 1);
  EXPECT_EQ(s.Doc.Type, 0);
  EXPECT_TRUE(Sent(cmdVoidDoc).empty());
  EXPECT_EQ(int64_t{st.LastDocNum}, s.Last.DocNumber);
  EXPECT_EQ(int64_t{st.LastShiftNum}, s.ShiftNumber - 1);
  EXPECT_NE(filled & 0x800, 0);
  // The log is written on its own thread: the line is waited for, then counted.
  EXPECT_TRUE(LogHas("but the register holds the document as closed"));
  EXPECT_EQ(LogCount("but the register holds the document as closed"), 1u);

  // The next receipt is a receipt of its own.
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), &st), 0) << LastMessage();
  EXPECT_EQ(Sim().State().ReceiptsInShift, 2);
  EXPECT_EQ(int64_t{st.LastDocNum}, Sim().State().Last.DocNumber);
}

// The close's answer is lost, and so are the answers to the question that
// tells a stored receipt from a voided one, through every attempt of the
// link: the question is asked again until it is answered, and the host
// learns that the receipt is done instead of printing it a second time.
TEST_F(ReceiptFailureTest, LostAnswersToTheQuestionAfterALostCloseAreAskedAgain) {
  StartIdle();
  // The instance learns the last closed receipt from a clean one.
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  sim::TFault close = sim::TFault::Drop(cmdCloseDoc);
  close.Times = 10;
  Sim().InjectFault(close);
  sim::TFault question = sim::TFault::Drop(sim::cmdGetRecData);
  question.Times = LinkTimeouts.Attempts + 1;
  Sim().InjectFault(question);
  XeloStatus st = NewStatus();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), &st), 0) << LastMessage();
  Sim().ClearFaults();

  const sim::TRegisterState s = Sim().State();
  EXPECT_EQ(s.ReceiptsInShift, 2);
  EXPECT_EQ(s.Doc.Type, 0);
  EXPECT_TRUE(Sent(cmdVoidDoc).empty());
  EXPECT_EQ(int64_t{st.LastDocNum}, s.Last.DocNumber);
  // The log is written on its own thread: the line is waited for, then counted.
  EXPECT_TRUE(LogHas("but the register holds the document as closed"));
  EXPECT_EQ(LogCount("but the register holds the document as closed"), 1u);
}

// The register loses its power before it closes the first receipt of an
// instance, and voids it on restart. A host that polled the status first
// gave the instance the last closed receipt's number, so the close that
// went unanswered is told from a close that happened: the receipt failed.
TEST_F(ReceiptFailureTest, FirstReceiptVoidedByAPowerLossAfterAStatusPollIsAFailure) {
  StartIdle();
  XeloStatus st = NewStatus();
  ASSERT_EQ(XeloGetStatus(Number, &st, 0x800), 0) << LastMessage();
  Sim().InjectFault(sim::TFault::PowerOff(250, cmdCloseDoc, false));
  const int32_t code = Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)));
  WaitPoweredOn();
  Sim().ClearFaults();
  EXPECT_NE(code, 0);
  EXPECT_EQ(Sim().State().ReceiptsInShift, 0);
  EXPECT_EQ(Sim().State().Doc.Type, 0);
}

// A register that restarts after storing the receipt refuses the repeated
// close (no document open); that too means the receipt is done.
TEST_F(ReceiptFailureTest, CloseRepeatedAfterARestartIsReportedAsSuccess) {
  StartIdle();
  Sim().InjectFault(sim::TFault::PowerOff(250, cmdCloseDoc, true));
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Sim().State().ReceiptsInShift, 1);
  EXPECT_EQ(Sim().State().Doc.Type, 0);
  EXPECT_TRUE(Sent(cmdVoidDoc).empty());
}

// The FN stores the receipt, then the printer runs out of paper (0x09): the
// receipt counts as closed; its printing is finished before the next one.
TEST_F(ReceiptFailureTest, PrinterNotReadyAfterTheFnStoredTheReceipt) {
  StartIdle();
  // The payment's answer is held while the paper runs out.
  Sim().InjectFault(sim::TFault::BusyFor(400, sim::cmdPayment));
  std::thread paperOut([this] {
    // Once the payment has reached the register (its answer is held).
    for (int i = 0; i < 2000; ++i) {
      const auto journal = Sim().Journal();
      if (std::any_of(journal.begin(), journal.end(), [](const auto& e) { return e.Command == sim::cmdPayment; }))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Sim().SetPaper(sim::TPaper::Out);
  });
  XeloStatus st = NewStatus();
  const int32_t code = Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), &st);
  paperOut.join();
  ASSERT_EQ(code, 0) << LastMessage();
  EXPECT_EQ(Sim().State().Doc.Stage, 8) << "the printing is unfinished";
  EXPECT_EQ(int64_t{st.LastDocNum}, Sim().State().Last.DocNumber);
  EXPECT_TRUE(Sent(cmdVoidDoc).empty());

  Sim().SetPaper(sim::TPaper::Present);
  Sim().ClearJournal();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x31, 0x00, 0x78, 0x30, 0x42, 0x44, 0x47, 0x31}));
  EXPECT_EQ(Sim().State().ReceiptsInShift, 2);
}

// A close the register really refused leaves the document open: the
// failure stands and the receipt is voided.
TEST_F(ReceiptFailureTest, RefusedCloseIsAFailure) {
  StartIdle();
  Sim().InjectFault(sim::TFault::Refuse(cmdCloseDoc, 0x0E));
  EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 200);
  EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u);
  EXPECT_EQ(Sim().State().ReceiptsInShift, 0);
  EXPECT_FALSE(DocumentOpen());
}

}  // namespace
}  // namespace e2e
