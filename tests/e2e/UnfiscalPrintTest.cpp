// XeloUnfiscalPrint and XeloCustomerDisplay against the simulator: the
// service document around the content, pending text, attributes, barcodes,
// pauses and the void on failure.
#include <chrono>

#include "tests/e2e/UnfiscalTestFixture.h"

namespace e2e {
namespace {

using sim::cmdCloseDoc;
using sim::cmdOpenDoc;
using sim::cmdOpenDrawer;
using sim::cmdPrintBarcode;
using sim::cmdPrintTEXT;
using sim::cmdVoidDoc;

// Sends small XML bodies through Unfiscal() and checks the commands they turn into. A successful
// body ends in CloseDoc, a body that fails while being carried out ends in VoidDoc, and a
// malformed one sends nothing. Lines() gives the printed texts, while Sent() and Fields() also
// show attributes and barcode parameters. Text from TextPart and RawBlock is held back until a
// following line takes it, so the order of elements decides what is printed. Table loops clear the
// journal before each body.
class UnfiscalPrintTest : public TUnfTest {
 protected:
  // Texts of every PrintTEXT line sent.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& e : Sent(cmdPrintTEXT)) out.push_back(e.Field(1));
    return out;
  }
};

TEST_F(UnfiscalPrintTest, PartsJoinTheNextLineInOneServiceDocument) {
  StartIdle();
  ASSERT_EQ(Unfiscal("<TextPart Text='A'/><TextPart Text='B'/><TextLine Text='C'/>"), 0) << LastMessage();
  EXPECT_EQ(Codes(), (std::vector<int>{0x00, cmdOpenDoc, cmdPrintTEXT, cmdCloseDoc}));
  // The service document is type 1 and carries a single space where cash documents name the
  // cashier.
  EXPECT_EQ(Fields(Sent(cmdOpenDoc).at(0)), (std::vector<std::string>{"1", "1", " ", "1"}));
  EXPECT_EQ(Fields(Sent(cmdPrintTEXT).at(0)), (std::vector<std::string>{"ABC", "0"}));
  EXPECT_NE(Sim().TapeText().find("ABC"), std::string::npos);
  EXPECT_FALSE(DocumentOpen());
  EXPECT_TRUE(LogHas("exit Xelo.UnfiscalPrint["));
}

// Closing the document does not flush held text: the part is lost, yet the call succeeds and the
// document closes normally.
TEST_F(UnfiscalPrintTest, PendingTextLeftAtTheEndIsDropped) {
  StartIdle();
  ASSERT_EQ(Unfiscal("<TextPart Text='lost'/>"), 0) << LastMessage();
  EXPECT_TRUE(Sent(cmdPrintTEXT).empty());
  EXPECT_EQ(Sent(cmdCloseDoc).size(), 1u);
}

TEST_F(UnfiscalPrintTest, TextBlockPrintsEachLineAndTakesThePendingText) {
  StartIdle();
  ASSERT_EQ(Unfiscal("<TextPart Text='X'/><TextBlock>one\r\ntwo\rthree</TextBlock><TextLine Text=''/>"), 0)
      << LastMessage();
  // The pending X goes to the first line of the block only. "\r\n" counts as one break and a lone
  // "\r" as another, which gives three lines; the empty TextLine prints as a single space.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Xone", "two", "three", " "}));
}

TEST_F(UnfiscalPrintTest, PassLinesAndInstructionsThatPrintNothing) {
  struct {
    const char* Body;
    size_t Lines;
  } cases[] = {
      {"<Pass Lines='0'/>", 0},
      {"<Pass/>", 1},
      {"<Pass Lines='3'/>", 3},
      {"<Pass Lines='-2'/>", 0},
      {"<Beep/><Logo Number='1'/><AddInfo Name='n' Data='d'/><textline Text='skipped'/>", 0},
  };
  StartIdle();
  for (const auto& c : cases) {
    Sim().ClearJournal();
    ASSERT_EQ(Unfiscal(c.Body), 0) << c.Body << ": " << LastMessage();
    const auto sent = Sent(cmdPrintTEXT);
    EXPECT_EQ(sent.size(), c.Lines) << c.Body;
    for (const auto& e : sent) EXPECT_EQ(Fields(e), (std::vector<std::string>{" ", "0"})) << c.Body;
    EXPECT_EQ(Sent(cmdCloseDoc).size(), 1u) << c.Body;
  }
}

struct TAttrCase {
  int ModelCode;  // 8 = Pirit (font class 1), 4 = Viki Print (class 0)
  const char* Attributes;
  const char* Byte;
  const char* Description;  // the field's note in the log; "" = none
};

class UnfiscalAttributeTest : public UnfiscalPrintTest, public ::testing::WithParamInterface<TAttrCase> {};

TEST_P(UnfiscalAttributeTest, AttributeByteAndItsDescription) {
  const TAttrCase& c = GetParam();
  StartIdle([&](sim::TRegisterState& s) { s.ModelCode = c.ModelCode; });
  ASSERT_EQ(Unfiscal(std::string("<TextLine Text='t' ") + c.Attributes + "/>"), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdPrintTEXT).size(), 1u);
  EXPECT_EQ(Sent(cmdPrintTEXT)[0].Field(2), c.Byte);
  // An empty description means the row checks the byte alone.
  if (*c.Description) {
    EXPECT_TRUE(LogHas(std::string(c.Byte) + "{" + c.Description + "}")) << c.Description;
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, UnfiscalAttributeTest,
                         ::testing::Values(TAttrCase{4, "FontNum='1' BigHeight='1' BigWidth='1'", "49",
                                                     "FontNum: 1(Шрифт 9х17), DoubleHeight, DoubleWidth"},
                                           TAttrCase{4, "FontNum='5'", "2", "FontNum: 2(Шрифт 8х14)"},
                                           TAttrCase{8, "FontNum='5'", "5", "FontNum: 5(Шрифт 24х45)"},
                                           TAttrCase{8, "FontNum='9' BigWidth='1'", "38",
                                                     "FontNum: 6(Шрифт 24х45 жирный), DoubleWidth"},
                                           TAttrCase{4, "FontNum='-1'", "0", "FontNum: 0(Шрифт 12х24)"},
                                           TAttrCase{4, "BigHeight='1'", "16", "DoubleHeight"},
                                           TAttrCase{4, "BigHeight='0' BigWidth='0' Bold='1'", "0", ""}));

TEST_F(UnfiscalPrintTest, LongLineIsCutTo72Bytes) {
  StartIdle();
  const std::string text(100, 'x');
  // The letter takes two bytes in UTF-8 but one in code page 866, so this text shows which form is
  // cut. Cutting after conversion keeps 50 + 1 + 21 = 72 characters; cutting the UTF-8 text would
  // keep only 20 of the trailing letters.
  const std::string cyrillic = std::string(50, 'x') + "Ж" + std::string(49, 'y');
  ASSERT_EQ(Unfiscal("<TextLine Text='" + text + "'/><TextLine Text='" + cyrillic + "'/>"), 0) << LastMessage();
  const auto sent = Sent(cmdPrintTEXT);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Fields.at(0), std::string(72, 'x'));
  // Fields holds the bytes as sent, while Field(), used below, gives the text back in UTF-8.
  EXPECT_EQ(sent[1].Fields.at(0).size(), 72u);  // one byte per letter in code page 866
  EXPECT_EQ(sent[1].Field(1), std::string(50, 'x') + "Ж" + std::string(21, 'y'));
}

