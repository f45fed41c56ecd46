// Start-up against the simulated register: identification, assumptions for
// missing answers, the option set, Started.
#include "E2eFixture.h"

using e2e::TE2eTest;

namespace {
constexpr const char* kNoDevice = "Неправильный номер СОМ-порта или устройство не найдено";

// Returns the option mask of a started instance. The buffers are one byte longer than the capacity
// passed and start zeroed, so a zero byte remains at the end. The check is EXPECT because the
// fatal ASSERT forms do not compile in a function that returns a value.
uint64_t Options(int32_t number) {
  uint64_t mask = 0;
  unsigned char name[256] = {}, version[256] = {}, message[256] = {};
  EXPECT_EQ(XeloGetOptions(number, &mask, name, 255, version, 255, message, 255), 0);
  return mask;
}
}  // namespace

class StartE2e : public TE2eTest {};

TEST_F(StartE2e, MissingDeviceGives200AndTheInstanceStays) {
  // The failed start leaves the instance registered, so the caller still has somewhere to read the
  // message from.
  EXPECT_EQ(InitWith(ParamsXml("/dev/xelo-no-such-device")), 200);
  EXPECT_EQ(LastMessage(), kNoDevice);
  // Registered anyway: a second start with the number is refused.
  EXPECT_EQ(XeloInit(Number, ParamsXml("/dev/xelo-no-such-device").c_str(), nullptr, nullptr), 5);
}

TEST_F(StartE2e, SilentRegisterGives200) {
  // The power goes before Init, so the port exists but the first query gets no answer. The host
  // sees the same code and text as for a missing port.
  Sim().InjectFault(sim::TFault::PowerOff(60000, -1, false));
  EXPECT_EQ(Init(), 200);
  EXPECT_EQ(LastMessage(), kNoDevice);
}

TEST_F(StartE2e, IdentificationQueriesInOrder) {
  ASSERT_EQ(Init(), 0);
  // Command and sub-request of every request; the registration data arrive in
  // as many pieces as the FN needs, so repeated pieces count once.
  std::vector<std::pair<uint8_t, std::string>> seen;
  for (const auto& e : Sim().Journal()) {
    std::pair<uint8_t, std::string> s{e.Command, e.Field(1)};
    // Only neighbouring repeats are merged. A query that came back later, after a different one,
    // would be added again and fail the comparison.
    if (seen.empty() || s != seen.back()) seen.push_back(s);
  }
  const std::vector<std::pair<uint8_t, std::string>> expected = {{0x02, "2"}, {0x78, "22"}, {0x02, "23"}, {0x02, "21"},
                                                                 {0x78, "1"}, {0x02, "15"}, {0x02, "70"}, {0x78, "24"},
                                                                 {0x78, "5"}, {0x78, "20"}, {0x78, "21"}, {0x11, "8"},
                                                                 {0x03, "2"}};
  EXPECT_EQ(seen, expected);
  // The expected list has six different 0x78 sub-requests (22, 1, 24, 5, 20, 21), so a count above
  // six means that at least one was repeated.
  EXPECT_GT(Sim().Requests(sim::cmdGetFNinfo).size(), 6u);  // several registration pieces
  EXPECT_TRUE(LogHas("Модель ККТ: Viki Print 57 plus"));
  EXPECT_TRUE(LogHas("Рабочий идентификатор (версия) прошивки: 665.4.42"));
  EXPECT_TRUE(LogHas("Регистрация ККТ: "));
}

// One model: the code the register reports, the row the driver must choose for it, and a piece of
// the log line that announces it.
struct TModelCase {
  int code;
  int row;
  const char* line;
};

class StartModelE2e : public TE2eTest, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(StartModelE2e, ModelRow) {
  const TModelCase& c = GetParam();
  // Has to be set before Init, since the model is read during identification.
  SimConfig.Register.ModelCode = c.code;
  ASSERT_EQ(Init(), 0);
  ASSERT_NE(Proto(), nullptr);
  EXPECT_EQ(Proto()->ModelIndex, c.row);
  EXPECT_TRUE(LogHas(c.line)) << c.line;
}

