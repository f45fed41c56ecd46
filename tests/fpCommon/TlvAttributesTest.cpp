// RawTLVAttributes: reading the XML tree, finding tags, value readers and
// encoding to the bytes the register receives.
#include <gtest/gtest.h>

#include <functional>

#include "common/uCommon.h"
#include "common/uXml.h"
#include "fpCommon/tlv/uRawTLVattributes.h"
#include "support/ErrorOf.h"

namespace {

// Reads the RawTLVAttributes element of an item as structure 1059.
class RawTlv : public ::testing::Test {
 protected:
  // Wraps `inner` in an Item so that a test writes just the TLV elements. A parse error is a
  // non-fatal expectation, so reading still goes on; an exception from ReadRawTLV passes through
  // to the caller, which the ErrorOf checks rely on.
  PTLVtag Read(const std::string& inner) {
    const std::string err = doc_.Parse("<Item><RawTLVAttributes>" + inner + "</RawTLVAttributes></Item>");
    EXPECT_EQ(err, "");
    return ReadRawTLV(1059, doc_.Root().Child("RawTLVAttributes"));
  }
  xml::TXmlDoc doc_;
};

// Takes ints so that values such as 0xFF need no cast in the lists. Appending char by char keeps
// zero bytes, which a C string would cut off.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// The message of the TTlvError `f` raises.
std::string ErrorOf(const std::function<void()>& f) { return support::ErrorOf<TTlvError>(f, "<no exception>"); }

}  // namespace

TEST_F(RawTlv, ElementNamesAreCaseInsensitiveAndUnknownOnesSkipped) {
  // Five elements, but TLV and TLVSTRX are not kind names, so three children remain. Skipped
  // elements and the comment take no index: 1171 is child 1, not 2.
  auto root = Read(R"(<tlvstr Id="1226" Value="a"/><TLV Id="1225" Value="b"/><TLVSTR Id="1171" Value="c"/>)"
                   R"(<TlvU08 Id="1222" Value="2"/><!-- note --><TLVSTRX Id="1" Value="d"/>)");
  EXPECT_EQ(root->Tag(), 1059);
  EXPECT_EQ(root->Kind(), tkSTLV);
  ASSERT_EQ(root->ChildCount(), 3);
  EXPECT_EQ(root->Child(0)->Tag(), 1226);
  EXPECT_EQ(root->Child(0)->Kind(), tkTLVSTR);
  EXPECT_EQ(root->Child(1)->Tag(), 1171);
  EXPECT_EQ(root->Child(2)->Kind(), tkTLVU08);
  // An index equal to the count gives null and does not throw.
  EXPECT_EQ(root->Child(3), nullptr);
  // Tag 1225 stood on the skipped TLV element, so it left no trace in the tree.
  EXPECT_TRUE(root->Find(1225, kOptional)->IsAbsent());
}

TEST_F(RawTlv, EveryKindNameIsRead) {
  // The elements follow the order of the kind constants, with Ids one higher than the kind, so the
  // loop can check both from one index. A kind inserted in the middle must be inserted here at the
  // same place.
  auto root = Read(R"(<TLVSTR Id="1" Value="s"/><TLVU08 Id="2"/><TLVU16 Id="3"/><TLVU32 Id="4"/>)"
                   R"(<TLVTIME Id="5"/><STLV Id="6"/><TLVBIN Id="7" Value="0A"/>)");
  ASSERT_EQ(root->ChildCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(root->Child(i)->Kind(), i);
    EXPECT_EQ(root->Child(i)->Tag(), i + 1);
  }
  EXPECT_EQ(root->Child(1)->AsString(), "");  // missing Value reads as empty
  EXPECT_EQ(TLVKindName(tkTLVTIME), "TLVTIME");
  EXPECT_EQ(TLVKindName(7), "");
}

TEST_F(RawTlv, MissingIdIsZeroAndBadIdIsRefused) {
  auto root = Read(R"(<TLVSTR Value="x"/>)");
  ASSERT_EQ(root->ChildCount(), 1);
  EXPECT_EQ(root->Child(0)->Tag(), 0);
  // The Id is checked while the tree is read, so Read itself raises; a bad Value waits until it is
  // used. The whole text must be a number (12a is not cut to 12), and 99999999999 does not fit in
  // 32 bits.
  EXPECT_EQ(ErrorOf([&] { Read(R"(<TLVSTR Id="12a" Value="x"/>)"); }), "TLV element TLVSTR have invalid Id value 12a");
  EXPECT_EQ(ErrorOf([&] { Read(R"(<STLV Id="99999999999"/>)"); }),
            "TLV element STLV have invalid Id value 99999999999");
}