struct TBarcodeCase {
  const char* Attributes;
  std::vector<std::string> Fields;  // position, width, height, type, value
};

// A QR code takes its width from the height and not from Width: height 100 gives 4, 10 gives 2,
// and 300 is capped at 255 with width 8 even though 3 was asked for. For the other types width is
// held to 2 to 8, so 1 becomes 2 and 12 becomes 8. Height 0 becomes 1, and a missing height means
// 100. Without TextPosition the position is 2, and without Type the type is 2.
TEST_F(UnfiscalPrintTest, BarcodeWidthHeightTypeAndPosition) {
  const TBarcodeCase cases[] = {
      {"Type='QRCode' Height='100' Value='q'", {"2", "4", "100", "8", "q"}},
      {"Type='QRCode' Height='300' Width='3' Value='q'", {"2", "8", "255", "8", "q"}},
      {"Type='QRCode' Height='10' Value='q'", {"2", "2", "10", "8", "q"}},
      {"Width='1' Value='4601234567893'", {"2", "2", "100", "2", "4601234567893"}},
      {"Width='12' Height='0' TextPosition='Top' Value='460123456789'", {"1", "8", "1", "2", "460123456789"}},
      {"Type='Code-128' TextPosition='No' Width='3' Value='ABC-1'", {"0", "3", "100", "9", "ABC-1"}},
      {"Type='Code-39' TextPosition='Top&amp;Bottom' Value='XY'", {"3", "2", "100", "4", "XY"}},
  };
  StartIdle();
  for (const auto& c : cases) {
    Sim().ClearJournal();
    ASSERT_EQ(Unfiscal(std::string("<BarCode ") + c.Attributes + "/>"), 0) << c.Attributes << ": " << LastMessage();
    ASSERT_EQ(Sent(cmdPrintBarcode).size(), 1u) << c.Attributes;
    EXPECT_EQ(Fields(Sent(cmdPrintBarcode)[0]), c.Fields) << c.Attributes;
  }
  EXPECT_TRUE(LogHas("3{TopAndBottom}"));
  EXPECT_TRUE(LogHas("9{Code128}"));
}

