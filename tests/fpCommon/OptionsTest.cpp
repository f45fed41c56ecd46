/*
 * Checks how the driver describes itself to a host, as an option mask and an XML answer, and how
 * menu operations are read and answered. Rendered texts are mostly parsed again, so the tests look
 * at the tree and not at the layout. Parts of TXeloInitXMLReturn are filled through its members
 * before GetXml is called. The last test covers copying an answer into a host buffer of fixed
 * size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/uXml.h"
#include "fpCommon/parameters/ufpOptions.h"

namespace {

xml::TXmlDoc ParseOk(const std::string& text) {
  // An empty string from Parse means success. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  xml::TXmlDoc doc;
  EXPECT_EQ(doc.Parse(text), "");
  return doc;
}

TDriverOptions Set(std::initializer_list<int> numbers) {
  TDriverOptions s;
  for (int n : numbers) s.set(static_cast<size_t>(n));
  return s;
}

TEST(DriverOptions, MaskHasExactlyTheBitsOfTheSet) {
  // Option n is bit n of the mask. The casts to uint64_t are needed, as shifting a plain int by 53
  // is undefined.
  EXPECT_EQ(DriverOptionMask(Set({0, 27, 53})), (uint64_t{1} << 53) + (uint64_t{1} << 27) + 1);
  EXPECT_EQ(DriverOptionMask(Set({})), 0u);
  // 54 and 55 fit the set but name no option.
  EXPECT_EQ(DriverOptionMask(Set({54, 55})), 0u);
  EXPECT_EQ(DriverOptionNames(Set({0, 27, 53})), "Text, CashRegValue, UseLineRounding");
  EXPECT_STREQ(DriverOptionName(50), "CheckMarking");
  EXPECT_STREQ(DriverOptionName(54), "");
}

TEST(XeloInitXMLReturn, DefaultsRender) {
  TXeloInitXMLReturn r(Set({}), "7.67.72.0", "Xelo driver for Viki Print fiscal printer", 67);
  const std::string text = r.GetXml();
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
  const xml::TXmlDoc doc = ParseOk(text);
  const xml::TXmlNode root = doc.Root();
  EXPECT_EQ(root.Name(), "XeloInitXMLReturn");
  // The vectors are compared in order, so moving an attribute or a child element fails the test as
  // much as losing one.
  EXPECT_EQ(root.AttrNames(), (std::vector<std::string>{"MaxProtocolSupported", "DriverName", "VersionInfo"}));
  EXPECT_EQ(root.Attr("MaxProtocolSupported"), "67");
  EXPECT_EQ(root.Attr("DriverName"), "Xelo driver for Viki Print fiscal printer");
  EXPECT_EQ(root.Attr("VersionInfo"), "7.67.72.0");
  std::vector<std::string> names;
  for (const auto& c : root.ChildElements()) names.push_back(c.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Options", "MENU", "Hardware", "DataFormat", "ChangeFromTypeIndexes"}));
  EXPECT_TRUE(root.Child("Options").ChildElements().empty());
  EXPECT_TRUE(root.Child("MENU").ChildNodes().empty());
  EXPECT_TRUE(root.Select("Hardware/Fiscal"));
  // An end date that is not set is left out altogether, not written as an empty attribute.
  EXPECT_FALSE(root.Select("Hardware/Fiscal").HasAttr("EndDate"));
  EXPECT_EQ(root.Select("DataFormat/Rounding").Attr("Multiplier"), "0.01");
  EXPECT_EQ(root.Child("ChangeFromTypeIndexes").Text(), "");
}

TEST(XeloInitXMLReturn, OptionsIndexesAndFilledParts) {
  // Number 55 has no name and yields no Option element. The other two come out by number, 50
  // before 51, whatever order they were given in.
  TXeloInitXMLReturn r(Set({51, 50, 55}), "v", "d", 1);
  r.Hardware->Fiscal.EndDate = "2027-01-31";
  // The field counts hundredths: 150 is written as 1.5, without a trailing zero.
  r.DataFormat->Rounding.Multiplier = 150;
  r.ChangeFromTypeIndexes->Items = {1, 5, 7};
  const xml::TXmlDoc doc = ParseOk(r.GetXml());
  std::vector<std::string> options;
  for (const auto& o : doc.Root().Child("Options").Children("Option")) options.push_back(o.Attr("Name"));
  EXPECT_EQ(options, (std::vector<std::string>{"CheckMarking", "CorrectionReceipt2"}));
  EXPECT_EQ(doc.Root().Select("Hardware/Fiscal").Attr("EndDate"), "2027-01-31");
  EXPECT_EQ(doc.Root().Select("DataFormat/Rounding").Attr("Multiplier"), "1.5");
  EXPECT_EQ(doc.Root().Child("ChangeFromTypeIndexes").Text(), "1 5 7");
}

class TTestMenuItem : public TMenuItem_tag {
 public:
  // The item adds its own element to the MENU node it is handed; the node is passed by value but
  // still refers to the same tree.
  void Render(xml::TXmlNode menu) const override { menu.AppendChild("ITEM").SetAttr("id", "svc"); }
};

TEST(XeloInitXMLReturn, MenuItemsRenderThemselves) {
  TXeloInitXMLReturn r(Set({}), "v", "d", 1);
  r.Menu->Items.push_back(std::make_unique<TTestMenuItem>());
  const xml::TXmlDoc doc = ParseOk(r.GetXml());
  EXPECT_EQ(doc.Root().Select("MENU/ITEM").Attr("id"), "svc");
}

TEST(MenuOperation, ParsesIdParameterAndDialogInfo) {
  std::string error;
  TMenuOperation op(R"(<MenuOperation operationId="42" parameter="p"><DIALOGINFO from="a"/></MenuOperation>)", error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(op.OperationId, "42");
  EXPECT_EQ(op.Parameter, "p");
  ASSERT_TRUE(op.DialogInfo);
  EXPECT_EQ(op.DialogInfo->From, "a");
  EXPECT_EQ(op.DialogInfo->To, "");

  // The name of the root is not checked, and every part is optional: a missing attribute reads as
  // empty and a missing DIALOGINFO leaves DialogInfo unset.
  TMenuOperation bare("<AnyRoot/>", error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(bare.OperationId, "");
  EXPECT_FALSE(bare.DialogInfo);
}

TEST(MenuOperation, NotXmlIsSyntaxError) {
  for (const char* text : {"<MenuOperation", "", "plain"}) {
    std::string error;
    TMenuOperation op(text, error);
    EXPECT_EQ(error.rfind("MenuOperation xml loading syntax error: ", 0), 0u) << text << " -> " << error;
    // The prefix alone is not enough; some detail has to follow it.
    EXPECT_GT(error.size(), std::string("MenuOperation xml loading syntax error: ").size());
  }
}

TEST(MenuOperationResult, CarriesTheId) {
  TMenuOperationResult r("7");
  const xml::TXmlDoc doc = ParseOk(r.GetXml());
  EXPECT_EQ(doc.Root().Name(), "MENUOPERATIONRESULT");
  EXPECT_EQ(doc.Root().Attr("operationId"), "7");
  // An empty id is still written, so the attribute is present in the answer either way.
  EXPECT_EQ(TMenuOperationResult("").Root().Attr("operationId"), "");
  EXPECT_TRUE(TMenuOperationResult("").Root().HasAttr("operationId"));
}

TEST(CopyXmlAnswer, CutsToTheHostBuffer) {
  // The 16 bytes beyond the buffer size keep their filler unless the copy runs past the end.
  std::vector<char> buffer(kXmlAnswerBufferSize + 16, 'x');
  std::string error;
  EXPECT_TRUE(CopyXmlAnswer(std::string(kXmlAnswerBufferSize + 100, 'a'), buffer.data(), error));
  // A longer text is cut to the size less one, the last byte takes the terminating NUL, and the
  // copy still counts as a success.
  EXPECT_EQ(buffer[kXmlAnswerBufferSize - 2], 'a');
  EXPECT_EQ(buffer[kXmlAnswerBufferSize - 1], '\0');
  EXPECT_EQ(buffer[kXmlAnswerBufferSize], 'x');
  EXPECT_EQ(XmlAnswerText(std::string(kXmlAnswerBufferSize + 100, 'a')), std::string(kXmlAnswerBufferSize - 1, 'a'));
  EXPECT_TRUE(CopyXmlAnswer("<a/>", buffer.data(), error));
  EXPECT_STREQ(buffer.data(), "<a/>");
  // A null buffer is accepted as a host that wants no text: success, with no error set.
  EXPECT_TRUE(CopyXmlAnswer("<a/>", nullptr, error));
  EXPECT_EQ(error, "");
}

}  // namespace