// Codes 1 to 5 map to the row of the same number, while 8 maps to row 0. Code 7 is unknown to the
// driver: the start still succeeds on row 0, but the line is a warning that names the code. The
// line end after "Viki Print 57" matters, because the bare text would also match "Viki Print 57
// plus".
INSTANTIATE_TEST_SUITE_P(
    Models, StartModelE2e,
    ::testing::Values(TModelCase{8, 0, "[ALW]  Модель ККТ: Пирит 2Ф"}, TModelCase{1, 1, "[ALW]  Модель ККТ: Viki Mini"},
                      TModelCase{2, 2, "[ALW]  Модель ККТ: Viki Tower"},
                      TModelCase{3, 3, "[ALW]  Модель ККТ: Viki Print 57\r\n"},
                      TModelCase{4, 4, "[ALW]  Модель ККТ: Viki Print 57 plus"},
                      TModelCase{5, 5, "[ALW]  Модель ККТ: Viki Print 80 plus"},
                      TModelCase{7, 0, "[WRN]  Не удалось определить Модель ККТ (7), СЧИТАЕМ, ЧТО: Пирит 2Ф"}));

TEST_F(StartE2e, UnreadableAnswersBecomeAssumptions) {
  SimConfig.Register.ModelCode = 4;
  // A bit mask of tax systems: 5 is binary 101, so bits 0 and 2 are set and the log must list
  // systems 0 and 2.
  SimConfig.Register.RegisteredSno = 5;
  // The fault hits the first FN query, which is the FFD version (sub-request 22, second in the
  // start order). The start goes on with both FFD flags off, meaning 1.05, and the queries after
  // it are answered normally.
  Sim().InjectFault(sim::TFault::Refuse(sim::cmdGetFNinfo, 0x02));  // FFD version
  ASSERT_EQ(Init(), 0);
  ASSERT_NE(Proto(), nullptr);
  EXPECT_FALSE(Proto()->Ffd11);
  EXPECT_FALSE(Proto()->Ffd12);
  EXPECT_EQ(Proto()->RegisteredSNO, 5u);
  EXPECT_TRUE(LogHas("Не удалось получить Версию ФФД, СЧИТАЕМ, ЧТО 1.05"));
  EXPECT_TRUE(
      LogHas("Системы налогообложения (СНО), заданные при регистрации: 0(Общая), 2(Упрощенная Доход минус Расход)"));
}

TEST_F(StartE2e, UnreadableModelAndSnoAreAssumed) {
  SimConfig.Register.ModelCode = 4;
  // The first GetKKTinfo must pass; the next two (23 and 21) are refused.
  // The FFD query in between is held long enough to arm the refusals.
  Sim().InjectFault(sim::TFault::BusyFor(300, sim::cmdGetFNinfo));
  // Init blocks the test's own thread, so a second one arms the refusals. It waits up to 5 seconds
  // for the first request; armed earlier, they would hit that one and the identification would
  // fail. Two refusals cover sub-requests 23 and 21 and leave later ones alone.
  std::thread arm([this] {
    if (Sim().WaitForRequests(1, 5000)) {
      sim::TFault f = sim::TFault::Refuse(sim::cmdGetKKTinfo, 0x02);
      f.Times = 2;
      Sim().InjectFault(f);
    }
  });
  const int32_t code = Init();
  // Joined before the first ASSERT. A fatal failure returns from the test at once, and destroying
  // a thread that is still joinable ends the whole process.
  arm.join();
  ASSERT_EQ(code, 0);
  ASSERT_NE(Proto(), nullptr);
  // The register is set to code 4, which would give row 4. Row 0 therefore shows that the value
  // was assumed and not read.
  EXPECT_EQ(Proto()->ModelIndex, 0);
  EXPECT_EQ(Proto()->RegisteredSNO, 0u);
  EXPECT_TRUE(LogHas("Не удалось получить Список поддерживаемых СНО, СЧИТАЕМ, ПУСТЫМ"));
  EXPECT_TRUE(LogHas("Не удалось получить Модель ККТ, СЧИТАЕМ, ЧТО: Пирит 2Ф"));
}

// One FFD version: the number the register reports, the two flags it must set, and its name in the
// log. Version 1.2 sets both flags, as the 1.2 rules include those of 1.1.
struct TFfdCase {
  int version;
  bool ffd11, ffd12;
  const char* name;
};

class StartFfdE2e : public TE2eTest, public ::testing::WithParamInterface<TFfdCase> {};

