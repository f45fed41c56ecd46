// Customer data on the close command and the correction receipts.
#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

using sim::cmdCloseDoc;

// The property names under which a receipt carries the electronic flag and the buyer's contact.
// Both contact names feed the same close field; the cases below use kContactAlt once and kContact
// once, so either one breaking shows up.
constexpr const char* kElectronic = "{2A8EF470-821B-43B6-B16E-2517DDD1F768}";
constexpr const char* kContact = "{44727918-5294-40F8-9FF8-65270A8E2C9C}";
constexpr const char* kContactAlt = "{A598C6FD-E347-414C-8E40-E5B846973ACF}";

// Builds the custom properties block in the order given; an empty list gives an empty element.
// Names and data go in as they are, without escaping, so they must already be valid XML text.
std::string Props(const std::vector<std::pair<std::string, std::string>>& props) {
  std::string xml = "<CustomProperties>";
  for (const auto& [name, data] : props)
    xml += "<CustomProp><Name>" + name + "</Name><Data>" + data + "</Data></CustomProp>";
  return xml + "</CustomProperties>";
}

class ReceiptCustomerTest : public TReceiptTest {
 protected:
  // Takes the first close in the journal, and at(0) throws if none was sent. A test that closes
  // several receipts must clear the journal before each one, or it reads the first close again.
  std::vector<std::string> CloseFields() { return Fields(Sent(cmdCloseDoc).at(0)); }
};

// The contact and the electronic flag on the close command, by the
// receipt's custom properties and the default contact setting.
struct TContactCase {
  const char* Name;  // the test's name
  std::vector<std::pair<std::string, std::string>> Props;
  const char* DefaultContact;  // DefCustomerEmailPhone; null: not set
  // The field numbers here count from 1, while the checks index from 0: field 2 is f.at(1) and
  // field 3 is f.at(2).
  const char* Contact;         // close field 2
  const char* Electronic;      // close field 3
  const char* LogText;         // a line the log must have; null: none
};

// Only the parameter interface is added, because the fixture already brings in the test base
// class; TestWithParam would bring it in a second time.
class ReceiptContactTest : public ReceiptCustomerTest, public ::testing::WithParamInterface<TContactCase> {};

TEST_P(ReceiptContactTest, OnTheClose) {
  const TContactCase& c = GetParam();
  // Null leaves the setting out altogether, while an empty string writes it as empty. The last
  // case depends on that difference.
  if (c.DefaultContact) Params["DefCustomerEmailPhone"] = c.DefaultContact;
  StartIdle();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000), "", Props(c.Props))), 0) << LastMessage();
  const auto f = CloseFields();
  EXPECT_EQ(f.at(1), c.Contact);
  EXPECT_EQ(f.at(2), c.Electronic);
  // Null means the log is not checked; it does not mean that the log must stay silent.
  if (c.LogText) {
    EXPECT_TRUE(LogHas(c.LogText));
  }
}

// The flag reaches the register as 1 only if a contact is found, in the properties or in the
// default setting. With neither, the receipt still goes through, but as a printed one with flag 0.
// A contact alone does not make a receipt electronic.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiptContactTest,
                         ::testing::Values(TContactCase{"ElectronicWithContact",
                                                        {{kElectronic, "1"}, {kContactAlt, "buyer@example.com"}},
                                                        nullptr,
                                                        "buyer@example.com",
                                                        "1",
                                                        nullptr},
                                           TContactCase{"ContactWithoutElectronicMarkIsAPaperReceipt",
                                                        {{kContact, "+79990001122"}},
                                                        nullptr,
                                                        "+79990001122",
                                                        "0",
                                                        nullptr},
                                           TContactCase{"ElectronicWithoutContactTakesTheDefault",
                                                        {{kElectronic, "1"}},
                                                        "shop@example.com",
                                                        "shop@example.com",
                                                        "1",
                                                        "будет использовано значение по умолчанию из этой настройки"},
                                           TContactCase{"ElectronicWithoutContactOrDefaultIsPrinted",
                                                        {{kElectronic, "1"}},
                                                        "",
                                                        "",
                                                        "0",
                                                        "в ККТ будет отправлен документ в печатном виде"}),
                         [](const ::testing::TestParamInfo<TContactCase>& test) {
                           // GoogleTest builds the test's name from this, so each case needs a
                           // unique, non-empty name of ASCII letters and digits.
                           return std::string(test.param.Name);
                         });

