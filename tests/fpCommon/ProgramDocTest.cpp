// The programming document: loader, clock, taxes and departments.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fpCommon/document/ufpProgramFR.h"
#include "support/DocRig.h"

namespace {

using support::ErrorOf;

TEST(ProgramLoad, ErrorTexts) {
  // The text starts out stale to prove that a successful load clears it.
  std::string err = "stale";
  TProgramFR ok("<ProgramFR/>", err);
  EXPECT_EQ(err, "");
  ASSERT_NE(ok.Root(), nullptr);
  EXPECT_EQ(ok.RootNode().Name(), "ProgramFR");

  // Empty input has its own message and is not reported as a syntax error. No tree is built.
  TProgramFR empty("", err);
  EXPECT_EQ(err, "ProgramFR xml root element is absent");
  EXPECT_EQ(empty.Root(), nullptr);

  TProgramFR bad("<ProgramFR>", err);
  // Only the prefix is compared, because the rest of the message depends on the parser.
  EXPECT_EQ(err.rfind("ProgramFR xml loading syntax error: ", 0), 0u) << err;
  EXPECT_EQ(bad.Root(), nullptr);

  // Another root still gets its tree; the error tells the caller to stop.
  TProgramFR other("<programfr><ProgramDateTime/></programfr>", err);
  EXPECT_EQ(err, "ProgramFR xml root element is not ProgramFR");
  ASSERT_NE(other.Root(), nullptr);
  EXPECT_FALSE(other.Root()->ProgramDateTime(kOptional).IsAbsent());
}

TEST(ProgramDoc, ClockOnlyAndEmpty) {
  std::string err;
  TProgramFR clock("<ProgramFR><ProgramDateTime Source='PC'/></ProgramFR>", err);
  EXPECT_FALSE(clock.Root()->ProgramDateTime(kOptional).IsAbsent());
  // Without ProgramTaxes the tax list is simply empty; asking for it does not raise an error.
  EXPECT_EQ(clock.Root()->Taxes().Count(), 0);
  // With kRequired a missing tag becomes an error that gives the path from the root. With
  // kOptional the caller gets an object whose IsAbsent is true.
  EXPECT_EQ(ErrorOf([&] { clock.Root()->ProgramDepartments(kRequired); }),
            "ProgramFR ~ ProgramDepartments tag is absent");
  TProgramFR empty("<ProgramFR/>", err);
  EXPECT_TRUE(empty.Root()->ProgramDateTime(kOptional).IsAbsent());
  // An absent element can still be walked: its list of departments is empty.
  EXPECT_EQ(empty.Root()->ProgramDepartments(kOptional).Departments().Count(), 0);
}

TEST(ProgramDoc, TaxesAndDepartments) {
  std::string err;
  TProgramFR doc(
      "<ProgramFR>"
      "<ProgramTaxes><Tax TaxRateIndex='0' RateValue='2000' RateName='НДС 20%'/>"
      "<Tax TaxRateIndex='1' RateValue='1000'/><!-- c --><Tax TaxRateIndex='12' RateValue='0' RateName='x'/>"
      "<ProgramDepartments><Department Number='9' Name='misplaced'/></ProgramDepartments></ProgramTaxes>"
      "<ProgramTaxes><Tax TaxRateIndex='5'/></ProgramTaxes>"
      "<ProgramDepartments DefaultDepartmentName='Общий'>"
      "<Department Number='1' Name='Продукты'/><Department Number='0' Name='Ноль'/><Department Name='x'/>"
      "</ProgramDepartments></ProgramFR>",
      err);
  ASSERT_EQ(err, "");
  const TarTax_Tag& taxes = doc.Root()->Taxes();
  // The three entries come from the first ProgramTaxes alone. The comment between them is skipped,
  // and the second ProgramTaxes with index 5 is not added.
  ASSERT_EQ(taxes.Count(), 3);
  EXPECT_EQ(taxes[0].RateName(kRequired).AsString(), "НДС 20%");
  EXPECT_EQ(taxes[0].RateValue(kRequired).AsInteger(), 2000);
  // A missing attribute is no fault at loading; the error comes only when it is read as required.
  // The path leaves out ProgramTaxes.
  EXPECT_EQ(ErrorOf([&] { taxes[1].RateName(kRequired); }), "ProgramFR ~ Tax - RateName attribute is absent");
  EXPECT_EQ(taxes[2].TaxRateIndex(kRequired).AsInteger(), 12);
  const TarDepartment_Tag& deps = doc.Root()->ProgramDepartments(kRequired).Departments();
  // The misplaced department under ProgramTaxes is not among these. Entries with number 0 or with
  // no number at all keep their place in the list.
  ASSERT_EQ(deps.Count(), 3);
  EXPECT_EQ(deps[0].Name(kRequired).AsString(), "Продукты");
  EXPECT_EQ(deps[1].Number(kRequired).AsInteger(), 0);
  EXPECT_EQ(ErrorOf([&] { deps[2].Number(kRequired); }),
            "ProgramFR ~ ProgramDepartments ~ Department - Number attribute is absent");
}

TEST(ProgramDoc, DepartmentsInsideTaxesAreNotFound) {
  std::string err;
  TProgramFR doc(
      "<ProgramFR><ProgramTaxes><ProgramDepartments><Department Number='1' Name='x'/></ProgramDepartments>"
      "</ProgramTaxes></ProgramFR>",
      err);
  // Only direct children of the root are searched, so a nested ProgramDepartments counts as
  // absent.
  EXPECT_TRUE(doc.Root()->ProgramDepartments(kOptional).IsAbsent());
}

}  // namespace
