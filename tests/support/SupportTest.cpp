// The shared test helpers: documents the builder writes are read back by the
// driver's own loader as they were described, temporary folders go (or stay)
// as asked, and ErrorOf tells the message of the error it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fpCommon/document/ufpFiscalDocument.h"
#include "support/DocRig.h"
#include "support/Files.h"
#include "support/GTestFolders.h"
#include "support/ReceiptXml.h"

namespace {

namespace fs = std::filesystem;
using support::ErrorOf;
using TDoc = support::TLoaded<TFiscalDocument>;

// The builder tests describe a document as a value, turn it into text, load that text through TDoc
// and compare the parsed attributes with the description, so a mismatch on either the writing or
// the reading side shows. The load error is compared with an empty string before the tree is
// walked. The folder tests end the owner's scope first and look at the disk afterwards, because
// removal happens in the destructor. Int shortens the integer comparisons.
int64_t Int(const T_Attr& a) { return a.AsInteger(); }

TEST(ReceiptXml, EveryStyleReadsBackAsDescribed) {
  struct C {
    char Quote;
    bool Declaration;
  };
  // Both quote characters are crossed with and without the XML declaration, four rounds in all.
  for (const C& c : {C{'\'', true}, C{'\'', false}, C{'"', true}, C{'"', false}}) {
    // OperatorAttrs goes into the document unchanged, so it has to bring its own leading space and
    // the quotes of the current round.
    support::TReceiptXml r{.DocType = "ReturnReceipt",
                           .Operator = "Кассир Сидорова",
                           .OperatorAttrs = std::string(" Id=") + c.Quote + "7" + c.Quote,
                           .TaxType = "1",
                           .Quote = c.Quote,
                           .Declaration = c.Declaration};
    // The empty braces add an item made only of defaults, the loaf at 5000, which is checked below
    // as the second item.
    r.Add({.Name = "Молоко", .Code = "M2", .Quantity = 2000, .Price = 8990, .Tax = 3, .Department = 2}).Add({});
    // The two payments cover the items exactly: 2 x 8990 + 5000 = 22980 = 10000 + 12980.
    r.Pay({0, 10000, "Наличные", ""}).Pay({1, 12980, "Карта", ""});
    const std::string xml = r.Xml();
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" test.
    EXPECT_EQ(xml.rfind("<?xml ", 0) == 0, c.Declaration) << xml;

    TDoc d(xml);
    // ASSERT leaves the test here when loading failed, so the accessors below run only on a loaded
    // tree.
    ASSERT_EQ(d.Error, "") << xml;
    EXPECT_EQ(d.Root().DocType(kRequired).AsString(), "ReturnReceipt");
    const TOperator_Tag& op = d.Root().Header(kRequired).Operator(kRequired);
    EXPECT_EQ(op.Name(kRequired).AsString(), "Кассир Сидорова");
    const TReceipt_Tag& receipt = d.Root().Receipt(kRequired);
    EXPECT_EQ(receipt.TaxType(kRequired).AsTaxType(), ttSimplifiedIncome);
    ASSERT_EQ(receipt.Items().Count(), 2) << xml;
    const TItem_Tag& first = receipt.Items()[0];
    EXPECT_EQ(first.Name(kRequired).AsString(), "Молоко");
    EXPECT_EQ(first.Code(kRequired).AsString(), "M2");
    EXPECT_EQ(Int(first.Quantity(kRequired)), 2000);
    EXPECT_EQ(Int(first.PriceToPay(kRequired)), 8990);
    EXPECT_EQ(Int(first.Department(kRequired)), 2);
    ASSERT_EQ(first.Taxes().Count(), 1);
    EXPECT_EQ(Int(first.Taxes()[0].TaxRateIndex(kRequired)), 3);
    const TItem_Tag& bread = receipt.Items()[1];  // the defaults
    EXPECT_EQ(bread.Name(kRequired).AsString(), "Хлеб");
    EXPECT_EQ(Int(bread.PriceToPay(kRequired)), 5000);
    EXPECT_EQ(Int(bread.Quantity(kRequired)), 1000);
    ASSERT_EQ(receipt.Payments().Count(), 2);
    EXPECT_EQ(Int(receipt.Payments()[0].Value(kRequired)), 10000);
    EXPECT_EQ(receipt.Payments()[1].Name(kRequired).AsString(), "Карта");
    EXPECT_EQ(Int(receipt.Payments()[1].TypeIndex(kRequired)), 1);
  }
}

// What a test crafts by hand stands where the builder was told to put it.
TEST(ReceiptXml, TextPartsStandWhereTheyBelong) {
  const support::TItemXml item{.Attrs = " ItemKind='1'",
                               .TaxAttrs = " RateValue='2000'",
                               .Inner = "<Unfiscal><TextLine Text='после'/></Unfiscal>"};
  // The last three arguments are, in order, for the root, the header and the receipt: FFD must
  // land after Receipt, Station after Operator and Discounts after Payments.
  const std::string xml = support::DocXml("Receipt", support::ItemXml(item),
                                          support::PayXml(0, 5000) + "<Payment TypeIndex='x'/>",
                                          "<FFD><TLV Tag='1054' Value='1'/></FFD>", "<Station Id='3'/>",
                                          "<Discounts/>");
  EXPECT_EQ(xml,
            "<?xml version='1.0' encoding='utf-8'?><FiscalDocument DocType='Receipt'><Header>"
            "<Operator Name='Кассир Иванова'/><Station Id='3'/></Header><Receipt TaxType='0'><Items>"
            "<Item Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='5000' Department='1' ItemKind='1'>"
            "<Taxes><Tax TaxRateIndex='1' RateValue='2000'/></Taxes><Unfiscal><TextLine Text='после'/></Unfiscal>"
            "</Item></Items><Payments><Payment TypeIndex='0' Value='5000' Name='Оплата'/><Payment TypeIndex='x'/>"
            "</Payments><Discounts/></Receipt><FFD><TLV Tag='1054' Value='1'/></FFD></FiscalDocument>");
  // The crafted payment with TypeIndex 'x' is expected to load without an error, as no number is
  // asked of that attribute here.
  TDoc d(xml);
  EXPECT_EQ(d.Error, "");
}

TEST(ReceiptXml, SaleTotalsAreItsItemsAndTravelInSqlAndJsonText) {
  // Twelve items reach two-digit numbers: the last one is "Товар 12" with code "4611".
  for (int items : {1, 2, 12}) {
    const std::string xml = support::SaleXml(333, items);
    EXPECT_EQ(xml.find('\''), std::string::npos) << "no single quote: the text goes into SQL literals";
    TDoc d(xml);
    ASSERT_EQ(d.Error, "");
    EXPECT_EQ(d.Root().Header(kRequired).Operator(kRequired).Name(kRequired).AsString(), "Кассир Петрова");
    const TReceipt_Tag& r = d.Root().Receipt(kRequired);
    ASSERT_EQ(r.Items().Count(), items);
    for (size_t i = 0; i < static_cast<size_t>(items); ++i) {
      EXPECT_EQ(r.Items()[i].Name(kRequired).AsString(), "Товар " + std::to_string(i + 1));
      EXPECT_EQ(r.Items()[i].Code(kRequired).AsString(), "46" + std::to_string(i));
      EXPECT_EQ(Int(r.Items()[i].PriceToPay(kRequired)), 333);
    }
    ASSERT_EQ(r.Payments().Count(), 1);
    // The one payment carries the sum of the items, for twelve of them 333 x 12 = 3996.
    EXPECT_EQ(Int(r.Payments()[0].Value(kRequired)), 333 * items);
    EXPECT_EQ(Int(r.Payments()[0].TypeIndex(kRequired)), 0);
  }
  EXPECT_NE(support::SaleXml(100), support::SaleXml(101)) << "the price tells receipts apart";
}

TEST(TempDir, EachIsFreshAndGoesUnlessAFailedTestKeepsIt) {
  struct C {
    const char* Name;
    support::TTempDir::TFailed Failed;
    bool Kept;
  };
  // With no predicate, or with one that returns false, the folder must go; only a predicate that
  // returns true keeps it.
  const C cases[] = {
      {"", nullptr, false},
      {"named", nullptr, false},
      {"named", [] { return false; }, false},
      {"named", [] { return true; }, true},
  };
  for (const C& c : cases) {
    fs::path where;
    {
      // The path is copied out of the inner scope because the object is gone by the time the disk
      // is checked.
      support::TTempDir a("xelo_support", c.Name, c.Failed);
      where = a.Dir();
      ASSERT_TRUE(fs::is_directory(where)) << where;
      EXPECT_EQ(a.Path(), where.string());
      EXPECT_EQ(a.Path("x.txt"), (where / "x.txt").string());
      // The explicit length of 8 keeps the bytes after the embedded zero, where a plain literal
      // would stop. The zero and the CR LF pair would show any text-mode handling on the way.
      const std::string bytes("by\0tes\r\n", 8);
      EXPECT_EQ(support::ReadFile(a.Write("x.txt", bytes)), bytes) << "written and read as bytes";
    }
    EXPECT_EQ(fs::exists(where), c.Kept) << c.Name;
    // Only a named folder has its parent checked; an unnamed one is checked by itself.
    if (*c.Name) {
      EXPECT_EQ(fs::exists(where.parent_path()), c.Kept) << "the process's folder goes when empty";
    }
    // Clears what the kept case leaves behind, parent included. After the other cases the path no
    // longer exists, which remove_all accepts without an error.
    fs::remove_all(*c.Name ? where.parent_path() : where);
  }
}

TEST(TempDir, TwoAtOnceAreTwoFoldersAndALeftoverIsEmptied) {
  // Both objects must be alive together, otherwise the second could reuse a path already given
  // back.
  support::TTempDir a, b;
  EXPECT_NE(a.Dir(), b.Dir());
  fs::path named;
  {
    // The predicate keeps this folder past its scope, so the next object of the same name finds a
    // leftover with a file in it.
    support::TTempDir first("xelo_support", "again", [] { return true; });
    support::WriteFile(first.File("stale"), "old");
    named = first.Dir();
  }
  support::TTempDir second("xelo_support", "again");
  // The same path comes back, so the missing file proves the folder was emptied and not merely
  // replaced by another one.
  EXPECT_EQ(second.Dir(), named);
  EXPECT_FALSE(fs::exists(second.File("stale")));
}

TEST(TempDir, TestDirIsNamedByTheTest) {
  const support::TTestDir dir("xelo_support");
  // The expected name is the suite, an underscore and the test, so renaming this test means
  // changing both strings.
  EXPECT_EQ(dir.Dir().filename(), "TempDir_TestDirIsNamedByTheTest");
  EXPECT_EQ(support::TestFolderName(), "TempDir_TestDirIsNamedByTheTest");
}

TEST(ErrorOf, TellsTheMessageOfTheErrorAskedFor) {
  EXPECT_EQ(support::ErrorOf<std::runtime_error>([] { throw std::runtime_error("broken"); }), "broken");
  EXPECT_EQ(support::ErrorOf<std::runtime_error>([] {}), "no error");
  EXPECT_EQ(support::ErrorOf<std::runtime_error>([] {}, "<none>"), "<none>");
  // logic_error is not derived from range_error, so ErrorOf must let it pass through to the
  // caller.
  EXPECT_THROW(support::ErrorOf<std::range_error>([] { throw std::logic_error("other"); }), std::logic_error);
  // The empty Header makes the required Operator the first thing absent, and the message spells
  // the path to it from the root.
  TDoc d("<FiscalDocument DocType='Report'><Header/></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { d.Root().Header(kRequired).Operator(kRequired); }),
            "FiscalDocument ~ Header ~ Operator tag is absent");
}

}  // namespace
