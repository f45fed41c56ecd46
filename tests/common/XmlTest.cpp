// The XML DOM layer: encodings, text and attributes as documents need them,
// Base64 and the date-time reader.
#include <gtest/gtest.h>

#include <string>

#include "common/uXml.h"

namespace {

using xml::TXmlDoc;
using xml::TXmlNode;

// Parses the text and returns the attribute of its root element. A parse error is reported but
// does not end the helper, so the comparison in the caller runs as well.
std::string ParseRootAttr(std::string_view text, const char* attr) {
  TXmlDoc doc;
  const std::string err = doc.Parse(text);
  EXPECT_EQ(err, "");
  return doc.Root().Attr(attr);
}

TEST(XmlParse, HonoursDeclaredSingleByteEncodings) {
  // "Привет" in Windows-1251 and in code page 866.
  EXPECT_EQ(ParseRootAttr("<?xml version=\"1.0\" encoding=\"windows-1251\"?><R a=\"\xCF\xF0\xE8\xE2\xE5\xF2\"/>", "a"),
            "Привет");
  // Covers single quotes and an encoding name in capitals too. The result is UTF-8 whatever the
  // source encoding, so the expected literal stays the same.
  EXPECT_EQ(ParseRootAttr("<?xml version='1.0' encoding='CP866'?><R a='\x8F\xE0\xA8\xA2\xA5\xE2'/>", "a"), "Привет");
  EXPECT_EQ(ParseRootAttr("<?xml version=\"1.0\" encoding=\"utf-8\"?><R a=\"Привет\"/>", "a"), "Привет");
  // With neither a declaration nor a byte order mark the bytes are read as UTF-8.
  EXPECT_EQ(ParseRootAttr("<R a=\"Привет\"/>", "a"), "Привет");
}

TEST(XmlParse, Utf8ByteOrderMarkOutweighsDeclaration) {
  // Were the declaration followed, each two-byte letter would come out as two Windows-1251
  // characters.
  EXPECT_EQ(ParseRootAttr("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><R a=\"Привет\"/>", "a"),
            "Привет");
}

TEST(XmlParse, Utf16WithByteOrderMark) {
  const std::u16string body = u"<?xml version=\"1.0\" encoding=\"utf-16\"?><R a=\"Жук\"/>";
  // FF FE marks little-endian order, so the loop writes the low byte of each unit first: Ж,
  // U+0416, becomes 16 04.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : body) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(ParseRootAttr(bytes, "a"), "Жук");
}

// Bytes that are not the document's encoding would reach the register as
// question marks: the document is refused with the offset of the first.
TEST(XmlParse, BytesOutsideTheEncodingAreRefusedWithTheirOffset) {
  const struct {
    std::string Text;
    std::string Error;  // "" when the text is read
  } cases[] = {
      // Windows-1251 bytes under a UTF-8 declaration, and without one.
      {"<?xml version='1.0' encoding='utf-8'?><R a='\xCF\xF0\xE8'/>", "Byte 0xCF is not valid utf-8 at offset 44"},
      {"<R a='\xCF\xF0\xE8'/>", "Byte 0xCF is not valid utf-8 at offset 6"},
      {"\xEF\xBB\xBF<R a='ok \xCF'/>", "Byte 0xCF is not valid utf-8 at offset 12"},
      {"<R a='\xC0\x80'/>", "Byte 0xC0 is not valid utf-8 at offset 6"},          // overlong
      {"<R a='\xED\xA0\x80'/>", "Byte 0xED is not valid utf-8 at offset 6"},      // surrogate
      {"<R a='\xF4\x90\x80\x80'/>", "Byte 0xF4 is not valid utf-8 at offset 6"},  // above U+10FFFF
      {"<R a='\xD0'/>", "Byte 0xD0 is not valid utf-8 at offset 6"},              // cut sequence
      {"<R a='\x80'/>", "Byte 0x80 is not valid utf-8 at offset 6"},              // lone continuation
      {"<?xml version='1.0' encoding='windows-1251'?><R a='\xCF\x98'/>",
       "Byte 0x98 is not valid windows-1251 at offset 52"},  // no character in 1251
      // After runs of ASCII longer than a machine word, and after a letter.
      {"<R a='0123456789abcdef\xCF'/>", "Byte 0xCF is not valid utf-8 at offset 22"},
      {"<R a='\xD0\x96"
       "0123456789\xC0\xAF'/>",
       "Byte 0xC0 is not valid utf-8 at offset 18"},
      {"<R a='0123456789abcdef'/>\xE2\x82", "Byte 0xE2 is not valid utf-8 at offset 25"},
      {"<R a='\xF0\x9F\x98\x80 \xD0\x96'/>", ""},
      {"<?xml version='1.0' encoding='windows-1251'?><R a='\xCF\xF0\xE8'/>", ""},
  };
  for (const auto& c : cases) {
    TXmlDoc doc;
    EXPECT_EQ(doc.Parse(c.Text), c.Error) << c.Text;
  }
}

TEST(XmlParse, SyntaxErrorCarriesMessageAndOffset) {
  TXmlDoc doc;
  const std::string err = doc.Parse("<R><A></R>");
  EXPECT_NE(err, "");
  // Only the word "offset" is required, which leaves the parser free in the rest of its message.
  EXPECT_NE(err.find("offset"), std::string::npos) << err;
}

TEST(XmlParse, TextWithoutElement) {
  TXmlDoc doc;
  EXPECT_NE(doc.Parse(""), "");
  // With true as the second argument, a text without an element is accepted and leaves a null
  // root. Callers that pass it have to test Root before relying on it.
  EXPECT_EQ(doc.Parse("", true), "");
  EXPECT_FALSE(doc.Root());
  // A declaration and a comment are valid markup but no element, so the root is null here as well.
  EXPECT_EQ(doc.Parse("<?xml version=\"1.0\"?><!-- only a comment -->", true), "");
  EXPECT_FALSE(doc.Root());
  // Truncated markup is still a syntax error, and so is a second root.
  EXPECT_NE(doc.Parse("<R", true), "");
  EXPECT_EQ(doc.Parse("<A/><B/>", true), "Multiple document elements");
}

TEST(XmlParse, AttributeTextKeptAsWritten) {
  TXmlDoc doc;
  // The tab and the final blank must survive, though XML attribute normalisation would turn the
  // tab into a space. &#29; is the control character 0x1D, which XML 1.0 does not allow even as a
  // reference, yet it is read here.
  ASSERT_EQ(doc.Parse("<R a=\"x\ty &amp; &#29;z \" e=\"\"/>"), "");
  EXPECT_EQ(doc.Root().Attr("a"), "x\ty & \x1Dz ");
  // An attribute with an empty value still counts as present, and names are compared with regard
  // to case.
  EXPECT_TRUE(doc.Root().HasAttr("e"));
  EXPECT_EQ(doc.Root().Attr("e"), "");
  EXPECT_FALSE(doc.Root().HasAttr("E"));
}

TEST(XmlNode, TextJoinsTextAndCdata) {
  TXmlDoc doc;
  ASSERT_EQ(doc.Parse("<R>one<!-- c --><![CDATA[ <two> ]]>three<X>no</X></R>"), "");
  // The comment is skipped and so is the text inside X, because only the node's own text and CDATA
  // are joined. The blanks within the CDATA section stay.
  EXPECT_EQ(doc.Root().Text(), "one <two> three");
  // Parsing again replaces the former content. A text of blanks alone must not be dropped as mere
  // layout.
  ASSERT_EQ(doc.Parse("<R>   </R>"), "");
  EXPECT_EQ(doc.Root().Text(), "   ");
}

TEST(XmlNode, ChildLookupIsExactAndOrdered) {
  TXmlDoc doc;
  ASSERT_EQ(doc.Parse("<R><a n='1'/><!--c--><A n='2'/><a n='3'><b><c v='deep'/></b></a>text</R>"), "");
  const TXmlNode r = doc.Root();
  EXPECT_EQ(r.Child("a").Attr("n"), "1");
  EXPECT_EQ(r.Child("A").Attr("n"), "2");
  // Matches come in document order, and the element A is not among them because the case differs.
  const auto as = r.Children("a");
  ASSERT_EQ(as.size(), 2u);
  EXPECT_EQ(as[1].Attr("n"), "3");
  EXPECT_EQ(r.ChildElements().size(), 3u);
  // The five are both a elements, A, the comment and the text, whereas ChildElements counts only
  // the three elements.
  EXPECT_EQ(r.ChildNodes().size(), 5u);
  EXPECT_TRUE(r.ChildNodes()[1].IsComment());
  EXPECT_EQ(r.ChildNodes()[4].Text(), "text");
  EXPECT_EQ(r.ChildByAttr("a", "n", "3").Attr("n"), "3");
  // The value 2 does occur, but on A, so name and attribute have to match on the same element.
  EXPECT_FALSE(r.ChildByAttr("a", "n", "2"));
  EXPECT_EQ(r.Select("a/b/c").Attr("v"), "");  // the first "a" has no "b"
  EXPECT_FALSE(r.Select("a/b/c"));
  EXPECT_FALSE(r.Child("missing").Child("x"));  // null nodes answer "absent"
}

TEST(XmlDoc, CreateSetAndRender) {
  TXmlDoc doc;
  doc.Create("Answer");
  TXmlNode root = doc.Root();
  root.SetAttr("s", "a<b\"");
  root.SetAttrInt("i", -42);
  root.SetAttrFloat("f", 12.5);
  // The arguments run from year to milliseconds. The last, 10, must be padded to three digits as
  // .010, since .10 would mean a tenth of a second.
  root.SetAttrDateTime("d", 2024, 3, 5, 7, 8, 9, 10);
  root.AppendChild("Child").SetText("текст");
  const std::string text = doc.Render();
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
  // The values are compared after reading the text back, so the test does not depend on how
  // special characters are escaped.
  TXmlDoc back;
  ASSERT_EQ(back.Parse(text), "");
  EXPECT_EQ(back.Root().Attr("s"), "a<b\"");
  EXPECT_EQ(back.Root().Attr("i"), "-42");
  EXPECT_EQ(back.Root().Attr("f"), "12.5");
  EXPECT_EQ(back.Root().Attr("d"), "2024-03-05T07:08:09.010");
  EXPECT_EQ(back.Root().Child("Child").Text(), "текст");

  TXmlDoc other;
  other.Create("Other");
  // The node belongs to another document, and the copy has to bring its text along.
  other.Root().AppendCopy(back.Root().Child("Child"));
  EXPECT_EQ(other.Root().Child("Child").Text(), "текст");
}

// Bytes is a C string, so a row cannot expect a zero byte; the round trip test below covers that
// value.
struct TBase64Case {
  const char* Text;
  bool Ok;
  const char* Bytes;
};

TEST(XmlBase64, DecodeTable) {
  // Four digits of six bits give three bytes, so TWFu is "Man". In TWFuT the fifth digit alone has
  // 6 bits, too few for a byte, and is refused. After the fill no further digits or fill may
  // follow, and the minus sign of the URL alphabet is not accepted.
  const TBase64Case cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"TQ", true, "M"},  // fill may be left out
      {" T W\r\nF u\t", true, "Man"},
      {"TWFu\x01", true, "Man"},  // control bytes count as blanks
      {"TW-u", false, ""},
      {"TQ==TQ==", false, ""},
      {"TQ===", false, ""},
      {"TWFuT", false, ""},
      {"TWFu!", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(xml::Base64Decode(c.Text, out), c.Ok) << c.Text;
    // After a refusal the content of out is left unchecked, so callers should not count on it.
    if (c.Ok) {
      EXPECT_EQ(out, c.Bytes) << c.Text;
    }
  }
}