// The two numbers differ only in the last digit, the check digit. For 770123456 the weighted sum
// is 176, divisible by 11, so the digit must be 0. The first number is padded to twelve
// characters; the second is dropped, yet the receipt still succeeds.
TEST_F(ReceiptCustomerTest, InvoiceInnIsNormalised) {
  StartIdle();
  const struct {
    const char* Inn;
    const char* Sent;
    const char* Log;
  } cases[] = {
      {"7701234560", "007701234560", "для организации добавляем \"00\" спереди"},
      {"7701234561", "", "Некорректный формат тега 1228 (ИНН покупателя) \"7701234561\""},
  };
  for (const auto& c : cases) {
    Sim().ClearJournal();
    const std::string invoice = std::string("<Invoice Name='ООО Покупатель' INN='") + c.Inn + "'/>";
    ASSERT_EQ(Fiscal(DocXml("Invoice", ItemXml({}), PayXml(0, 5000), invoice)), 0) << c.Inn << ": " << LastMessage();
    const auto f = CloseFields();
    // The name is expected in both cases: a rejected INN empties its own field and nothing else.
    EXPECT_EQ(f.at(8), "ООО Покупатель");
    EXPECT_EQ(f.at(9), c.Sent) << c.Inn;
    EXPECT_TRUE(LogHas(c.Log)) << c.Log;
  }
}

TEST_F(ReceiptCustomerTest, CustomerAddressAddsTheFfd12Fields) {
  StartIdle();
  const std::string invoice = "<Invoice Name='Иванов' INN='' Address='г. Москва, ул. Мира, 1'/>";
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000), invoice)), 0) << LastMessage();
  const auto f = CloseFields();
  // An address extends the close from ten fields to fifteen and comes last. The size is asserted
  // first because f[14] is not range-checked.
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(f[14], "г. Москва, ул. Мира, 1");
  EXPECT_EQ(f[9], "") << "an empty INN is dropped";
}

// A correction receipt of FFD 1.05 (no Receipt element): `ffd` under the root.
std::string CorrectionXml(const std::string& ffd) {
  return support::TReceiptXml{.DocType = "CorrectionReceipt",
                              .Operator = "Кассир",
                              .RootExtra = ffd,
                              .WithReceipt = false,
                              .Declaration = false}
      .Xml();
}

// The correction's TLV block. The 1.05 form needs the taxation system and the amounts in it; the
// FFD 1.2 test leaves both out and gives items and payments instead.
std::string CorrectionFfd(const std::string& sno, bool withAmounts = true,
                          const std::string& basisDate = "2026-12-01T00:00:00") {
  std::string ffd =
      "<FFD><TLV Tag='1173' Value='0'/><TLV Tag='1054' Value='1'/>"
      "<TLV Tag='1177' Value='Ошибка кассира'/><TLV Tag='1178' Value='" +
      basisDate +
      "'/>"
      "<TLV Tag='1179' Value='A-15'/>";
  // Only an empty string leaves the tag out. "0" still writes it, which the test of missing
  // taxation systems relies on.
  if (!sno.empty()) ffd += "<TLV Tag='1055' Value='" + sno + "'/>";
  if (withAmounts) ffd += "<TLV Tag='1031' Value='12000'/><TLV Tag='1105' Value='12000'/>";
  return ffd + "</FFD>";
}

