// XeloProgram against the simulator: the clock with its confirmation, tax
// names and rates, department names, range errors and lists that end early.
#include "tests/e2e/UnfiscalTestFixture.h"

namespace e2e {
namespace {

using sim::cmdSetDateTime;
using sim::cmdSetSettingsTable;

// Runs XeloProgram on small ProgramFR documents and checks which commands reach the simulated
// register, in what order and with what values. A test starts the register through StartClosed,
// sends a body through Program, then reads the setting rows back with Settings or the clock
// commands with Sent. Both read the simulator's journal, so a test that programs twice and looks
// at the second run alone clears the journal in between.
class ProgramTest : public TUnfTest {
 protected:
  int32_t Program(const std::string& body) {
    // The body goes in unescaped and attributes are in single quotes, so names passed by the tests
    // must not contain an apostrophe, an ampersand or a less-than sign.
    const std::string xml = "<?xml version='1.0' encoding='utf-8'?><ProgramFR>" + body + "</ProgramFR>";
    return XeloProgram(Number, xml.c_str());
  }
  // Setting, index and value of every SetSettingsTable sent.
  std::vector<std::vector<std::string>> Settings() {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : Sent(cmdSetSettingsTable)) out.push_back(Fields(e));
    return out;
  }
  // The rate is a whole number of hundredths of a percent: 2000 stands for 20 and 1803 for 18.03.
  static std::string Tax(int index, const std::string& name, int rate) {
    return "<Tax TaxRateIndex='" + std::to_string(index) + "' RateName='" + name + "' RateValue='" +
           std::to_string(rate) + "'/>";
  }
  static std::string Departments() {
    return "<ProgramDepartments><Department Number='1' Name='Бакалея'/><Department Number='16' Name='Прочее'/>"
           "</ProgramDepartments>";
  }
  using TRows = std::vector<std::vector<std::string>>;