TEST(XmlBase64, RoundTripOfEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 4 cover each remainder of a division by three, and with it each amount of fill.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    std::string out;
    ASSERT_TRUE(xml::Base64Decode(xml::Base64Encode(all.substr(0, n)), out));
    EXPECT_EQ(out, all.substr(0, n));
  }
}

// The last member of Want tells whether the text held a date: it is true for "2024-03-15" and
// false for "T10:20:30".
struct TDateCase {
  const char* Text;
  bool Ok;
  xml::TXmlDateTime Want;  // when Ok
  const char* Reason;      // when not Ok
};

TEST(XmlDateTime, ReadTable) {
  using D = xml::TXmlDateTime;
  // A time is read only after a T, so "2024-03-15 10:20:30" gives midnight. A zone offset is
  // dropped without shifting the hour, and missing parts are zero. A text with neither date nor
  // time, such as "abc", is still accepted, whereas an empty one is not. The year of twenty nines
  // does not fit 64 bits and must be refused rather than wrap round.
  const TDateCase cases[] = {
      {"2024-03-15T10:20:30", true, D{2024, 3, 15, 10, 20, 30, 0, true}, ""},
      {"2024-03-15T10:20:30.250", true, D{2024, 3, 15, 10, 20, 30, 250, true}, ""},
      {"2024-03-15", true, D{2024, 3, 15, 0, 0, 0, 0, true}, ""},
      {"2024-03-15 10:20:30", true, D{2024, 3, 15, 0, 0, 0, 0, true}, ""},
      {"2024-3-5T7:8", true, D{2024, 3, 5, 7, 8, 0, 0, true}, ""},
      {"2024-03-15T10:20:30+03:00", true, D{2024, 3, 15, 10, 20, 30, 0, true}, ""},
      {"T10:20:30", true, D{0, 0, 0, 10, 20, 30, 0, false}, ""},
      {"abc", true, D{0, 0, 0, 0, 0, 0, 0, false}, ""},
      {"2024-02-29", true, D{2024, 2, 29, 0, 0, 0, 0, true}, ""},
      {"", false, {}, "empty"},
      {"2024-13-01", false, {}, "Invalid argument to date encode"},
      {"2023-02-29", false, {}, "Invalid argument to date encode"},
      {"2024-03-00", false, {}, "Invalid argument to date encode"},
      {"2024-03-15T10:75:00", false, {}, "Invalid argument to time encode"},
      {"T24:00:00", false, {}, "Invalid argument to time encode"},
      {"99999999999999999999-01-01", false, {}, "Invalid argument to date encode"},
  };
  for (const auto& c : cases) {
    xml::TXmlDateTime got;
    // The starting value exposes a failure that forgets to set the reason.
    std::string reason = "unset";
    EXPECT_EQ(xml::ParseXmlDateTime(c.Text, got, &reason), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(got, c.Want) << c.Text << " -> " << xml::FormatXmlDateTime(got);
    } else {
      EXPECT_EQ(reason, c.Reason) << c.Text;
    }
  }
}

