// Marking codes end to end: the stand-alone check with its verdict in the
// host's XML buffer, and the steps a marked item adds to a receipt.
#include <cstddef>
#include <cstring>

#include "HostPages.h"
#include "tests/e2e/UnfiscalTestFixture.h"

namespace e2e {
namespace {

using sim::cmdAddItem;
using sim::cmdMarking;
using sim::cmdOpenDoc;

// Raw code "0104601234567893215Abc123<GS>93dGVz".
constexpr const char* kCode =
    "0104601234567893215Abc123\x1d"
    "93dGVz";
// The same code as it travels in the XML. Tests send this form and expect kCode in the register's
// fields, so the two constants must be changed together.
constexpr const char* kCodeBase64 = "MDEwNDYwMTIzNDU2Nzg5MzIxNUFiYzEyMx05M2RHVno=";

class MarkingTest : public TUnfTest {
 protected:
  static std::string Marked(const std::string& attrs = "") {
    return Item(std::string("<MarkingData Value='") + kCodeBase64 + "'" + attrs + "/>");
  }
  static std::string CheckDoc(const std::string& items) {
    return Doc("CheckMarking", "<Receipt TaxType='0'><Items>" + items + "</Items></Receipt>");
  }
  // Runs a check document with a buffer of `size` bytes; the reply XML (up to
  // the first NUL) in `xml`.
  int32_t Check(const std::string& items, std::string& xml, int32_t size = 4096, int32_t* filled = nullptr) {
    buffer_.assign(static_cast<size_t>(size) + 8, '\x7f');
    status_ = NewStatus();
    status_.XMLBuffer = buffer_.data();
    status_.XMLBufferSize = size;
    const int32_t code = Fiscal(CheckDoc(items), &status_, filled);
    xml = std::string(buffer_.data(), strnlen(buffer_.data(), buffer_.size()));
    return code;
  }
  // Sub-requests of the Marking commands sent, in order.
  std::vector<std::string> MarkingSteps() {
    std::vector<std::string> out;
    for (const auto& e : Sent(cmdMarking)) out.push_back(e.Field(1));
    return out;
  }
  // The record is packed: read its field by value.
  int32_t BufferSize() const {
    int32_t size = 0;
    std::memcpy(&size, reinterpret_cast<const char*>(&status_) + offsetof(XeloStatus, XMLBufferSize), sizeof size);
    return size;
  }
  std::vector<char> buffer_;
  XeloStatus status_{};
};

TEST_F(MarkingTest, VerdictsAndMarkSigns) {
  const struct {
    int Value;
    const char* Result;
    const char* Message;
    const char* MarkSign;
  } cases[] = {
      {15, "0", "проверка пройдена, маркировка валидная", "1"},
      {3, "0", "проверка пройдена, маркировка валидная", "2"},
      {1, "1", "проверка пройдена, маркировка не валидная", "0"},
      {0, "3", "проверка не пройдена", "2"},
  };
  StartIdle();
  for (const auto& c : cases) {
    Sim().Modify([&](sim::TRegisterState& s) { s.DefaultMarking.Result = c.Value; });
    Sim().ClearJournal();
    std::string xml;
    ASSERT_EQ(Check(Marked(), xml), 0) << c.Value << ": " << LastMessage();
    EXPECT_NE(xml.find("<FiscalDocumentReturn"), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string("Result=\"") + c.Result + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string("Message=\"") + c.Message + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string("MarkSign=\"") + c.MarkSign + "\""), std::string::npos) << xml;
    // Cleared first, checked, then taken out again: nothing stays in the FN.
    EXPECT_EQ(MarkingSteps(), (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(Sent(cmdMarking).back().Field(2), "0");
    EXPECT_TRUE(Sim().State().AcceptedCodes.empty());
    EXPECT_TRUE(Sent(cmdOpenDoc).empty());
  }
  // The details of the check go to the log at level 5.
  EXPECT_TRUE(LogHas("[TLK]            Реквизит \"результат проверки сведений о товаре\" (тег 2106) 0x"));
  EXPECT_TRUE(LogHas("(тег 2105) \"Коды обработки запроса\" 0 - "));
}

TEST_F(MarkingTest, CheckRequestCarriesTheItem) {
  StartIdle();
  std::string xml;
  ASSERT_EQ(Check(Marked(" EstimatedStatus='2'"), xml), 0) << LastMessage();
  const auto check = Sent(cmdMarking).at(1);
  ASSERT_GE(check.Fields.size(), 7u);
  EXPECT_EQ(check.Fields[1], kCode);
  EXPECT_EQ(check.Field(3), "0");
  EXPECT_EQ(check.Field(4), "2");
  EXPECT_EQ(check.Field(5), "1");
  EXPECT_EQ(check.Field(6), "0");
  EXPECT_EQ(check.Field(7), "1");
}

TEST_F(MarkingTest, WorkModeWithoutOnlineCheckNeedsSpecialModes) {
  // The register's condition is the same for the three requests below, so a change in field 7
  // comes from SpecialModes or NoOnline alone.
  StartIdle([](sim::TRegisterState& s) { s.UsageConditions = 0x4000; });
  for (const bool special : {false, true}) {
    Proto()->SpecialModes = special;
    Sim().ClearJournal();
    std::string xml;
    ASSERT_EQ(Check(Marked(" NoOnline='1'"), xml), 0) << LastMessage();
    EXPECT_EQ(Sent(cmdMarking).at(1).Field(7), special ? "2" : "1");
  }
  Sim().ClearJournal();
  std::string xml;
  // SpecialModes is still true from the last round of the loop; with NoOnline='0' the field is 1
  // all the same. It takes both settings to get 2.
  ASSERT_EQ(Check(Marked(" NoOnline='0'"), xml), 0) << LastMessage();
  EXPECT_EQ(Sent(cmdMarking).at(1).Field(7), "1");
}

// A register that refuses the check does not fail the call: it returns 0, and the refusal is told
// in the verdict as Result 2 with the error code in Message.
TEST_F(MarkingTest, RefusedCheckStillGivesAVerdict) {
  StartIdle();
  Sim().Modify([](sim::TRegisterState& s) { s.DefaultMarking.Error = 0x7A; });
  std::string xml;
  ASSERT_EQ(Check(Marked(), xml), 0) << LastMessage();
  EXPECT_NE(xml.find("Result=\"2\""), std::string::npos) << xml;
  // The text is compared up to 0x7, which leaves open whether the last digit of 0x7A is written as
  // a capital.
  EXPECT_NE(xml.find("Message=\"ошибка ККТ 0x7"), std::string::npos) << xml;
  EXPECT_NE(xml.find("MarkSign=\"2\""), std::string::npos) << xml;
}

TEST_F(MarkingTest, OneMarkedItemIsRequired) {
  StartIdle();
  // No item, two marked items and one item without a mark get the same answer: anything but a
  // single marked item counts as missing data.
  for (const std::string& items : {std::string(), Marked() + Marked(), Item()}) {
    std::string xml;
    EXPECT_EQ(Check(items, xml), 303);
    EXPECT_EQ(LastMessage(), "Отсутствуют данные маркировки");
  }
}

TEST_F(MarkingTest, ReplyBufferNegotiation) {
  StartIdle();
  std::string xml;
  ASSERT_EQ(Check(Marked(), xml, 1), 304);
  const int32_t needed = BufferSize();
  ASSERT_GT(needed, 40);
  EXPECT_EQ(LastMessage(), "Need XeloStatus.XMLBufferSize " + std::to_string(needed) + " or more");

  ASSERT_EQ(Check(Marked(), xml, needed - 1), 304);
  EXPECT_EQ(BufferSize(), needed);

  ASSERT_EQ(Check(Marked(), xml, needed), 0) << LastMessage();
  EXPECT_EQ(static_cast<int32_t>(xml.size()), needed - 2);
  EXPECT_EQ(buffer_[static_cast<size_t>(needed) - 2], '\0');
  EXPECT_EQ(buffer_[static_cast<size_t>(needed) - 1], '\0');
  EXPECT_NE(xml.find("CheckMarkingInfo"), std::string::npos);

  // With FilledFields the document keeps its own code; the shortage is logged.
  int32_t filled = 0;
  EXPECT_EQ(Check(Marked(), xml, needed - 1, &filled), 0) << LastMessage();
  EXPECT_TRUE(LogHas("Need XeloStatus.XMLBufferSize"));
}

// A reply buffer the host cannot let the driver write (read-only, not
// accessible, or running into such a page) is the host's fault: 304 with
// the reason, the size needed, and a process that goes on.
TEST_F(MarkingTest, ReplyBufferTheDriverCannotWriteGives304AndTheHostLives) {
  StartIdle();
  const size_t page = testmem::THostPages::PageSize();
  const struct {
    const char* Name;
    int Protection;
    size_t Pages;
    size_t Offset;  // of XMLBuffer from the first page; the last page is locked
  } cases[] = {
      {"read-only", PROT_READ, 1, 0},
      {"no access", PROT_NONE, 1, 0},
      {"into a read-only page", PROT_READ, 2, page - 8},
  };
  for (const auto& c : cases) {
    testmem::THostPages pages(c.Pages, 1, c.Protection);
    ASSERT_NE(pages.Data(), nullptr);
    status_ = NewStatus();
    status_.XMLBuffer = pages.Data() + c.Offset;
    status_.XMLBufferSize = 4096;
    Sim().ClearJournal();
    EXPECT_EQ(Fiscal(CheckDoc(Marked()), &status_), 304) << c.Name;
    const std::string message = LastMessage();
    EXPECT_EQ(message.rfind("XeloStatusIntern.XMLBuffer copy exception: Bad address (", 0), 0u)
        << c.Name << ": " << message;
    EXPECT_GT(BufferSize(), 40) << c.Name << ": the size needed";
    EXPECT_LT(BufferSize(), 4096) << c.Name;
    // The check itself ran and left nothing in the FN.
    EXPECT_EQ(MarkingSteps(), (std::vector<std::string>{"3", "1", "2"})) << c.Name;
    EXPECT_TRUE(Sim().State().AcceptedCodes.empty()) << c.Name;

    // With FilledFields the document keeps its own code; the failure is logged.
    int32_t filled = 0;
    status_ = NewStatus();
    status_.XMLBuffer = pages.Data() + c.Offset;
    status_.XMLBufferSize = 4096;
    EXPECT_EQ(Fiscal(CheckDoc(Marked()), &status_, &filled), 0) << c.Name << ": " << LastMessage();

    // The next call with a buffer it can write gets its reply.
    std::string xml;
    ASSERT_EQ(Check(Marked(), xml), 0) << c.Name << ": " << LastMessage();
    EXPECT_NE(xml.find("CheckMarkingInfo"), std::string::npos) << xml;
  }
  EXPECT_TRUE(LogHas("XeloStatusIntern.XMLBuffer copy exception: Bad address ("));
}

TEST_F(MarkingTest, MarkedSaleOnFfd12ChecksAcceptsAndHandsTheCodeOver) {
  StartIdle();
  ASSERT_EQ(Fiscal(Sale(Marked())), 0) << LastMessage();
  std::vector<std::string> steps;
  // The journal is walked directly because the order between different commands matters here, and
  // Sent gives one command at a time.
  for (const auto& e : Sim().Journal()) {
    if (e.Command == cmdMarking) steps.push_back("79/" + e.Field(1));
    if (e.Command == cmdOpenDoc) steps.push_back("30");
    if (e.Command == cmdAddItem) steps.push_back("42");
  }
  // The old state is cleared before the document opens; the check and the acceptance follow inside
  // it, and the code is handed over just before its item.
  EXPECT_EQ(steps, (std::vector<std::string>{"79/3", "30", "79/1", "79/2", "79/15", "42"}));
  const auto handOver = Sent(cmdMarking).back();
  EXPECT_EQ(handOver.Fields.at(1), kCode);
  // Two different 15s: sub-request 15 is the handing over, and this field is the result the check
  // gave.
  EXPECT_EQ(handOver.Field(5), "15") << "the check result goes with the code";
  EXPECT_EQ(Sent(cmdMarking).at(2).Field(2), "1") << "accepted";
}

TEST_F(MarkingTest, MarkedSaleOnFfd105SendsNoMarkingCommand) {
  // With this version the mark costs the sale nothing: no marking request goes out, and the item
  // is still added once.
  SimConfig.Register.FfdVersion = 2;
  StartIdle();
  ASSERT_EQ(Fiscal(Sale(Marked())), 0) << LastMessage();
  EXPECT_TRUE(Sent(cmdMarking).empty());
  EXPECT_EQ(Sent(cmdAddItem).size(), 1u);
}

}  // namespace
}  // namespace e2e