TEST_P(StartFfdE2e, FfdVersionDecidesOptions) {
  const TFfdCase& c = GetParam();
  SimConfig.Register.FfdVersion = c.version;
  ASSERT_EQ(Init(), 0);
  ASSERT_NE(Proto(), nullptr);
  EXPECT_EQ(Proto()->Ffd11, c.ffd11);
  EXPECT_EQ(Proto()->Ffd12, c.ffd12);
  EXPECT_TRUE(LogHas(std::string("Версия ФФД ") + c.name + "\r\n"));
  const uint64_t mask = Options(Number);
  uint64_t always = 0;
  // The numbers are bit positions. Some lie above 31, so the shifted one has to be 64 bits wide.
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 19, 20, 23, 26, 27, 39, 43, 44, 47}) always |= 1ull << n;
  uint64_t expected = always;
  if (!c.ffd11) expected |= 1ull << 45;
  if (c.ffd12) expected |= 1ull << 50;
  if (c.ffd11) expected |= 1ull << 51;
  // The whole mask is compared, so an option added to or removed from the driver must be entered
  // here too. Version 1.05 adds bit 45 to the common set, 1.1 adds bit 51, and 1.2 adds bits 50
  // and 51.
  EXPECT_EQ(mask, expected);
}

INSTANTIATE_TEST_SUITE_P(Ffd, StartFfdE2e,
                         ::testing::Values(TFfdCase{2, false, false, "1.05"}, TFfdCase{3, true, false, "1.1"},
                                           TFfdCase{4, true, true, "1.2"}));

// One firmware case. The first three fields describe the register before the start; the rest is
// what the driver must conclude from them. The text lists are searched as substrings, so a case
// names just the lines that matter to it.
struct TFirmwareCase {
  const char* id;
  bool fnSupports;
  uint32_t usage;  // tag 1290 of the registration
  bool vat5and7, vat22, specialModes;
  bool settingsQueried;
  std::vector<const char*> logged;
  std::vector<const char*> notLogged;
};

class StartFirmwareE2e : public TE2eTest, public ::testing::WithParamInterface<TFirmwareCase> {};

namespace {
constexpr const char* kVat57 = "НДС 5%, 7%, 5/105, 7/107 не поддерживаются в прошивке ККТ";
constexpr const char* kVat22 = "НДС 22% и 22/122 не поддерживаются в прошивке ККТ";
constexpr const char* kUnknownFamily =
    "Не удалось по версии прошивки определить ККТ Пирит или Вики Принт, и как результат поддерживаемые налоговые "
    "ставки";
constexpr const char* kOsu =
    "Версия прошивки ККТ не поддерживает режимы ОСУ без поддержки их в ФН (исполнение 4+) и установки при "
    "регистрации ККТ";
}  // namespace

TEST_P(StartFirmwareE2e, FirmwareFlags) {
  const TFirmwareCase& c = GetParam();
  SimConfig.Register.WorkFirmwareId = c.id;
  SimConfig.Register.FnSupportsSpecialModes = c.fnSupports;
  SimConfig.Register.UsageConditions = c.usage;
  // The value is the same in the whole table, so differences in Vat20Remap come from whether the
  // driver asks for it.
  SimConfig.Register.Settings[{8, 0}] = "8";  // special parameters: bit 3 keeps VAT 20 % on its own indexes
  ASSERT_EQ(Init(), 0);
  ASSERT_NE(Proto(), nullptr);
  EXPECT_EQ(Proto()->Vat5and7, c.vat5and7);
  EXPECT_EQ(Proto()->Vat22, c.vat22);
  // For the 665 family the flag needs both the FN's support and a suitable registration bit: bits
  // 15 and 16 count, 0x100 does not. The 565 cases have it on with neither.
  EXPECT_EQ(Proto()->SpecialModes, c.specialModes);
  EXPECT_EQ(Sim().Requests(sim::cmdGetSettingsTable).size(), c.settingsQueried ? 1u : 0u);
  // One expectation serves both outcomes. When the setting is queried, its bit 3 is found set and
  // the remap is off; when it is not queried, the remap stays on.
  EXPECT_EQ(Proto()->Vat20Remap, !c.settingsQueried);
  for (const char* line : c.logged) EXPECT_TRUE(LogHas(line)) << line;
  const std::string log = LogText();
  for (const char* line : c.notLogged) EXPECT_EQ(log.find(line), std::string::npos) << line;
}

