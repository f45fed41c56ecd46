// The unfiscal document: loader, instruction list, readers and raw data.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "support/DocRig.h"

namespace {

using support::ErrorOf;
using TDoc = support::TLoaded<TUnfiscal>;

TEST(UnfiscalLoad, ErrorTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"<Unfiscal/>", ""},
      {"", "Unfiscal xml root element is absent"},
      {"<FiscalDocument/>", "Unfiscal xml root element is not Unfiscal"},
      {"<unfiscal/>", "Unfiscal xml root element is not Unfiscal"},
  };
  // The constructor reports through `err` and does not throw. An empty text and a non-null root go
  // together, so a caller may test either. Element names are case-sensitive here: unfiscal is
  // refused.
  for (const auto& [xml, want] : cases) {
    std::string err;
    TUnfiscal doc(xml, err);
    EXPECT_EQ(err, want) << xml;
    EXPECT_EQ(doc.Root() != nullptr, err.empty());
  }
  std::string err;
  TUnfiscal bad("<Unfiscal><TextLine></Unfiscal>", err);
  // rfind with position 0 is a prefix test. The parser's own wording follows the prefix and is
  // left open.
  EXPECT_EQ(err.rfind("Unfiscal xml loading syntax error: ", 0), 0u) << err;
  EXPECT_EQ(bad.Root(), nullptr);
}

TEST(UnfiscalDoc, InstructionsInOrderWithKinds) {
  // The elements up to AddInfo stand in the order of the kind constants, which lets the loop use
  // one index as position, kind and name index. Comments, loose text and unknown names are dropped
  // without an error and take no place in the list, so the last TextLine is number 11.
  TDoc d(
      "<Unfiscal CutAfter='1'>"
      "<TextBlock>a</TextBlock><TextLine Text='b'/><TextPart Text='c'/><RawBlock>d</RawBlock>"
      "<BarCode Value='1'/><Beep/><Drawer Number='2'/><Logo/><Pass/><Wait/><AddInfo Name='n' Data='d'/>"
      "<!-- skipped -->text<textline Text='lower case is skipped'/><Other/><TextLine Text='last'/>"
      "</Unfiscal>");
  ASSERT_EQ(d.Error, "");
  const TarUnfChild_Tag& list = d.Root().Children();
  ASSERT_EQ(list.Count(), 12);
  for (int k = 0; k < kUnfKindCount; ++k) {
    const auto& child = list[static_cast<size_t>(k)];
    EXPECT_EQ(child.Kind(), k);
    EXPECT_EQ(child.TagName(), kUnfChildNames[k]);
    EXPECT_EQ(child.Parent(), &d.Root());
  }
  EXPECT_EQ(d.At<TunfTextLine_Tag>(11).Text(kRequired).AsString(), "last");
  EXPECT_EQ(d.At<TunfTextBlock_Tag>(0).TagText(), "a");
}

TEST(UnfiscalDoc, TextAttributesAndMessages) {
  TDoc d("<Unfiscal><TextLine FontNum='2' BigWidth='x'/><TextPart/></Unfiscal>");
  const auto& line = d.At<TunfTextLine_Tag>(0);
  EXPECT_EQ(line.FontNum(kOptional).AsInteger(), 2);
  EXPECT_TRUE(line.BigHeight(kOptional).IsDefault());
  // Fetching BigWidth succeeds because the attribute exists; only the conversion to a number
  // raises.
  EXPECT_EQ(ErrorOf([&] { line.BigWidth(kOptional).AsInteger(); }),
            "Unfiscal ~ TextLine - BigWidth value \"x\" is not integer");
  // A required attribute that is missing raises in the getter itself, before any conversion.
  EXPECT_EQ(ErrorOf([&] { line.Text(kRequired); }), "Unfiscal ~ TextLine - Text attribute is absent");
  EXPECT_EQ(ErrorOf([&] { d.At<TunfTextPart_Tag>(1).Text(kRequired); }),
            "Unfiscal ~ TextPart - Text attribute is absent");
}

TEST(UnfiscalDoc, EmbeddedPathsStartAtTheFiscalDocument) {
  std::string err;
  TFiscalDocument doc("<FiscalDocument><Header><Unfiscal><TextLine/></Unfiscal></Header></FiscalDocument>", err);
  // Unfiscal() returns a pointer, so it is checked with ASSERT before the next line uses it.
  const TUnfiscal_Tag* unf = doc.Root()->Header(kRequired).Unfiscal();
  ASSERT_NE(unf, nullptr);
  // The list holds the base type. The cast is right only because the first child is known to be a
  // TextLine; in other code Kind() has to be checked first.
  EXPECT_EQ(ErrorOf([&] { static_cast<const TunfTextLine_Tag&>(unf->Children()[0]).Text(kRequired); }),
            "FiscalDocument ~ Header ~ Unfiscal ~ TextLine - Text attribute is absent");
}