// As with XeloOpenDrawer(), the drawer number is not sent; the command's only field is "150".
TEST_F(UnfiscalPrintTest, DrawerSendsTheFixedPulse) {
  StartIdle();
  ASSERT_EQ(Unfiscal("<Drawer Number='2'/>"), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdOpenDrawer).size(), 1u);
  EXPECT_EQ(Fields(Sent(cmdOpenDrawer)[0]), (std::vector<std::string>{"150"}));
}

TEST_F(UnfiscalPrintTest, FailingLineVoidsTheServiceDocument) {
  StartIdle();
  Sim().InjectFault(sim::TFault::Refuse(cmdPrintTEXT, 0x08));
  EXPECT_EQ(Unfiscal("<TextLine Text='one'/><TextLine Text='two'/>"), 200);
  EXPECT_EQ(Sent(cmdPrintTEXT).size(), 1u) << "the walk ends at the first failure";
  EXPECT_EQ(Sent(cmdCloseDoc).size(), 0u);
  EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u);
  // The refused line is followed by VoidDoc alone.
  const std::vector<uint8_t> cmds = Commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], cmdPrintTEXT);
  EXPECT_EQ(cmds.back(), cmdVoidDoc);
  EXPECT_FALSE(DocumentOpen());
}

TEST_F(UnfiscalPrintTest, WaitPausesWithinItsBoundAndRefusesBeyond) {
  StartIdle();
  // A steady clock keeps the measurement independent of changes to the system time. Only the lower
  // bound is checked, so a slow machine cannot fail the test.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Unfiscal("<Wait MSecs='60'/><Wait/>"), 0) << LastMessage();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

  // The first row is one past the limit. The next two have the same low 32 bits, so their separate
  // messages show that the value is not squeezed into 32 bits before the check.
  const struct {
    const char* MSecs;
    const char* Message;
  } refused[] = {
      {"60001", "Invalid Wait MSecs value 60001, must be in limits [0...60000]"},
      {"4294967295", "Invalid Wait MSecs value 4294967295, must be in limits [0...60000]"},
      {"-1", "Invalid Wait MSecs value -1, must be in limits [0...60000]"},
  };
  for (const auto& c : refused) {
    Sim().ClearJournal();
    EXPECT_EQ(Unfiscal(std::string("<TextLine Text='a'/><Wait MSecs='") + c.MSecs + "'/><TextLine Text='b'/>"), 200);
    EXPECT_EQ(LastMessage(), c.Message);
    // The bound is checked when the walk reaches the Wait: the line before it is already printed,
    // the one after it never is, and the open document has to be voided.
    EXPECT_EQ(Sent(cmdPrintTEXT).size(), 1u) << c.MSecs;
    EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u) << c.MSecs;
  }
}

TEST_F(UnfiscalPrintTest, MalformedInstructionIsFoundBeforeAnythingIsSent) {
  StartIdle();
  // A missing attribute stops the call before the walk starts, so even the valid first line is not
  // sent and there is no document to void. The code is 8 here, against 200 for a failure on the
  // way.
  EXPECT_EQ(Unfiscal("<TextLine Text='a'/><TextLine/>"), 8);
  EXPECT_EQ(LastMessage(), "Unprocessed exception: Unfiscal ~ TextLine - Text attribute is absent");
  EXPECT_TRUE(Sim().Journal().empty());
  EXPECT_EQ(Sim().TapeText(), "");
  EXPECT_FALSE(DocumentOpen());
}

TEST_F(UnfiscalPrintTest, RawBlockTextJoinsTheNextLine) {
  StartIdle();
  // "Привет" in code page 866, Base64.
  ASSERT_EQ(Unfiscal("<RawBlock Encoding='Base64'>j+CooqXi</RawBlock><RawBlock>!</RawBlock><TextLine Text=''/>"), 0)
      << LastMessage();
  // Both blocks, encoded and plain, collect in the same pending text. The empty TextLine releases
  // it and adds nothing; its single space appears only when no text is waiting.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Привет!"}));
}

TEST_F(UnfiscalPrintTest, CustomerDisplaySendsNothing) {
  StartIdle();
  const char* xml = "<Unfiscal><TextLine Text='на дисплей'/></Unfiscal>";
  EXPECT_EQ(XeloCustomerDisplay(Number, xml, 0), 0) << LastMessage();
  EXPECT_TRUE(Sim().Journal().empty());
  // The content is still checked although nothing is sent for it: a root other than Unfiscal is
  // refused with 303.
  EXPECT_EQ(XeloCustomerDisplay(Number, "<Display/>", 0), 303);
}

}  // namespace
}  // namespace e2e