// Pairs of rows mark the limits. In the 565 family, 1.31 has neither the 5 and 7 % rates nor 22 %,
// and 1.42 has both. In the 665 family, 4.22 has neither and 4.35 has 5 and 7 % alone. The
// settings query is sent for 665 and not for the others. Firmware 765 belongs to no known family:
// the flags are off, and the log has the family message in place of the two VAT messages.
INSTANTIATE_TEST_SUITE_P(
    Firmware, StartFirmwareE2e,
    ::testing::Values(
        TFirmwareCase{"565.1.42",
                      false,
                      0,
                      true,
                      true,
                      true,
                      false,
                      {"Прошивка ККТ  поддерживает режимы: ОПТ, ОБЩЕПИТ, АВТОМАТ",
                       "ФН НЕ поддерживает режимы: ОПТ, ОБЩЕПИТ, АВТОМАТ"},
                      {kVat57, kVat22, kUnknownFamily}},
        TFirmwareCase{"565.1.31", false, 0, false, false, true, false, {kVat57, kVat22}, {kUnknownFamily}},
        TFirmwareCase{"665.4.35",
                      true,
                      1u << 15,
                      true,
                      false,
                      true,
                      true,
                      {kVat22, "При регистрации ККТ  указан один из режимов: ОПТ, ОБЩЕПИТ, АВТОМАТ"},
                      {kVat57, kOsu}},
        TFirmwareCase{"665.4.35",
                      true,
                      0x100,
                      true,
                      false,
                      false,
                      true,
                      {"При регистрации ККТ НЕ указан один из режимов: ОПТ, ОБЩЕПИТ, АВТОМАТ"},
                      {kOsu}},
        TFirmwareCase{"665.4.22",
                      false,
                      0,
                      false,
                      false,
                      false,
                      true,
                      {kOsu, kVat57, kVat22, "Прошивка ККТ  поддерживает режимы: ОПТ, ОБЩЕПИТ, АВТОМАТ"},
                      {}},
        TFirmwareCase{"665.4.22", true, 1u << 16, false, false, true, true, {}, {kOsu}},
        TFirmwareCase{"765.1.1",
                      false,
                      0,
                      false,
                      false,
                      false,
                      false,
                      {kUnknownFamily, "Прошивка ККТ НЕ поддерживает режимы: ОПТ, ОБЩЕПИТ, АВТОМАТ"},
                      {kVat57, kVat22}}));

TEST_F(StartE2e, SpecialParametersDecideVat20Remap) {
  SimConfig.Register.WorkFirmwareId = "665.4.42";
  // With bit 3 clear the remap stays on although the setting was read, the opposite of the value
  // "8" in the firmware table. The query must carry the same pair, 8 and 0, that is the key here.
  SimConfig.Register.Settings[{8, 0}] = "0";
  ASSERT_EQ(Init(), 0);
  ASSERT_NE(Proto(), nullptr);
  EXPECT_TRUE(Proto()->Vat20Remap);
  EXPECT_TRUE(Proto()->Vat22);
  const auto q = Sim().Requests(sim::cmdGetSettingsTable);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Field(1), "8");
  EXPECT_EQ(q[0].Field(2), "0");
}

TEST_F(StartE2e, StartedIsOkEvenWhenTheRegisterIsGone) {
  ASSERT_EQ(Init(), 0);
  // The power goes after a good Init, so an exchange with the register inside XeloStarted would
  // fail. The outcome is read through the last logic error, where 0 means the call was accepted.
  Sim().InjectFault(sim::TFault::PowerOff(60000, -1, false));
  XeloStarted(Number);
  XeloLogicError e{};
  XeloGetLastLogicError(Number, &e);
  EXPECT_EQ(e.Code, 0);
}

TEST_F(StartE2e, ProtocolVersionBelow32IsRefused) {
  // One below the minimum of 32, the closest value that must be refused.
  ProtocolVersion = 31;
  EXPECT_EQ(Init(), 8);
  EXPECT_NE(LastMessage().find("requires at least 32 Protocol Version"), std::string::npos);
}

