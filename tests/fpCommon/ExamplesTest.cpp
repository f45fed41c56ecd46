// Every example document loads and reads the way the driver's operations
// read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpProgramFR.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "fpCommon/document/ufpValidators.h"
#include "fpCommon/parameters/ufpOptions.h"
#include "support/Files.h"

namespace {
using support::ReadFile;

namespace fs = std::filesystem;

// Reads the receipt body as the receipt flow does; raises on a bad value.
void ReadReceipt(const TFiscalDocument_Tag& root) {
  // A missing Receipt element raises here and ends up in the test's catch block, so this function
  // needs no null check.
  const TReceipt_Tag& r = root.Receipt(kRequired);
  r.TaxType(kOptional, "0").AsTaxType();
  for (const TItem_Tag& item : r.Items()) {
    item.Name(kRequired).AsString();
    item.Code(kRequired).AsString();
    item.Quantity(kRequired).AsInteger();
    // The default is empty text, which AsInteger refuses, so an item without PriceToPay raises
    // about its value and not about an absent attribute.
    item.PriceToPay(kOptional, "").AsInteger();
    item.Department(kRequired).AsInteger();
    item.ForAdvance(kOptional, "0").AsInteger();
    item.QuantityUnitType(kOptional, "0").AsInteger();
    item.PartsPerPackage(kOptional, "0").AsInteger();
    // Guards the index on the next line. In this void helper ASSERT leaves only ReadReceipt, and
    // the caller carries on.
    ASSERT_GE(item.Taxes().Count(), 1) << item.Name(kRequired).AsString();
    item.Taxes()[0].TaxRateIndex(kRequired).AsInteger();
    if (const TMarkingData_Tag* m = item.MarkingData()) {
      // AsBase64 returns the decoded text, and both code checks work on that, not on the attribute
      // as written.
      const std::string code = m->Value(kRequired).AsBase64();
      EXPECT_TRUE(IsGtin(code) || IsGs1(code));
      m->EstimatedStatus(kOptional, "255").AsInteger();
    }
    if (const TUnfiscal_Tag* u = item.Unfiscal()) {
      // The two answers must be opposite: if both were true the block would print twice, and if
      // both were false it would not print at all.
      EXPECT_NE(u->PrintsBefore(), u->PrintsAfter());
    }
    for (const TDiscInfo_Tag& di : item.DiscInfos()) {
      di.Name(kRequired).AsWideString();
      di.Value(kRequired).AsInteger();
    }
  }
  // Receipt discounts must be zero or negative, so -37 passes and 37 fails. The DiscInfo values of
  // an item are read without a sign check.
  for (const TDiscount_Tag& d : r.Discounts()) EXPECT_LE(d.Value(kRequired).AsInteger(), 0);
  for (const TPayment_Tag& p : r.Payments()) {
    const int64_t t = p.TypeIndex(kRequired).AsInteger();
    EXPECT_TRUE(t >= 0 && t <= 15);
    p.Value(kRequired).AsInteger();
    p.Name(kRequired).AsString();
  }
}

// Reads the document as the device object and the protocol would for its type.
void ReadFiscal(const TFiscalDocument_Tag& root) {
  const TDocType type = root.DocType(kRequired).AsDocType();
  ASSERT_NE(type, dtNothing);
  // The trimmed text is copied into a string within the same expression, so nothing refers to the
  // temporaries once the statement ends.
  const std::string inn = std::string(
      TrimBlanks(root.Header(kRequired).Operator(kRequired).TaxPayerIdNum(kOptional, "").AsString()));
  EXPECT_TRUE(inn.empty() || IsValidInn(inn)) << inn;
  root.Header(kRequired).Operator(kRequired).Name(kRequired).AsString();
  // Optional, as only the two correction branches look tags up in it; a plain receipt without FFD
  // must not raise here.
  const TFFD_Tag& ffd = root.FFD(kOptional);
  switch (type) {
    case dtReceipt:
    case dtReturn: ReadReceipt(root); break;
    case dtCorrectionReceipt:
      for (const int tag : {1054, 1055, 1173}) ffd.GetTLV(static_cast<uint16_t>(tag), kRequired).AsInteger();
      ffd.GetTLV(1177, kRequired).AsString();
      ffd.GetTLV(1178, kRequired).AsDateTime();
      ffd.GetTLV(1179, kRequired).AsString();
      // These tags may be left out and then count as 0, but one that is present with a malformed
      // value still raises.
      for (const int tag : {1031, 1081, 1215, 1216, 1217, 1102, 1103, 1104, 1105, 1106, 1107})
        ffd.GetTLV(static_cast<uint16_t>(tag), kOptional, "0").AsInteger();
      break;
    case dtCorrectionReceipt2:
      // This type takes four tags from FFD and its items and payments from the Receipt body, while
      // dtCorrectionReceipt reads FFD alone.
      ffd.GetTLV(1054, kRequired).AsInteger();
      ffd.GetTLV(1173, kRequired).AsInteger();
      ffd.GetTLV(1178, kRequired).AsDateTime();
      ffd.GetTLV(1179, kRequired).AsString();
      ReadReceipt(root);
      break;
    // An unrecognised ReportType reads as rtNothing without raising, so it has to be compared
    // explicitly.
    case dtReport: EXPECT_NE(root.Report(kRequired).ReportType(kRequired).AsReportType(), rtNothing); break;
    case dtCashInOut: root.Payment(kRequired).Value(kRequired).AsInteger(); break;
    case dtCheckMarking:
      // Exactly one item, and it must carry marking data. The count comes first because the next
      // line indexes the list.
      ASSERT_EQ(root.Receipt(kRequired).Items().Count(), 1);
      ASSERT_NE(root.Receipt(kRequired).Items()[0].MarkingData(), nullptr);
      ReadReceipt(root);
      break;
    default: ADD_FAILURE() << "no example should need type " << DocTypeText(type);
  }
}

// Kind() picks the class for each static_cast, so a new kind needs a case whose cast matches the
// class that reports it.
void ReadUnfiscal(const TUnfiscal_Tag& root) {
  for (const TUnfChild_Tag& c : root.Children()) {
    switch (c.Kind()) {
      case ukTextLine: static_cast<const TunfTextLine_Tag&>(c).Text(kRequired).AsString(); break;
      case ukTextPart: static_cast<const TunfTextPart_Tag&>(c).Text(kRequired).AsString(); break;
      // The result is dropped; the call is made so that bad raw data raises.
      case ukRawBlock: static_cast<const TunfRawBlock_Tag&>(c).RawData(); break;
      case ukBarCode: {
        const auto& b = static_cast<const TunfBarCode_Tag&>(c);
        // Default texts pass through the same conversions as written values, so they must be valid
        // names or numbers themselves.
        b.Type(kOptional, "EAN-13").AsBarCodeType();
        b.TextPosition(kOptional, "Bottom").AsBarCodeTextPos();
        b.Height(kOptional, "100").AsInteger();
        b.Value(kRequired).AsString();
        break;
      }
      case ukPass: static_cast<const TunfPass_Tag&>(c).Lines(kOptional, "1").AsInteger(); break;
      case ukWait: EXPECT_GE(static_cast<const TunfWait_Tag&>(c).MSecs(kOptional, "0").AsInteger(), 0); break;
      default: break;
    }
  }
}

void ReadProgram(const TProgramFR_Tag& root) {
  for (const TTax_Tag& t : root.Taxes()) {
    const int64_t i = t.TaxRateIndex(kRequired).AsInteger();
    EXPECT_TRUE(i >= 0 && i <= 11);
    t.RateName(kRequired).AsString();
    t.RateValue(kRequired).AsInteger();
  }
  // The ProgramDepartments element is required even if it lists no department, while the taxes are
  // read straight from the root.
  for (const TDepartment_Tag& d : root.ProgramDepartments(kRequired).Departments()) {
    const int64_t n = d.Number(kRequired).AsInteger();
    EXPECT_TRUE(n >= 1 && n <= 16);
    d.Name(kRequired).AsString();
  }
}

TEST(Examples, EveryDocumentLoadsAndReads) {
  const fs::path dir = fs::path(XELO_TEST_DATA_DIR) / "examples";
  int fiscal = 0, unfiscal = 0, program = 0, menu = 0;
  // Gathers the instruction kinds over all unfiscal examples, for the comparison with
  // kUnfKindCount at the end.
  std::set<int> kinds;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadFile(entry.path());
    // rfind with position 0 is a starts-with test, so not even an XML declaration may stand before
    // the comment.
    EXPECT_EQ(text.rfind("<!--", 0), 0u) << "starts with a comment saying what it shows";
    std::string err;
    try {
      // The order of these searches matters: a fiscal document can hold Unfiscal elements inside
      // it, so FiscalDocument is looked for first. Text that matches none of the three is loaded
      // as a program.
      if (text.find("<FiscalDocument") != std::string::npos) {
        TFiscalDocument doc(text.c_str(), err);
        // Loader errors come back in err, and this ASSERT ends the whole test, later files
        // included. Errors while reading are thrown, and the loop goes on after them.
        ASSERT_EQ(err, "");
        ReadFiscal(*doc.Root());
        ++fiscal;
      } else if (text.find("<Unfiscal") != std::string::npos) {
        TUnfiscal doc(text.c_str(), err);
        ASSERT_EQ(err, "");
        ReadUnfiscal(*doc.Root());
        for (const TUnfChild_Tag& c : doc.Root()->Children()) kinds.insert(c.Kind());
        ++unfiscal;
      } else if (text.find("<MenuOperation") != std::string::npos) {
        // Read as XeloMenuOperation reads it; the id is what the answer carries back.
        TMenuOperation op(text, err);
        ASSERT_EQ(err, "");
        EXPECT_FALSE(op.OperationId.empty());
        ++menu;
      } else {
        TProgramFR doc(text.c_str(), err);
        ASSERT_EQ(err, "");
        ReadProgram(*doc.Root());
        ++program;
      }
    } catch (const std::exception& e) {
      // The failure carries the file name from SCOPED_TRACE. The file is not counted, since its
      // counter is raised only after a full read.
      ADD_FAILURE() << e.what();
    }
  }
  // Without these minimums an empty examples folder would pass.
  EXPECT_GE(fiscal, 10);
  EXPECT_GE(unfiscal, 1);
  EXPECT_GE(program, 1);
  EXPECT_GE(menu, 1);
  EXPECT_EQ(kinds.size(), static_cast<size_t>(kUnfKindCount)) << "the unfiscal example uses every instruction";
}

}  // namespace