TEST(RawTlvRead, AbsentElementGivesEmptyStructure) {
  // A default-constructed node stands for the missing element. The result is still a usable root,
  // so callers need no null check before Find or Encode.
  auto root = ReadRawTLV(1059, xml::TXmlNode());
  EXPECT_EQ(root->Tag(), 1059);
  EXPECT_EQ(root->ChildCount(), 0);
  EXPECT_EQ(root->Encode(true), "");
}

TEST_F(RawTlv, SupplierStructureEncodesAsRecords) {
  auto root = Read(R"(<STLV Id="1224"><TLVSTR Id="1171" Value="123"/></STLV>)");
  auto s = root->Find(1224);
  // A structure encodes to its children's records alone, without a header of its own. Tag 1171 is
  // 0x0493 and goes out as 93 04, then length 3 as 03 00, then the text.
  EXPECT_EQ(s->Encode(true), Bytes({0x93, 0x04, 0x03, 0x00, '1', '2', '3'}));
  EXPECT_EQ(s->Encode(false), "");
  // The parent adds the header of 1224 (0x04C8), with length 7: four header bytes plus three of
  // text. The root's own tag 1059 appears nowhere in the bytes.
  EXPECT_EQ(root->Encode(true), Bytes({0xC8, 0x04, 0x07, 0x00, 0x93, 0x04, 0x03, 0x00, '1', '2', '3'}));
}

TEST_F(RawTlv, StringsGoOutInCodePage866) {
  auto root = Read(R"(<TLVSTR Id="1225" Value="АБВ"/><TLVSTR Id="1226" Value="абв я"/>)");
  // In code page 866 the capitals start at 0x80 and the small letters at 0xA0, but the small ones
  // are split in two ranges. That is why я is 0xEF, and why one fixed offset from Unicode would
  // not do.
  EXPECT_EQ(root->Child(0)->Encode(true), Bytes({0x80, 0x81, 0x82}));
  EXPECT_EQ(root->Child(1)->Encode(true), Bytes({0xA0, 0xA1, 0xA2, 0x20, 0xEF}));
  // Only the encoded bytes are converted; the stored value stays as it was in the XML.
  EXPECT_EQ(root->Child(0)->AsString(), "АБВ");
}