// A driver parameter value the driver cannot use stops the start with 302,
// naming the parameter and the value, before anything is sent to the register.
TEST_F(StartE2e, RefusedParameterValuesNameTheValue) {
  // The message repeats the value as the host wrote it, hex prefix included, and not the number
  // parsed from it. A BaudRate given as StringValue has no integer text, hence the empty value and
  // the double space. Several rows are chosen for what a cut to 32 bits would make of them:
  // 4295024896 is 2^32 + 57600, $100000000 would become 0, and 4294967297 would become port 1.
  // 0x80000000 is one above the upper limit. The last password has four letters, but they are
  // Cyrillic and so not ASCII.
  const struct {
    const char* Name;
    const char* Attr;  // IntegerValue or StringValue
    const char* Value;
    const char* Message;
  } cases[] = {
      {"BaudRate", "IntegerValue", "fast", "Parameter BaudRate value fast is not integer value"},
      {"BaudRate", "StringValue", "9600", "Parameter BaudRate value  is not integer value"},
      {"BaudRate", "IntegerValue", "0", "Parameter BaudRate value 0 is out of range [1...2147483647]"},
      {"BaudRate", "IntegerValue", "-57600", "Parameter BaudRate value -57600 is out of range [1...2147483647]"},
      // Cut to an int this would be 57600: it must not start as if it were.
      {"BaudRate", "IntegerValue", "4295024896",
       "Parameter BaudRate value 4295024896 is out of range [1...2147483647]"},
      {"BaudRate", "IntegerValue", "$100000000",
       "Parameter BaudRate value $100000000 is out of range [1...2147483647]"},
      {"COMnum", "IntegerValue", "0", "Parameter COMnum value 0 is out of range [1...256]"},
      {"COMnum", "IntegerValue", "4294967297", "Parameter COMnum value 4294967297 is out of range [1...256]"},
      {"OFDunSendErr", "IntegerValue", "-1", "Parameter OFDunSendErr value -1 is out of range [0...2147483647]"},
      {"OFDunSendWrn", "IntegerValue", "0x80000000",
       "Parameter OFDunSendWrn value 0x80000000 is out of range [0...2147483647]"},
      {"OFDunSendWrn", "IntegerValue", "1h", "Parameter OFDunSendWrn value 1h is not integer value"},
      {"ConnectionPassword", "StringValue", "abc",
       "Invalid ConnectionPassword value 'abc', must be 4 ASCII characters"},
      {"ConnectionPassword", "StringValue", "KMVDX",
       "Invalid ConnectionPassword value 'KMVDX', must be 4 ASCII characters"},
      {"ConnectionPassword", "StringValue", "КМВД",
       "Invalid ConnectionPassword value 'КМВД', must be 4 ASCII characters"},
  };
  // The register runs although no case should reach it: its empty journal is the proof that
  // nothing was sent.
  StartSim();
  for (const auto& c : cases) {
    // Adds the parameter and value to failures inside the loop, which would otherwise look alike.
    SCOPED_TRACE(std::string(c.Name) + " " + c.Value);
    std::string xml = ParamsXml();
    // Puts the tested parameter last, just before the closing tag. If ParamsXml stopped producing
    // that tag, rfind would return npos and insert would throw.
    xml.insert(xml.rfind("</DriverParameters>"),
               std::string("  <Parameter Name=\"") + c.Name + "\" " + c.Attr + "=\"" + c.Value + "\"/>\n");
    Sim().ClearJournal();
    EXPECT_EQ(InitWith(xml), 302);
    EXPECT_EQ(LastMessage(), c.Message);
    EXPECT_TRUE(Sim().Journal().empty()) << "a request reached the register";
    // A refused start may leave the number registered, as with a missing device. Without this the
    // next case could get 5 in place of 302.
    Done();
  }
  // The same instance number starts once the value is one the driver takes.
  EXPECT_EQ(Init(), 0) << LastMessage();
}

// A plain TEST without the fixture, so there is neither a register nor an instance. The class has
// to be registered before it is looked up. The minimum of 32 is the limit that the start enforces
// with code 8.
TEST(ProtoClass, ClassAnswersNeedNoInstance) {
  XeloRegisterProtoClass();
  const TProtoClass c = RegisteredProtoClass();
  EXPECT_STREQ(c.Name, "TProto");
  EXPECT_EQ(c.MinProtocolVersion(), 32);
  EXPECT_EQ(c.MaxProtocolSupported(), 67);
  EXPECT_EQ(XeloMaxProtocolSupported(), 67);
  EXPECT_EQ(c.ErrorHistoryCapacity(), 0);
}