  // Taxes can only be programmed with the shift closed.
  void StartClosed(const std::function<void(sim::TRegisterState&)>& change = {}) {
    // The extra change runs after the shift is closed, so it can override that too. Calling an
    // empty std::function would throw, hence the test before the call.
    StartIdle([&](sim::TRegisterState& s) {
      s.ShiftOpen = false;
      if (change) change(s);
    });
  }
};

TEST_F(ProgramTest, TaxesThenDepartments) {
  StartClosed();
  ASSERT_EQ(Program("<ProgramTaxes>" + Tax(0, "НДС 20%", 2000) + Tax(5, "НДС 20/120", 1803) + "</ProgramTaxes>" +
                    Departments()),
            0)
      << LastMessage();
  // Each tax gives a name row (40) and then a rate row (41) under the same index, and departments
  // (50) follow all taxes. The rate is sent as decimal text without trailing zeros: 2000 becomes
  // "20", 1803 becomes "18.03".
  EXPECT_EQ(Settings(), (TRows{{"40", "0", "НДС 20%"},
                               {"41", "0", "20"},
                               {"40", "5", "НДС 20/120"},
                               {"41", "5", "18.03"},
                               {"50", "1", "Бакалея"},
                               {"50", "16", "Прочее"}}));
  EXPECT_TRUE(Sent(cmdSetDateTime).empty());
}

TEST_F(ProgramTest, NamesAreCutToTheirFields) {
  StartClosed();
  ASSERT_EQ(Program("<ProgramTaxes>" + Tax(1, std::string(30, 'n'), 1000) + "</ProgramTaxes>" +
                    "<ProgramDepartments><Department Number='2' Name='" + std::string(50, 'd') +
                    "'/></ProgramDepartments>"),
            0)
      << LastMessage();
  const TRows rows = Settings();
  // One tax gives two rows and the department one, so the tax name is row 0 and the department
  // name row 2. Too long a name is shortened, not refused: 30 letters become 18, and 50 become 40.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], std::string(18, 'n'));
  EXPECT_EQ(rows[2][2], std::string(40, 'd'));
}

TEST_F(ProgramTest, TaxIndexOutOfRangeStopsBeforeItsCommands) {
  StartClosed();
  EXPECT_EQ(Program("<ProgramTaxes>" + Tax(1, "A", 1000) + Tax(12, "B", 1000) + Tax(2, "C", 1000) + "</ProgramTaxes>" +
                    Departments()),
            200);
  EXPECT_EQ(LastMessage(), "Invalid Tax rate index value 12, must be in limits [0...11]");
  // Tax 1 was sent before index 12 was reached and stays programmed: an error stops the run but
  // takes nothing back. Tax 2, though valid, is not sent.
  EXPECT_EQ(Settings(), (TRows{{"40", "1", "A"}, {"41", "1", "10"}})) << "no departments either";

  Sim().ClearJournal();
  EXPECT_EQ(Program("<ProgramTaxes>" + Tax(-1, "A", 1000) + "</ProgramTaxes>"), 200);
  EXPECT_EQ(LastMessage(), "Invalid Tax rate index value -1, must be in limits [0...11]");
  EXPECT_TRUE(Settings().empty());
}

TEST_F(ProgramTest, TaxWithoutNameEndsTheTaxesButNotTheDepartments) {
  StartClosed();
  ASSERT_EQ(Program("<ProgramTaxes>" + Tax(0, "A", 2000) + "<Tax TaxRateIndex='1' RateValue='1000'/>" + Tax(2, "C", 0) +
                    "</ProgramTaxes>" + Departments()),
            0)
      << LastMessage();
  // The nameless tax 1 is no error, yet it hides tax 2 behind it.
  EXPECT_EQ(Settings(), (TRows{{"40", "0", "A"}, {"41", "0", "20"}, {"50", "1", "Бакалея"}, {"50", "16", "Прочее"}}));
}

TEST_F(ProgramTest, DepartmentErrors) {
  StartClosed();
  EXPECT_EQ(Program("<ProgramDepartments><Department Number='0' Name='X'/></ProgramDepartments>"), 200);
  EXPECT_EQ(LastMessage(), "Invalid Department index value 0, must be in limits [1...16]");
  EXPECT_TRUE(Settings().empty());

  // A department without a name ends the list silently.
  Sim().ClearJournal();
  EXPECT_EQ(Program("<ProgramDepartments><Department Number='3' Name='Мясо'/><Department Number='4'/>"
                    "<Department Number='5' Name='Рыба'/></ProgramDepartments>"),
            0)
      << LastMessage();
  EXPECT_EQ(Settings(), (TRows{{"50", "3", "Мясо"}}));
}

TEST_F(ProgramTest, EmptyAndMisplacedListsChangeNothing) {
  StartClosed();
  EXPECT_EQ(Program(""), 0) << LastMessage();
  // A department list nested inside the taxes is not searched for, so the document counts as empty
  // and succeeds.
  EXPECT_EQ(Program("<ProgramTaxes><ProgramDepartments><Department Number='1' Name='X'/></ProgramDepartments>"
                    "</ProgramTaxes>"),
            0)
      << LastMessage();
  EXPECT_TRUE(Sim().Journal().empty());
  EXPECT_EQ(XeloProgram(Number, "<Program/>"), 303);
  EXPECT_EQ(LastMessage(), "ProgramFR xml root element is not ProgramFR");
}

TEST_F(ProgramTest, ClockIsSetFromTheComputer) {
  StartClosed([](sim::TRegisterState& s) { s.ClockOffset = -3600; });
  ASSERT_EQ(Program("<ProgramDateTime Source='PC'/>"), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdSetDateTime).size(), 1u);
  // The register started an hour behind. A few seconds are allowed because time passes between
  // sending the clock and reading the offset.
  EXPECT_LT(std::llabs(static_cast<long long>(Sim().State().ClockOffset)), 5);
}

TEST_F(ProgramTest, ClockFarAwayIsConfirmedWithTheSameRequestOnce) {
  StartClosed([](sim::TRegisterState& s) { s.ClockOffset = -3 * 24 * 3600; });
  ASSERT_EQ(Program("<ProgramDateTime/>" + Departments()), 0) << LastMessage();
  const auto sent = Sent(cmdSetDateTime);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Error, 0x0A);
  // The repeat must carry the very fields of the first request; a time read afresh would fail here
  // whenever it differed.
  EXPECT_EQ(Fields(sent[0]), Fields(sent[1]));
  EXPECT_EQ(sent[1].Error, 0);
  EXPECT_EQ(Settings().size(), 2u);
}

TEST_F(ProgramTest, ClockRefusedTwiceOrOtherwiseFails) {
  StartClosed();
  Sim().InjectFault([] {
    sim::TFault f = sim::TFault::Refuse(cmdSetDateTime, 0x0A);
    // Two refusals cover the first request and its confirmation. The second one ends the run with
    // 200, before the departments.
    f.Times = 2;
    return f;
  }());
  EXPECT_EQ(Program("<ProgramDateTime/>" + Departments()), 200);
  EXPECT_EQ(Sent(cmdSetDateTime).size(), 2u);
  EXPECT_TRUE(Settings().empty());

  Sim().ClearJournal();
  Sim().InjectFault(sim::TFault::Refuse(cmdSetDateTime, 0x0C));
  EXPECT_EQ(Program("<ProgramDateTime/>"), 200);
  EXPECT_EQ(Sent(cmdSetDateTime).size(), 1u) << "only 0x0A is asked again";
}

}  // namespace
}  // namespace e2e