TEST_F(RawTlv, IntegerKindsEncodeLittleEndianWithinLimits) {
  struct TCase {
    const char* Xml;
    std::string Bytes;
  };
  // The lower and upper ends of the ranges, plus values whose bytes all differ so that a wrong
  // byte order shows: 258 is 0x0102 and 16909060 is 0x01020304.
  const TCase ok[] = {
      {R"(<TLVU08 Id="1" Value="255"/>)", Bytes({0xFF})},
      {R"(<TLVU08 Id="1" Value="0"/>)", Bytes({0x00})},
      {R"(<TLVU16 Id="1" Value="65535"/>)", Bytes({0xFF, 0xFF})},
      {R"(<TLVU16 Id="1" Value="258"/>)", Bytes({0x02, 0x01})},
      {R"(<TLVU32 Id="1" Value="4294967295"/>)", Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {R"(<TLVU32 Id="1" Value="16909060"/>)", Bytes({0x04, 0x03, 0x02, 0x01})},
  };
  for (const auto& c : ok) EXPECT_EQ(Read(c.Xml)->Child(0)->Encode(true), c.Bytes) << c.Xml;

  // One past the limit for U08 and U32. -1 is a well-formed number, so it fails the range check
  // and not the syntax check. 4294967296 appears whole in its message, so the value must be held
  // in more than 32 bits before it is compared.
  const std::pair<const char*, const char*> over[] = {
      {R"(<TLVU16 Id="1214" Value="70000"/>)", "TLV tag 1214 have overlimit UInt value 70000"},
      {R"(<TLVU08 Id="7" Value="256"/>)", "TLV tag 7 have overlimit UInt value 256"},
      {R"(<TLVU08 Id="7" Value="-1"/>)", "TLV tag 7 have overlimit UInt value -1"},
      {R"(<TLVU32 Id="7" Value="4294967296"/>)", "TLV tag 7 have overlimit UInt value 4294967296"},
  };
  for (const auto& [x, msg] : over) EXPECT_EQ(ErrorOf([&] { Read(x)->Child(0)->Encode(true); }), msg) << x;
}

TEST_F(RawTlv, InvalidUIntRaisesOnUseNotOnRead) {
  // Value is kept as text and converted on each use, so AsString still works on a tag whose AsUInt
  // raises.
  auto root = Read(R"(<TLVU16 Id="1213" Value="12a"/><TLVU32 Id="2" Value=""/>)");
  auto a = root->Child(0);
  EXPECT_EQ(a->AsString(), "12a");
  EXPECT_EQ(ErrorOf([&] { a->AsUInt(); }), "TLV tag 1213 have invalid UInt value 12a");
  EXPECT_EQ(ErrorOf([&] { a->Encode(true); }), "TLV tag 1213 have invalid UInt value 12a");
  // An error in a child stops the encoding of the whole tree, and the message names the child's
  // tag, not the root's.
  EXPECT_EQ(ErrorOf([&] { root->Encode(true); }), "TLV tag 1213 have invalid UInt value 12a");
  EXPECT_EQ(ErrorOf([&] { root->Child(1)->AsUInt(); }), "TLV tag 2 have invalid UInt value ");
  // This number exceeds even 64 bits, so the conversion itself fails and the message says invalid,
  // not overlimit.
  EXPECT_EQ(ErrorOf([&] { Read(R"(<TLVU08 Id="3" Value="99999999999999999999"/>)")->Child(0)->AsUInt(); }),
            "TLV tag 3 have invalid UInt value 99999999999999999999");
}

TEST_F(RawTlv, TimeEncodesAsUnixSeconds) {
  // Tags 2 and 3 lie on both sides of the 32-bit limit: 06:28:15 is second 4294967295 and the next
  // one no longer fits. Tag 4 is one second before the epoch, which gives -1. A date without a
  // time counts from midnight.
  auto root = Read(R"(<TLVTIME Id="1178" Value="2024-03-15T10:20:30"/><TLVTIME Id="1" Value="1970-01-01"/>)"
                   R"(<TLVTIME Id="2" Value="2106-02-07T06:28:15"/><TLVTIME Id="3" Value="2106-02-07T06:28:16"/>)"
                   R"(<TLVTIME Id="4" Value="1969-12-31T23:59:59"/>)");
  // 19797 days make 1710460800 seconds, and 10:20:30 adds 37230. The written time is counted as it
  // stands, with no time zone shift.
  EXPECT_EQ(root->Child(0)->Encode(true), PackLE32(1710498030));
  EXPECT_EQ(root->Child(1)->Encode(true), Bytes({0, 0, 0, 0}));
  EXPECT_EQ(root->Child(2)->Encode(true), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ErrorOf([&] { root->Child(3)->Encode(true); }), "TLV tag 3 have overlimit UInt value 4294967296");
  EXPECT_EQ(ErrorOf([&] { root->Child(4)->Encode(true); }), "TLV tag 4 have overlimit UInt value -1");
  const auto t = root->Child(0)->AsTime();
  EXPECT_EQ(t.Year, 2024);
  EXPECT_EQ(t.Hour, 10);
}

TEST_F(RawTlv, InvalidTimeNamesValueAndReason) {
  // Three ways to fail: another date format, no text at all, and a correct format with a day that
  // 2023 does not have. Empty text has its own reason, and the value's place in the message is
  // then blank.
  auto root = Read(R"(<TLVTIME Id="1178" Value="15.03.2024"/><TLVTIME Id="1178" Value=""/>)"
                   R"(<TLVTIME Id="1178" Value="2023-02-29"/>)");
  EXPECT_EQ(ErrorOf([&] { root->Child(0)->AsTime(); }),
            "TLV tag 1178 have invalid TIME value 15.03.2024, Invalid argument to date encode");
  EXPECT_EQ(ErrorOf([&] { root->Child(1)->Encode(true); }), "TLV tag 1178 have invalid TIME value , empty");
  EXPECT_EQ(ErrorOf([&] { root->Child(2)->AsTime(); }),
            "TLV tag 1178 have invalid TIME value 2023-02-29, Invalid argument to date encode");
  // A time of day without a date counts from 1899-12-30: before 1970.
  EXPECT_EQ(ErrorOf([&] { Read(R"(<TLVTIME Id="5" Value="T10:00:00"/>)")->Child(0)->Encode(true); }),
            "TLV tag 5 have overlimit UInt value -2209125600");
}

TEST_F(RawTlv, BinaryIsTwoHexDigitsAByte) {
  // Small hex digits are accepted. G is not a digit and 042 leaves half a byte over, so both are
  // refused. An empty value means no bytes and is no error, unlike the integer and time kinds.
  auto root = Read(R"(<TLVBIN Id="1162" Value="042e"/><TLVBIN Id="1162" Value="04G1"/>)"
                   R"(<TLVBIN Id="1162" Value="042"/><TLVBIN Id="1162" Value=""/>)");
  EXPECT_EQ(root->Child(0)->AsBinary(), Bytes({0x04, 0x2E}));
  EXPECT_EQ(root->Child(0)->Encode(true), Bytes({0x04, 0x2E}));
  EXPECT_EQ(ErrorOf([&] { root->Child(1)->AsBinary(); }), "TLV tag 1162 have invalid BIN value 04G1");
  EXPECT_EQ(ErrorOf([&] { root->Child(2)->Encode(true); }), "TLV tag 1162 have invalid BIN value 042");
  EXPECT_EQ(root->Child(3)->AsBinary(), "");
}

TEST_F(RawTlv, FindSearchesDepthFirstInXmlOrder) {
  auto root = Read(R"(<STLV Id="1223"><STLV Id="9"><TLVSTR Id="1016" Value="deep"/></STLV></STLV>)"
                   R"(<TLVSTR Id="1016" Value="top"/>)"
                   R"(<STLV Id="1260"><TLVSTR Id="1262" Value="030"/></STLV>)");
  // The whole subtree of 1223 is searched before its next sibling, so the 1016 two levels down
  // wins over the one at the top.
  EXPECT_EQ(root->Find(1016)->AsString(), "deep");
  // The search starts with the tag it is called on and returns that same object, not a copy.
  EXPECT_EQ(root->Find(1059).get(), root.get());
  auto s = root->Find(1260, kOptional);
  EXPECT_FALSE(s->IsAbsent());
  EXPECT_EQ(s->Find(1262)->AsString(), "030");
}

TEST_F(RawTlv, MissingTagGivesPlaceholderOrMandatoryError) {
  auto root = Read(R"(<STLV Id="1224"><TLVSTR Id="1171" Value="1"/></STLV>)");
  // The placeholder carries the requested tag, the string kind and the caller's default as its
  // value, so it is read like a real tag. Only IsAbsent tells them apart.
  auto p = root->Find(1226, kOptional, "none");
  EXPECT_TRUE(p->IsAbsent());
  EXPECT_EQ(p->Tag(), 1226);
  EXPECT_EQ(p->Kind(), tkTLVSTR);
  EXPECT_EQ(p->AsString(), "none");
  // The default goes through the same conversion as a value from the XML, so for AsUInt it has to
  // be the text of a number.
  EXPECT_EQ(root->Find(1222, kOptional, "0")->AsUInt(), 0);
  EXPECT_EQ(ErrorOf([&] { root->Find(1262, kRequired); }), "Mandatory TLV tag 1262 is not found");
  // Leaving out the second argument means required.
  EXPECT_EQ(ErrorOf([&] { root->Find(1262); }), "Mandatory TLV tag 1262 is not found");
}

TEST(RawTlvBuild, AddChildAndOutOfRangeTags) {
  auto s = std::make_shared<TTLVtag>(1224, tkSTLV, "");
  auto c = s->AddChild(std::make_shared<TTLVtag>(1171, tkTLVSTR, "9"));
  EXPECT_EQ(c->Tag(), 1171);
  EXPECT_EQ(s->ChildCount(), 1);
  // Neither the constructor nor AddChild checks the tag. The range matters when the tag is written
  // as two bytes, so Encode raises the error.
  s->AddChild(std::make_shared<TTLVtag>(70000, tkTLVSTR, "x"));
  EXPECT_EQ(ErrorOf([&] { s->Encode(true); }), "TLV tag 70000 is out of range 0..65535");
}

TEST_F(RawTlv, TooDeepNestingIsRefused) {
  std::string x;
  // As many closing tags as opening ones, so the XML is well formed and the depth limit of 32 is
  // what refuses it, already during reading.
  for (int i = 0; i < 40; ++i) x += "<STLV Id=\"1\">";
  for (int i = 0; i < 40; ++i) x += "</STLV>";
  EXPECT_EQ(ErrorOf([&] { Read(x); }), "TLV tag 1 is nested deeper than 32 levels");
}