TEST(UnfiscalDoc, RawDataTable) {
  struct C {
    const char* Element;
    const char* Want;  // data, or the message
  };
  // Plain text keeps its tab and spaces. In Base64 the line break is ignored: j+Co gives 8F E0 A8
  // and oqXi gives A2 A5 E2. Encoding names are case-sensitive, so base64 is an error. The message
  // for bad Base64 content has no element path, unlike the one for a wrong encoding name.
  const C cases[] = {
      // A document's bytes must be its encoding's (UTF-8 here): raw bytes of
      // another code page travel in Base64.
      {"<RawBlock>plain \t text</RawBlock>", "plain \t text"},
      {"<RawBlock Encoding='No'>x</RawBlock>", "x"},
      {"<RawBlock Encoding='Base64'>j+Co\r\noqXi</RawBlock>", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {"<RawBlock Encoding='Base64'>@@@@</RawBlock>", "Bad Base64 format"},
      {"<RawBlock Encoding='base64'>QQ==</RawBlock>",
       "Unfiscal ~ RawBlock - Encoding value \"base64\" is wrong RawEncoding value"},
  };
  for (const C& c : cases) {
    TDoc d(std::string("<Unfiscal>") + c.Element + "</Unfiscal>");
    ASSERT_EQ(d.Error, "");
    std::string got;
    // Data and message end up in the same string, so one expected column serves both outcomes. An
    // exception of another type is not caught and fails the test.
    try {
      got = d.At<TunfRawBlock_Tag>(0).RawData();
    } catch (const EXmlTagError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.Want) << c.Element;
  }
}

TEST(UnfiscalDoc, BarCodeDefaultsAndEnumerations) {
  TDoc d(
      "<Unfiscal><BarCode Value='4600494000034'/><BarCode Type='QRCode' TextPosition='top' Height='10'/></Unfiscal>");
  const auto& ean = d.At<TunfBarCode_Tag>(0);
  // The default comes from the caller at each reading and goes through the same conversion as a
  // written value, so it must be a valid name itself.
  EXPECT_EQ(ean.Type(kOptional, "EAN-13").AsBarCodeType(), bctEAN13);
  EXPECT_EQ(ean.TextPosition(kOptional, "Bottom").AsBarCodeTextPos(), btpBottom);
  EXPECT_EQ(ean.Width(kOptional, "2").AsInteger(), 2);
  EXPECT_EQ(ean.Height(kOptional, "100").AsInteger(), 100);
  const auto& qr = d.At<TunfBarCode_Tag>(1);
  // A value present in the XML wins over the caller's default.
  EXPECT_EQ(qr.Type(kOptional, "EAN-13").AsBarCodeType(), bctQRCode);
  EXPECT_EQ(ErrorOf([&] { qr.TextPosition(kOptional, "Bottom").AsBarCodeTextPos(); }),
            "Unfiscal ~ BarCode - TextPosition value \"top\" is wrong BarCodeTextPos value");
  EXPECT_EQ(ErrorOf([&] { qr.Value(kRequired); }), "Unfiscal ~ BarCode - Value attribute is absent");
}

TEST(UnfiscalDoc, PassAndWaitDefaults) {
  // The index counts all instructions, not those of one kind, so the two Waits are 2 and 3.
  TDoc d("<Unfiscal><Pass/><Pass Lines='0'/><Wait MSecs='-1'/><Wait/></Unfiscal>");
  EXPECT_EQ(d.At<TunfPass_Tag>(0).Lines(kOptional, "1").AsInteger(), 1);
  // A written 0 is a value of its own and is not replaced by the default 1.
  EXPECT_EQ(d.At<TunfPass_Tag>(1).Lines(kOptional, "1").AsInteger(), 0);
  // AsInteger does no range check: -1 comes back as it is, and code that waits has to deal with
  // it.
  EXPECT_EQ(d.At<TunfWait_Tag>(2).MSecs(kOptional, "0").AsInteger(), -1);
  EXPECT_EQ(d.At<TunfWait_Tag>(3).MSecs(kOptional, "0").AsInteger(), 0);
}

TEST(UnfiscalDoc, EmbeddedPosition) {
  struct C {
    const char* Attr;
    const char* Want;  // "before", "after" or the message
  };
  const C cases[] = {
      {"", "after"},
      {"Position='After'", "after"},
      {"Position='Before'", "before"},
      {"Position='before'", "Unfiscal - Position value \"before\" is wrong UnfPosition value"},
  };
  for (const C& c : cases) {
    TDoc d(std::string("<Unfiscal ") + c.Attr + "/>");
    std::string got;
    try {
      // For a wrong value this first reader already raises, so the lines below it are skipped and
      // the message is compared. Otherwise exactly one of the two must be true, and a missing
      // attribute counts as After.
      const bool before = d.Root().PrintsBefore();
      const bool after = d.Root().PrintsAfter();
      EXPECT_NE(before, after) << c.Attr;
      got = before ? "before" : "after";
    } catch (const EXmlTagError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.Want) << c.Attr;
  }
}

}  // namespace
