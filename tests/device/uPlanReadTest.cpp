// Reading host documents into plans: the values in sending order, the stops
// a check on the way leaves, and nothing read behind a stop.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "device/uPlanRead.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "support/DocRig.h"
#include "support/ReceiptXml.h"

namespace {

// A loaded fiscal document that stays alive for the test.
using TDoc = support::TLoaded<TFiscalDocument>;

// The last two parameters are both plain strings with defaults, so swapping them still compiles:
// extra lands at the root of the document, receiptExtra inside the receipt. Footers go through the
// first, discounts through the second.
std::string Receipt(const std::string& items, const std::string& payments, const std::string& extra = "",
                    const std::string& receiptExtra = "") {
  return support::TReceiptXml{
      .Operator = "Кассир", .Items = items, .Payments = payments, .ReceiptExtra = receiptExtra, .RootExtra = extra}
      .Xml();
}

const std::string kItem = support::ItemXml({.Quantity = 1500, .Tax = 4, .Department = 25});
// The barcode carries no attributes. The document still loads with it, and the failure appears
// when a plan is read as far as the footer, so it shows whether reading got that far.
const std::string kUnreadableFooter = "<Footer><Unfiscal><BarCode/></Unfiscal></Footer>";

std::string Pay(int type, int64_t value, const std::string& name) { return support::PayXml(type, value, name); }

TEST(PlanRead, PaymentsAreInSendingOrderNonCashFirstAndNegativeOnesDropped) {
  // The input mixes cash (type 0) and other types on purpose. The type 1 payment moves to the
  // front, the two cash payments keep their document order behind it, and the -5 payment leaves no
  // entry, so four inputs give three.
  TDoc d(Receipt(kItem, Pay(0, 100, "нал A") + Pay(1, 200, "карта") + Pay(0, 300, "нал B") + Pay(2, -5, "минус")));
  ASSERT_EQ(d.Error, "");
  const TReceiptPlan plan = ReadReceiptPlan(d.Root(), TPlanRegister());
  // The size is asserted, not just expected, because the indexing below would run past the end of
  // a shorter vector.
  ASSERT_EQ(plan.Payments.size(), 3u);
  EXPECT_EQ(plan.Payments[0].Name, "карта");
  EXPECT_EQ(plan.Payments[1].Name, "нал A");
  EXPECT_EQ(plan.Payments[2].Name, "нал B");
  EXPECT_EQ(plan.Payments[2].Value, 300);
  EXPECT_FALSE(plan.Stop);
  EXPECT_EQ(plan.Cashier.Name, "Кассир");
  ASSERT_EQ(plan.Items.size(), 1u);
  // The item was built with department 25, yet the plan holds 16, while quantity and tax index
  // pass through unchanged.
  EXPECT_EQ(plan.Items[0].Values.Department, 16);
  EXPECT_EQ(plan.Items[0].Values.Fields.Quantity, 1500);
  EXPECT_EQ(plan.Items[0].TaxRateIndex, 4);
  EXPECT_FALSE(plan.Items[0].Requisites);
}

// The stop keeps what comes before it; what lies behind (here a footer the
// driver cannot read) is not read at all.
TEST(PlanRead, ACheckOnTheWayStopsTheReadingThere) {
  const struct {
    const char* Name;
    std::string Payments;
    std::string Discounts;
    int32_t Code;
    std::string Message;
    // In the first case type 2 is taken, type 16 stops the reading, and the cash payment sorted
    // last is not reached, which leaves 1. The discount cases leave 0 even though their payment is
    // valid, because discounts are checked before payments.
    size_t PaymentsBefore;
  } cases[] = {
      {"payment type 16", Pay(2, 100, "b") + Pay(16, 1, "x") + Pay(0, 5, "c"), "", 200,
       "Invalid Payment index value 16, must be in limits [0...15]", 1},
      {"two discounts", Pay(0, 5, "c"),
       "<Discounts><Discount Value='-1' Name='a'/><Discount Value='-2' Name='b'/>"
       "</Discounts>",
       303, "Не поддерживается больше одной скидки округления", 0},
      {"a markup", Pay(0, 5, "c"), "<Discounts><Discount Value='1' Name='a'/></Discounts>", 303,
       "Не поддерживается наценка округления", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDoc d(Receipt(kItem, c.Payments, kUnreadableFooter, c.Discounts));
    const TReceiptPlan plan = ReadReceiptPlan(d.Root(), TPlanRegister());
    ASSERT_TRUE(plan.Stop);
    EXPECT_EQ(plan.Stop->Code, c.Code);
    EXPECT_EQ(plan.Stop->Message, c.Message);
    EXPECT_EQ(plan.Payments.size(), c.PaymentsBefore);
    // With two discounts, not even the first one is kept in the plan.
    EXPECT_FALSE(plan.Discount);
    EXPECT_TRUE(plan.Footer.Steps.empty());
  }
  // The counterpart of the cases above: with nothing to stop it, reading reaches the same footer
  // and throws. Without this check the empty footer steps would not prove that the footer was
  // skipped.
  TDoc d(Receipt(kItem, Pay(0, 5, "c"), kUnreadableFooter));
  EXPECT_THROW(ReadReceiptPlan(d.Root(), TPlanRegister()), EXmlTagError);
}

TEST(PlanRead, ABlockBecomesLinesBarcodesBlankLinesPausesAndPulses) {
  const std::string xml =
      "<?xml version='1.0' encoding='utf-8'?><Unfiscal>"
      "<TextPart Text='a'/><TextBlock FontNum='5' BigHeight='1'>b&#13;&#10;c</TextBlock>"
      "<TextLine Text=''/><Pass Lines='3'/><Pass Lines='-1'/><Wait MSecs='0'/><Wait MSecs='20'/>"
      "<BarCode Type='QRCode' Height='300' Value='Q'/><Drawer/><Beep/>"
      "<Wait MSecs='60001'/><TextLine/></Unfiscal>";
  std::string error;
  TUnfiscal doc(xml.c_str(), error);
  ASSERT_EQ(error, "");
  TPlanRegister vikiPrint;
  vikiPrint.ModelIndex = 1;  // font class 0: three fonts
  const TUnfiscalPlan plan = ReadUnfiscalPlan(doc.Root(), vikiPrint);
  // Seven steps remain because Pass with -1, Wait with 0 and Beep leave none, and the Wait of
  // 60001 stops the plan before the last TextLine.
  ASSERT_EQ(plan.Steps.size(), 7u);
  const auto& first = std::get<TPlanTextLine>(plan.Steps[0]);
  // A TextPart does not end its line: "a" is joined to the first line of the block that follows,
  // and the line break inside the block starts "c" as a step of its own.
  EXPECT_EQ(first.Text, "ab");
  // Font 5 does not exist among three fonts, so 2 is used, and 16 is added for double height. Both
  // lines of the block carry the same sum, 18.
  EXPECT_EQ(first.Attributes, 2 + 16);
  EXPECT_EQ(first.Note, "FontNum: 2(Шрифт 8х14), DoubleHeight");
  EXPECT_EQ(std::get<TPlanTextLine>(plan.Steps[1]).Text, "c");
  EXPECT_EQ(std::get<TPlanTextLine>(plan.Steps[1]).Attributes, 18);
  EXPECT_EQ(std::get<TPlanTextLine>(plan.Steps[2]).Text, " ") << "an empty line goes out as one blank";
  EXPECT_EQ(std::get<TPlanBlankLines>(plan.Steps[3]).Count, 3);
  EXPECT_EQ(std::get<TPlanWait>(plan.Steps[4]).Ms, 20);
  const auto& qr = std::get<TPlanBarcode>(plan.Steps[5]);
  // The document gives no width or position, so 8 and "Bottom" are defaults; the given height of
  // 300 is cut to 255.
  EXPECT_EQ(qr.Width, 8);
  EXPECT_EQ(qr.Height, 255);
  EXPECT_EQ(qr.Type, 8);
  EXPECT_STREQ(qr.TypeName, "QRCode");
  EXPECT_STREQ(qr.PositionName, "Bottom");
  EXPECT_TRUE(std::holds_alternative<TPlanDrawer>(plan.Steps[6]));
  ASSERT_TRUE(plan.Stop);
  EXPECT_EQ(plan.Stop->Message, "Invalid Wait MSecs value 60001, must be in limits [0...60000]");
}

TEST(PlanRead, TextAroundAnItemGoesWhereItsPositionSaysAndPriceLinesFitTheWidth) {
  const std::string name45(45, 'x');
  const std::string item =
      "<Item Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='5000' Department='1'><Taxes><Tax TaxRateIndex='1'/>"
      "</Taxes><Unfiscal Position='Before'><TextLine Text='до'/></Unfiscal><DiscInfos><DiscInfo Name='" +
      name45 + "' Value='-1250'><Unfiscal><TextLine Text='после'/></Unfiscal></DiscInfo></DiscInfos></Item>";
  TDoc d(Receipt(item, Pay(0, 5, "c")));
  ASSERT_EQ(d.Error, "");
  const TReceiptPlan plan = ReadReceiptPlan(d.Root(), TPlanRegister());
  ASSERT_EQ(plan.Items.size(), 1u);
  const TItemPlan& i = plan.Items[0];
  // The item's text names its position and goes before the item. The text inside DiscInfo names
  // none and ends up after its price line.
  ASSERT_EQ(i.Before.Steps.size(), 1u);
  EXPECT_TRUE(i.After.Steps.empty());
  ASSERT_EQ(i.ChildLines.size(), 1u);
  // The name gives way to the amount: 45 characters are cut to 34, and the 7 characters of "
  // -12.50" follow whole, 41 in all. The value -1250 is in hundredths.
  EXPECT_EQ(i.ChildLines[0].Line, std::string(34, 'x') + " -12.50");
  EXPECT_TRUE(i.ChildLines[0].Before.Steps.empty());
  EXPECT_EQ(std::get<TPlanTextLine>(i.ChildLines[0].After.Steps.at(0)).Text, "после");
}

TEST(PlanRead, Ffd105CorrectionKeepsItsAmountsAndStopsOnSeveralTaxationSystems) {
  auto doc = [](const std::string& sno) {
    return support::TReceiptXml{.DocType = "CorrectionReceipt",
                                .Operator = "Кассир",
                                .RootExtra =
                                    "<FFD><TLV Tag='1173' Value='0'/><TLV Tag='1054' Value='1'/><TLV "
                                    "Tag='1055' Value='" +
                                    sno +
                                    "'/><TLV Tag='1177' Value='Ошибка'/><TLV Tag='1178' "
                                    "Value='2026-12-01T00:00:00'/><TLV Tag='1179' Value='A-15'/><TLV "
                                    "Tag='1081' Value='700'/></FFD>",
                                .WithReceipt = false}
        .Xml();
  };
  TDoc one(doc("4"));
  const TCorrectionPlan plan = ReadCorrectionPlan(one.Root());
  EXPECT_FALSE(plan.Stop);
  // Tag 1055 is a bit mask and the plan holds the bit's index: 4 is 1 << 2, hence 2.
  EXPECT_EQ(plan.Sno, 2);
  EXPECT_EQ(plan.Payments[0], 0);
  EXPECT_EQ(plan.Payments[1], 700);
  // The basis number and name each gain a trailing blank that the document does not have.
  EXPECT_EQ(plan.Correction.BasisNumber, "A-15 ");
  EXPECT_EQ(plan.BasisName, "Ошибка ");
  EXPECT_EQ(plan.Correction.BasisDate.Day, 1);

  // 5 is 4 + 1, two bits set, so no single index can stand for it and the plan stops.
  TDoc two(doc("5"));
  const TCorrectionPlan stopped = ReadCorrectionPlan(two.Root());
  ASSERT_TRUE(stopped.Stop);
  EXPECT_EQ(stopped.Stop->Message, "Multiple SNO present");
}

TEST(PlanRead, ACashierNeededLaterKeepsTheFailureOfReadingTheName) {
  TDoc d(
      "<?xml version='1.0' encoding='utf-8'?><FiscalDocument DocType='Report'><Header><Operator/></Header>"
      "</FiscalDocument>");
  // This reference points into the document owned by d, so d has to outlive it.
  const TOperator_Tag& cashier = d.Root().Header(kRequired).Operator(kRequired);
  EXPECT_THROW(ReadCashier(cashier), EXmlTagError);
  // The same operator without a name does not throw here. The exception is stored in the plan, so
  // a caller that never needs the cashier is not disturbed, and one that does can rethrow it.
  const TPlanCashier later = ReadCashierWhenNeeded(cashier);
  // Asserted first because rethrowing a null exception pointer is undefined behaviour.
  ASSERT_TRUE(later.Unreadable);
  EXPECT_THROW(std::rethrow_exception(later.Unreadable), EXmlTagError);
}

}  // namespace
