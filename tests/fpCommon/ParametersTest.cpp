/*
 * Checks how integer texts are read, how TParameters fills its items from a document and a list of
 * specs, and which documents the configuration schema accepts. Values come either as Parameter
 * elements with a Name under DriverParameters, or as elements named after the parameter under
 * xmlConfig. Items not given take the default of their spec and are marked IsDefault. Faults in
 * the document come back in the error string, so tests look at it before they read items. The
 * schema tests start xmllint through the shell and need it to be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/uCommon.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "support/Files.h"

namespace {

using support::ReadFile;

std::string Example(const char* name) { return std::string(XELO_TEST_DATA_DIR) + "/examples/config/" + name; }

TEST(ParamInteger, Syntax) {
  // Leading spaces are skipped, and a sign may stand before the hex prefix, so -$10 is -16. A bare
  // prefix, or anything after the digits, even a space, gives no value instead of a partial one.
  // The range is that of int64_t: 9223372036854775808 is one too many, and $10000000000000000 is 2
  // to the power of 64.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"3", true, 3},
      {"  42", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"$10", true, 16},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-$10", true, -16},
      {"", false, 0},
      {" ", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"9600bps", false, 0},
      {"$1G", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"$10000000000000000", false, 0},
  };
  for (const Case& c : cases) {
    const auto v = ParseParamInteger(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    // The second test keeps a case that wrongly gives no value from being dereferenced after the
    // EXPECT above has recorded it.
    if (c.ok && v) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

TEST(Parameters, Form1ReadsGivenAndDefaults) {
  std::string error;
  TParameters p(R"(<DriverParameters ProtocolVersion="32" HostVersion="7.2">
      <Parameter Name="COMnum" IntegerValue="3"/>
      <Parameter Name="OFDunSendErr" IntegerValue="$10"/>
    </DriverParameters>)",
                DriverParamSpecs(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(p.ProtocolVersion, 32);
  EXPECT_EQ(p.HostVersion, "7.2");
  EXPECT_EQ(p.Item(dpCOMnum).IntValue, 3);
  EXPECT_FALSE(p.Item(dpCOMnum).IsDefault);
  // Attribute values follow the same integer syntax as above, so $10 is hexadecimal 16.
  EXPECT_EQ(p.Item(dpOFDunSendErr).IntValue, 16);
  EXPECT_EQ(p.Item(dpBaudRate).IntValue, 57600);
  EXPECT_TRUE(p.Item(dpBaudRate).IsDefault);
  EXPECT_EQ(p.Item(dpOFDunSendWrn).IntValue, 1);
  EXPECT_EQ(p.Item(dpDefCustomerEmailPhone).StringValue, kDefCustomerEmailPhone);
  // An empty default is still a default: IsDefault tells it apart from an empty value in the
  // document.
  EXPECT_TRUE(p.Item(dpPortPath).IsDefault);
  EXPECT_EQ(p.Item(dpPortPath).StringValue, "");
  EXPECT_EQ(p.Item(dpConnectionPassword).StringValue, "KMVD");
  // Count is one past the last index, and Item throws there instead of reading beyond the list.
  EXPECT_THROW(p.Item(p.Count()), std::out_of_range);
}

TEST(Parameters, Form1RootComparedWithoutCase) {
  std::string error;
  TParameters p(R"(<driverparameters><Parameter Name="COMnum" IntegerValue="4"/></driverparameters>)",
                DriverParamSpecs(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(p.Item(dpCOMnum).IntValue, 4);
  // A root without ProtocolVersion gives 0, not an error.
  EXPECT_EQ(p.ProtocolVersion, 0);
}

TEST(Parameters, Form2ElementsWithoutCaseLaterWins) {
  std::string error;
  // Element names match in any case and the later one wins, so 4 replaces 5. Elements outside
  // Parameters count too, as LogRotateCount under Other shows.
  TParameters p(R"(<xmlConfig ProtocolVersion="$20"><Parameters>
        <loglevel>5</loglevel>
        <MsgLanguage>RUS</MsgLanguage>
        <LOGLEVEL>4</LOGLEVEL>
      </Parameters><Other><LogRotateCount>12</LogRotateCount></Other></xmlConfig>)",
                CommonParamSpecs(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(p.ProtocolVersion, 32);
  EXPECT_EQ(p.Item(cpLogLevel).IntValue, 4);
  // The name comes from the spec, not in the spelling the document used.
  EXPECT_EQ(p.Item(cpLogLevel).Name, "LogLevel");
  EXPECT_EQ(p.Item(cpMsgLanguage).StringValue, "RUS");
  EXPECT_EQ(p.Item(cpLogRotateCount).IntValue, 12);
  EXPECT_EQ(p.Item(cpLogRotateSize).IntValue, 1048576);
  EXPECT_TRUE(p.Item(cpLogRotateSize).IsDefault);
  EXPECT_EQ(p.Item(cpLogsFolderPath).StringValue, "");
}

TEST(Parameters, Form2DropsEditorIndentAfterLineBreak) {
  std::string error;
  TParameters p(
      "<xmlConfig><Parameters><PortPath>/dev/pts/7\r\n\t\t</PortPath>"
      "<ConnectionPassword>KMVD&#13;\n\t\t</ConnectionPassword></Parameters></xmlConfig>",
      DriverParamSpecs(), error);
  ASSERT_EQ(error, "");
  // XML line-end handling turns the raw CR LF into a single LF. The tabs after the break are
  // dropped, while the break itself stays in the value.
  EXPECT_EQ(p.Item(dpPortPath).StringValue, "/dev/pts/7\n");
  // Here the carriage return is written as a character reference, which that handling leaves
  // alone, so both CR and LF survive.
  EXPECT_EQ(p.Item(dpConnectionPassword).StringValue, "KMVD\r\n");
}

TEST(Parameters, ErrorTexts) {
  // In the first case only a StringValue is given, so the integer text is empty and the message
  // has two spaces where the value would stand.
  struct Case {
    const char* xml;
    const char* error;
  } cases[] = {
      {R"(<DriverParameters><Parameter Name="BaudRate" StringValue="9600"/></DriverParameters>)",
       "Parameter BaudRate value  is not integer value"},
      {R"(<DriverParameters><Parameter Name="COMnum" IntegerValue="COM3"/></DriverParameters>)",
       "Parameter COMnum value COM3 is not integer value"},
      {R"(<xmlConfig><Parameters><OFDunSendErr>ten</OFDunSendErr></Parameters></xmlConfig>)",
       "Parameter OFDunSendErr value ten is not integer value"},
  };
  for (const Case& c : cases) {
    std::string error;
    TParameters p(c.xml, DriverParamSpecs(), error);
    EXPECT_EQ(error, c.error) << c.xml;
  }
}

TEST(Parameters, BadDefaultIsReported) {
  // Defaults are texts read by the same integer rules, so a bad spec is reported even for a
  // document that gives no parameters.
  const std::vector<TParamSpec> paramList = {{"Speed", "fast", TParamType::Integer}};
  std::string error;
  TParameters p("<DriverParameters/>", paramList, error);
  EXPECT_EQ(error, "Parameter Speed default value fast is not integer value");
}

TEST(Parameters, MalformedXmlGivesParserMessage) {
  for (const char* text : {"<DriverParameters><Parameter", "", "just text"}) {
    std::string error;
    TParameters p(text, DriverParamSpecs(), error);
    EXPECT_FALSE(error.empty()) << text;
    // The general fallback text must not appear here: malformed input has to give a message of its
    // own.
    EXPECT_NE(error, "DriverParameters.Create unknown error") << text;
  }
}

TEST(Parameters, SetItemReplaces) {
  std::string error;
  TParameters p("<xmlConfig/>", DriverParamSpecs(), error);
  ASSERT_EQ(error, "");
  // This is a copy, so the new value reaches the list only through SetItem.
  TParameter q = p.Item(dpCOMnum);
  q.IntValue = 9;
  p.SetItem(dpCOMnum, q);
  EXPECT_EQ(p.Item(dpCOMnum).IntValue, 9);
  EXPECT_EQ(p.Item(dpCOMnum).GetInt64(-1), 9);
  TParameter notInt;
  // A new TParameter holds no integer and returns the fallback passed in; the item above holds 9
  // and ignores it.
  EXPECT_EQ(notInt.GetInt64(-1), -1);
}

TEST(Parameters, Windows1251DeclaredDocument) {
  std::string error;
  // The document is converted from its declared encoding on loading, so the value equals the
  // literal below and not the raw bytes.
  TParameters p(ReadFile(Example("xmlConfig-1251.xml")), DriverParamSpecs(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(p.ProtocolVersion, 32);
  EXPECT_EQ(p.Item(dpDefCustomerEmailPhone).StringValue, "покупатель@пример.рф");
}

TEST(Parameters, ExamplesLoad) {
  for (const char* name : {"DriverParameters.xml", "xmlConfig.xml", "xmlConfig-pty.xml"}) {
    const std::string text = ReadFile(Example(name));
    ASSERT_FALSE(text.empty()) << name;
    std::string error;
    // The same text is loaded with both spec lists, as one document has to serve the common and
    // the driver parameters alike.
    TParameters common(text, CommonParamSpecs(), error);
    EXPECT_EQ(error, "") << name;
    TParameters driver(text, DriverParamSpecs(), error);
    EXPECT_EQ(error, "") << name;
    EXPECT_EQ(driver.ProtocolVersion, 32) << name;
  }
}

// --- configuration schema --------------------------------------------------

int Validate(const std::string& schema, const std::string& document) {
  // The result is 0 only when xmllint ran and accepted the document. The paths stand in single
  // quotes, so they may hold spaces but no single quote.
  const std::string cmd = "xmllint --noout --schema '" + schema + "' '" + document + "' 2>/dev/null";
  return std::system(cmd.c_str());
}

TEST(DeviceConfigSchema, CompiledInCopyMatchesFile) {
  // The copy in the program must equal the file byte for byte, so a change to one has to be
  // carried into the other.
  EXPECT_EQ(DeviceConfigXsd(), ReadFile(std::string(XELO_TEST_DATA_DIR) + "/res/DeviceConfig.xsd"));
  EXPECT_NE(DeviceConfigXsd().find("DefCustomerEmailPhone"), std::string::npos);
}

TEST(DeviceConfigSchema, ValidatesSamplesAndRejectsBadOnes) {
  support::TTempDir dir;
  const std::string schema = dir.File("DeviceConfig.xsd");
  // xmllint reads the schema from a path, so the compiled-in text is written out and is the one
  // under test.
  support::WriteFile(schema, DeviceConfigXsd());

  for (const char* name : {"xmlConfig.xml", "xmlConfig-pty.xml", "xmlConfig-1251.xml"})
    EXPECT_EQ(Validate(schema, Example(name)), 0) << name;

  // Each document breaks one rule. The schema is stricter than the loader: two COMnum elements are
  // refused here, while TParameters would take the later one.
  const struct {
    const char* name;
    const char* xml;
  } bad[] = {
      {"level.xml", "<xmlConfig><Parameters><LogLevel>7</LogLevel></Parameters></xmlConfig>"},
      {"twice.xml", "<xmlConfig><Parameters><COMnum>1</COMnum><COMnum>2</COMnum></Parameters></xmlConfig>"},
      {"unknown.xml", "<xmlConfig><Parameters><Speed>1</Speed></Parameters></xmlConfig>"},
      {"notint.xml", "<xmlConfig ProtocolVersion=\"x\"><Parameters/></xmlConfig>"},
  };
  for (const auto& b : bad) {
    const std::string path = dir.File(b.name);
    support::WriteFile(path, b.xml);
    EXPECT_NE(Validate(schema, path), 0) << b.name;
  }
}

}  // namespace
