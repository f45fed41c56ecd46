// Plausibility checks of fiscal documents: they warn and never refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uLog.h"
#include "fpCommon/deviceobject/ufpDeviceOps.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "support/GTestFolders.h"

namespace {

class DeviceOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<support::TTestDir>("xelo_devops");
    log_ = std::make_unique<TLog>(1, dir_->Path(), 3, 1 << 20, 5);
    log_->EndInitBlock();
  }
  void TearDown() override {
    log_.reset();
    dir_.reset();
  }

  // Runs both checks over a document and returns the log's warning lines.
  std::vector<std::string> Warnings(const std::string& xml) {
    // The log is not emptied between calls, so the result holds the warnings of every document
    // checked so far in the test, oldest first.
    std::string error;
    TFiscalDocument doc(xml.c_str(), error);
    EXPECT_EQ(error, "");
    // EXPECT_EQ does not stop the function, so a document without a root has to leave here before
    // the root is dereferenced.
    if (!doc.Root()) return {};
    CheckTaxpayerIds(*doc.Root(), *log_);
    CheckMarkingCodes(*doc.Root(), *log_);
    // Brings the log file up to date before it is read through a second stream.
    log_->Sync();
    std::ifstream in(log_->FileName(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find("[WRN]") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<support::TTestDir> dir_;
  std::unique_ptr<TLog> log_;
};

TEST(DeviceOps, MakerDriverNames) {
  for (const char* name : {"libXeloViki.so", "XeloViki.dll", "XELOVIKI.DLL", "xelo_other.dll", "libxeloviki.so.1"})
    EXPECT_TRUE(IsMakerDriverName(name)) << name;
  for (const char* name : {"", "xel", "test_e2e", "libOther.so", "viki.dll"})
    EXPECT_FALSE(IsMakerDriverName(name)) << name;
}

TEST_F(DeviceOpsTest, OperatorInnWarnings) {
  const struct {
    const char* Inn;
    size_t Warnings;
  } cases[] = {{"", 0}, {"7701234560", 0}, {" 7701234560 ", 0}, {"7701234561", 1}, {"   ", 1}};
  size_t total = 0;
  for (const auto& c : cases) {
    const auto w = Warnings(
        std::string("<FiscalDocument DocType='Receipt'><Header><Operator Name='К' TaxPayerIdNum='") + c.Inn +
        "'/></Header></FiscalDocument>");
    ASSERT_EQ(w.size(), total + c.Warnings) << "'" << c.Inn << "'";
    total = w.size();
    if (c.Warnings) {
      EXPECT_NE(w.back().find(std::string("Тег 1203 содержит некорректное значение ИНН: ") + c.Inn +
                              " (FiscalDocument/Header/Operator/TaxPayerIdNum)"),
                std::string::npos)
          << w.back();
    }
  }
}

TEST_F(DeviceOpsTest, InnValuesInTheDocumentAndItems) {
  const auto w = Warnings(
      "<FiscalDocument DocType='Receipt'><Header><Operator Name='К'/></Header>"
      "<FFD><TLV Tag='1228' Value='123'/></FFD><Invoice INN='1111111111'/>"
      "<Receipt><Items><Item Name='A'><RawTLVAttributes><STLV Id='1223'><TLVSTR Id='1016' Value='22'/></STLV>"
      "<TLVSTR Id='1226' Value='7701234560'/></RawTLVAttributes></Item>"
      "<Item Name='B'><RawTLVAttributes><TLVSTR Id='1226' Value='99'/></RawTLVAttributes></Item></Items></Receipt>"
      "</FiscalDocument>");
  // Four of the five values are wrong; the good 1226 of item A adds nothing. The order is fixed as
  // well: values of the document itself come first, then those of the items, with nested tags
  // shown by their full path.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NE(w[0].find("Тег 1228 содержит некорректное значение ИНН: 123 (FiscalDocument/FFD[Tag=\"1228\"])"),
            std::string::npos);
  EXPECT_NE(w[1].find("(FiscalDocument/Invoice/INN)"), std::string::npos);
  EXPECT_NE(w[2].find("Тег 1016 содержит некорректное значение ИНН: 22 "
                      "(FiscalDocument/Receipt/Items/Item/RawTLVAttributes/STLV[Id=\"1223\"]/TLVSTR[Id=\"1016\"])"),
            std::string::npos);
  EXPECT_NE(w[3].find("Тег 1226 содержит некорректное значение ИНН: 99"), std::string::npos);
}

TEST_F(DeviceOpsTest, MarkingCodeWarningsGoOnWithTheNextItem) {
  // "4607000000007" is a GTIN-13; "abc" decodes to bytes that are neither.
  const auto w = Warnings(
      "<FiscalDocument DocType='Receipt'><Receipt><Items>"
      "<Item Name='Плохой'><MarkingData Value='***'/></Item>"
      "<Item Name='Короткий'><MarkingData Value='YWJj'/></Item>"
      "<Item Name='Хороший'><MarkingData Value='NDYwNzAwMDAwMDAwNw=='/></Item>"
      "</Items></Receipt></FiscalDocument>");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find("Маркировка *** содержит некорректное base64 значение (у товара \"Плохой\")"), std::string::npos);
  EXPECT_NE(w[1].find("Маркировка YWJj содержит некорректное значение \"abc\" - не GTIN и не GS1 (у товара "
                      "\"Короткий\")"),
            std::string::npos);
}

}  // namespace