TEST_F(ReceiptCustomerTest, Ffd105CorrectionReceiptInOneCommand) {
  StartIdle([](sim::TRegisterState& s) { s.FfdVersion = 2; });
  const std::string doc = CorrectionXml(CorrectionFfd("1"));
  ASSERT_EQ(Fiscal(doc), 0) << LastMessage();
  const auto rec = Sent(sim::cmdPrintCorrRec);
  ASSERT_EQ(rec.size(), 1u);
  const auto f = Fields(rec[0]);
  ASSERT_EQ(f.size(), 17u);
  EXPECT_EQ(f[0], "Кассир");
  // Amounts are given in hundredths and sent in whole units: 12000 becomes 120.
  EXPECT_EQ(f[1], "120");
  EXPECT_EQ(f[7], "011226");
  // The number and the reason are sent with one trailing blank, although the tags have none.
  EXPECT_EQ(f[8], "A-15 ");
  EXPECT_EQ(f[9], "Ошибка кассира ");
  EXPECT_EQ(f[13], "120") << "tag 1105";
  EXPECT_EQ(f[16], "");
  EXPECT_EQ(Sim().State().ReceiptsInShift, 1);
}

// The basis date as the register gets it; a time of day alone lies on the
// zero day of the date-time model, 30.12.1899.
TEST_F(ReceiptCustomerTest, CorrectionBasisDateField) {
  const struct {
    const char* Value;
    const char* Sent;
  } cases[] = {{"2026-12-01T00:00:00", "011226"}, {"2024-02-29", "290224"}, {"T10:20:30", "301299"}};
  // Each pass starts and ends its own session, so the journal holds one correction and the size
  // check works without clearing it.
  for (const auto& c : cases) {
    StartIdle([](sim::TRegisterState& s) { s.FfdVersion = 2; });
    const std::string doc = CorrectionXml(CorrectionFfd("1", true, c.Value));
    ASSERT_EQ(Fiscal(doc), 0) << c.Value << ": " << LastMessage();
    const auto rec = Sent(sim::cmdPrintCorrRec);
    ASSERT_EQ(rec.size(), 1u) << c.Value;
    // The field is DDMMYY, so the century is lost: 30.12.1899 gives 301299.
    EXPECT_EQ(Fields(rec[0])[7], c.Sent) << c.Value;
    Done();
  }
}

// The value is a bit mask. 3 is 1 + 2, two systems at once; 64 is a single bit but counts as none,
// just as 0 does.
TEST_F(ReceiptCustomerTest, Ffd105CorrectionNeedsExactlyOneTaxationSystem) {
  StartIdle([](sim::TRegisterState& s) { s.FfdVersion = 2; });
  const struct {
    const char* Sno;
    const char* Message;
  } cases[] = {{"0", "SNO is not present"}, {"64", "SNO is not present"}, {"3", "Multiple SNO present"}};
  for (const auto& c : cases) {
    const std::string doc = CorrectionXml(CorrectionFfd(c.Sno));
    EXPECT_EQ(Fiscal(doc), 200) << c.Sno;
    EXPECT_EQ(LastMessage(), c.Message) << c.Sno;
  }
  // The journal is not cleared between cases, so this covers all three refusals.
  EXPECT_TRUE(Sent(sim::cmdPrintCorrRec).empty());
}

TEST_F(ReceiptCustomerTest, Ffd12CorrectionReceiptIsOpenedAsACorrection) {
  StartIdle();
  // Tax index 0 triggers the sale warning on an ordinary receipt, which gives the log check at the
  // end something to catch.
  TItemXml vat20;
  vat20.Tax = 0;
  const std::string doc = DocXml("CorrectionReceipt2", ItemXml(vat20), PayXml(0, 5000), CorrectionFfd("", false));
  ASSERT_EQ(Fiscal(doc), 0) << LastMessage();
  // The correction command takes the place of the ordinary open, here with nine fields against
  // seventeen in the 1.05 form.
  EXPECT_TRUE(Sent(sim::cmdOpenDoc).empty());
  const auto rec = Sent(sim::cmdPrintCorrRec);
  ASSERT_EQ(rec.size(), 1u);
  const auto f = Fields(rec[0]);
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[0], "Кассир Иванова");
  EXPECT_EQ(f[5], "");
  EXPECT_EQ(f[7], "011226");
  EXPECT_EQ(f[8], "A-15 ");
  EXPECT_EQ(Sim().State().ReceiptsInShift, 1);
  // A correction is no sale: the VAT remap warns only for sales.
  EXPECT_EQ(LogCount("В чеке продажи"), 0u);
}

}  // namespace
}  // namespace e2e