TEST(XmlDateTime, UnixSeconds) {
  xml::TXmlDateTime dt;
  ASSERT_TRUE(xml::ParseXmlDateTime("1970-01-01T00:00:00", dt));
  EXPECT_EQ(xml::XmlDateTimeToUnix(dt), 0);
  ASSERT_TRUE(xml::ParseXmlDateTime("2024-03-15T10:20:30", dt));
  // The time is taken as UTC: midnight of that day is 1710460800, and 10:20:30 adds 37230 seconds.
  EXPECT_EQ(xml::XmlDateTimeToUnix(dt), 1710498030);
  ASSERT_TRUE(xml::ParseXmlDateTime("T10:20:30", dt));
  // Without a date the time counts from 30 December 1899. That day lies 25569 days before 1970, or
  // -2209161600 seconds, and adding 37230 gives this value.
  EXPECT_EQ(xml::XmlDateTimeToUnix(dt), -2209124370);
}

}  // namespace

namespace {
TEST(XmlDoc, RenderHasOneDeclaration) {
  TXmlDoc doc;
  ASSERT_EQ(doc.Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><!--c--><R/>"), "");
  // The output is always UTF-8, so the declaration that was read must be replaced, not kept beside
  // a new one. The comment before the root survives.
  EXPECT_EQ(doc.Render(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><!--c--><R/>");
  doc.Create("N");
  // Create starts afresh: the earlier root and the comment are gone.
  EXPECT_EQ(doc.Render(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><N/>");
}
}  // namespace
