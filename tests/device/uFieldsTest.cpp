// Field builders and answer parsers.
#include "device/uFields.h"

#include <gtest/gtest.h>

#include <deque>

#include "LinkTestSupport.h"
#include "device/uLowLvl.h"

using namespace linktest;

namespace {

// Every builder takes its value first and its caption last, and a caption is
// only ever a literal: a value and a caption that changed places do not
// compile, even where both are text. (L stands for TRequest; the checks need a
// template to be asked rather than fail.)
template <class L>
concept TextFirst = requires(L& l, std::string text) {
  // Text is the hard case, since both arguments are strings: only the demand for a literal caption
  // tells them apart.
  l.AddStr(text, "Кассир");
};
template <class L>
concept TextCaptionSwapped = requires(L& l, std::string text) {
  l.AddStr("Кассир", text);
};
template <class L>
concept OperatorCaptionSwapped = requires(L& l, std::string name) {
  l.AddOperator("Имя оператора", name);
};
template <class L>
concept IntFirst = requires(L& l) {
  l.AddInt(0, "Отдел");
};
template <class L>
concept IntCaptionSwapped = requires(L& l) {
  // A literal 0 is also a null pointer constant and would pass for a plain const char* caption, so
  // the swapped call is checked with exactly this value.
  l.AddInt("Отдел", 0);
};
template <class L>
concept AmountCaptionSwapped = requires(L& l, int64_t v) {
  l.AddAmount("Сумма", v);
};
template <class L>
concept DateCaptionSwapped = requires(L& l, TDate d) {
  l.AddDate("Дата", d);
};
// The right order is asserted first. If a builder were renamed, the negated checks below would
// hold for the wrong reason, while these two would stop compiling.
static_assert(TextFirst<TRequest> && IntFirst<TRequest>);
static_assert(!TextCaptionSwapped<TRequest> && !OperatorCaptionSwapped<TRequest>);
static_assert(!IntCaptionSwapped<TRequest> && !AmountCaptionSwapped<TRequest> && !DateCaptionSwapped<TRequest>);

// A register in memory: answers every request frame with `Data`.
class TCannedPort : public TLinkPort {
 public:
  // Has to bring its own separators: it is put into the answer as it stands.
  std::string Data;
  bool Clear() override { return true; }
  bool Send(std::string_view bytes, int) override {
    // A lone ENQ gets no reply. The answer repeats the request's id and code, because the link
    // rejects an answer with another id.
    if (!bytes.empty() && bytes[0] == kSTX) {
      const std::string frame(bytes);
      const std::string a = Answer(RequestId(frame), RequestCode(frame), "00", Data);
      pending_.insert(pending_.end(), a.begin(), a.end());
    }
    return true;
  }
  bool RecvByte(uint8_t& b, int) override {
    // An empty queue reports the time-out at once, without waiting, and uses the same text as the
    // real port.
    if (pending_.empty()) {
      error_ = "Timeout";
      return false;
    }
    b = static_cast<uint8_t>(pending_.front());
    pending_.pop_front();
    error_.clear();
    return true;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::deque<char> pending_;
  std::string error_;
};

// Builds requests through a real link over a port in memory, so the tests see both the bytes of a
// field and its log description. Parser tests go the other way: Answered puts data on the port,
// runs a command and keeps the answer.
class FieldsTest : public ::testing::Test {
 protected:
  explicit FieldsTest(int level = 3) : capture(level) {
    auto p = std::make_unique<TCannedPort>();
    // The link takes ownership in the next step, so the raw pointer is the only way left to set
    // the port's data. It is valid as long as the link lives.
    port = p.get();
    link = std::make_unique<TLowLvl>(std::move(p), capture.Log(), "KMVD", LinkTestTimeouts());
    TFfdValueTexts texts;
    // Invented texts with the number in them show that a description came from these functions and
    // was asked for the right value.
    texts.TaxSystemName = [](int64_t v) { return "СНО" + std::to_string(v); };
    texts.ItemSubjectName = [](int64_t v) { return "П" + std::to_string(v); };
    texts.PaymentMethodName = [](int64_t v) { return "С" + std::to_string(v); };
    // The std::string in the first branch makes the whole expression a string; the plain literals
    // convert to it. Units other than 0 and 11 have no name here.
    texts.UnitShortName = [](int64_t v) { return v == 0 ? std::string("шт") : v == 11 ? "кг" : ""; };
    texts.UnitLogName = [](int64_t v) { return v == 0 ? std::string("шт/ед") : v == 11 ? "кг" : ""; };
    link->SetValueTexts(texts);
  }
  // Data of the single field built by `build`, without its FS.
  std::string Data() const {
    const std::string& f = request.Fields();
    // Each field ends with an FS, which is cut off here. The check for empty keeps size() - 1 from
    // wrapping round.
    return f.empty() ? f : f.substr(0, f.size() - 1);
  }
  // A new request of the link, kept in `request`.
  TRequest& Begin() {
    // The earlier request is replaced, so a reference from a previous Begin now shows the new one.
    request = link->Request(TCommand::AddItem);
    return request;
  }
  // Runs a command whose answer carries `data`; the answer goes to `answer`.
  void Answered(const std::string& data) {
    port->Data = data;
    TXeloresult r;
    answer = link->Execute(link->Request(TCommand::GetStatusFlags), r);
    // ASSERT_TRUE returns from this helper only, not from the test that called it.
    ASSERT_TRUE(answer) << r.FullText();
  }
  std::string LogText() {
    // The link goes first, so that nothing writes to the log once its text is taken. After this
    // call link is null and port dangles, so tests call it last.
    link.reset();
    return capture.Text();
  }

  // Declared before the link, so it is destroyed after it: the link writes to this log while it
  // lives.
  TLogCapture capture;
  TCannedPort* port = nullptr;
  std::unique_ptr<TLowLvl> link;
  TRequest request{TCommand::AddItem};
  TAnswer answer;
};

class FieldsLongTest : public FieldsTest {
 protected:
  // Level 4 switches the descriptions from the short layout to the long one.
  FieldsLongTest() : FieldsTest(4) {}
};

// One row: Build adds a single field to a fresh request, Data is what goes to the register without
// the closing FS, and Description is what the log shows.
struct TBuilt {
  std::function<void(TRequest&)> Build;
  std::string Data;
  std::string Description;  // short layout
};

// Values are whole numbers with implied decimals: thousandths for a quantity (2500 is 2.5),
// hundredths for an amount (1250 is 12.5) and for a percentage (1050 is 10.5). Zeros at the end
// are dropped, so 100000 goes out as 1000.
TEST_F(FieldsTest, BuildersSendTextAndDescribeIt) {
  TItemFieldValues piece;
  piece.Quantity = 2500;
  TItemFieldValues fraction;
  fraction.Quantity = 1000;
  // One unit of a package of ten goes out as the fraction 1/10, not as a decimal.
  fraction.PartsPerPackage = 10;
  TItemFieldValues weighed;
  weighed.Quantity = 1500;
  weighed.QuantityUnitType = 11;
  // The parts are set here too, but with unit 11 they are ignored and the quantity stays 1.5.
  weighed.PartsPerPackage = 10;
  TItemFieldValues advance;
  // With no kinds given, the advance flag alone chooses payment method 3 and item subject 10;
  // without the flag the defaults are 4 and 1.
  advance.ForAdvance = 1;
  TItemFieldValues kinds;
  kinds.ItemKind = 4;
  kinds.PaymentKind = 1;
  // The flag is set beside explicit kinds to show that those win: 1 and 4 are sent, not 3 and 10.
  kinds.ForAdvance = 1;
  // The builders for requests and settings take a position in their table and send the number
  // found there: position 16 sends 21. A document mode is a sum: 2 + 16 for the packet mode + 128
  // for no printing gives 146, and 3 + 32 for delayed requisites gives 35. Text is sent in code
  // page 866, and a length limit cuts the description as well.
  const TBuilt cases[] = {
      {[](TRequest& l) { l.AddInt(5, "Отдел"); }, "5", "I[5]"},
      {[](TRequest& l) { l.AddInt(-7, "не изменился", "Статус"); }, "-7", "I[-7{не изменился}]"},
      {[](TRequest& l) { l.AddAmount(0, "Сумма"); }, "0", "A[0]"},
      {[](TRequest& l) { l.AddAmount(100000, "Сумма"); }, "1000", "A[1000]"},
      {[](TRequest& l) { l.AddAmount(1250, "Сумма"); }, "12.5", "A[12.5]"},
      {[](TRequest& l) { l.AddAmount(-5, "Сумма"); }, "-0.05", "A[-0.05]"},
      {[](TRequest& l) { l.AddPercent(1050, "Ставка"); }, "10.5", "P[10.5]"},
      {[](TRequest& l) { l.AddPercent(2000, "Ставка"); }, "20", "P[20]"},
      {[&](TRequest& l) { l.AddQuantity(piece); }, "2.5", "Q[2.5]"},
      {[&](TRequest& l) { l.AddQuantity(fraction); }, "1/10", "Q[1/10]"},
      {[&](TRequest& l) { l.AddQuantity(weighed); }, "1.5", "Q[1.5]"},
      {[](TRequest& l) {
         // Sent as day, month and two digits of the year, while the description shows the full
         // date, year first.
         l.AddDate(TDate{2024, 3, 5}, "Дата");
       },
       "050324", "D[2024-03-05]"},
      {[](TRequest& l) { l.AddTime(9, 5, 7, "Время"); }, "090507", "T[09:05:07]"},
      {[](TRequest& l) { l.AddUnit(true, 11); }, "11", "U[11(кг)]"},
      {[](TRequest& l) { l.AddUnit(false, 0); }, "\xE8\xE2", "U[шт]"},
      {[](TRequest& l) {
         // The literal is split after the first byte because a hex escape takes every hex digit
         // that follows it: 1D would swallow the 01. The length 5 counts GS, 0, 1, x and US.
         l.AddMarkingCode(
             std::string("\x1D"
                         "01x\x1F",
                         5));
       },
       std::string("\x1D"
                   "01x\x1F",
                   5),
       "M[$1D01x$1F]"},
      {[](TRequest& l) { l.AddDeviceInfoRequest(16); }, "21", "C[21(Вернуть модель устройства)]"},
      {[](TRequest& l) { l.AddShiftCounterRequest(0); }, "1", "C[1(Вернуть номер текущей смены)]"},
      {[](TRequest& l) { l.AddSettingNumber(11); }, "20", "C[20(Пароль для связи)]"},
      {[](TRequest& l) { l.AddFNInfoRequest(19); }, "24", "C[24(Вернуть поддержку ФН режимов ОПТ, ОБЩЕПИТ, АВТОМАТ)]"},
      {[](TRequest& l) { l.AddMarkingRequest(14); }, "52", "C[52(Запрос состояния ключей в ФН)]"},
      {[](TRequest& l) { l.AddDocumentMode(2, true, false, true); }, "146",
       "B[2(Чек на продажу), Пакетный режим, Чек не печатается]"},
      {[](TRequest& l) { l.AddDocumentMode(3, false, true, false); }, "35",
       "B[3(Чек на возврат), Отложенная печать реквизитов]"},
      {[](TRequest& l) { l.AddTaxSystem(2); }, "2", "I[2(СНО2)]"},
      {[](TRequest& l) { l.AddDiscountType(2); }, "4", "I[4(наценка)]"},
      {[](TRequest& l) { l.AddPaymentMethod(TItemFieldValues()); }, "4", "I[4(С4)]"},
      {[&](TRequest& l) { l.AddPaymentMethod(advance); }, "3", "I[3(С3)]"},
      {[&](TRequest& l) { l.AddPaymentMethod(kinds); }, "1", "I[1(С1)]"},
      {[](TRequest& l) { l.AddItemSubject(TItemFieldValues(), true); }, "1", "I[1(П1)]"},
      {[&](TRequest& l) { l.AddItemSubject(advance, true); }, "10", "I[10(П10)]"},
      {[&](TRequest& l) { l.AddItemSubject(kinds, false); }, "4", "I[4(П4)]"},
      {[](TRequest& l) { l.AddStr("", "Пусто"); }, "", "S[]"},
      {[](TRequest& l) { l.AddStr("Ёлка", "Название", 3); }, "\xF0\xAB\xAA", "S[Ёлк]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Description);
    // Each row starts a new request, so Data() holds one field and nothing from the row before.
    c.Build(Begin());
    EXPECT_EQ(Data(), c.Data);
    EXPECT_EQ(request.FieldsDescription(), c.Description);
  }
}

// One correction document: its type, its sign, the tax system and the description expected for the
// combined number.
struct TCorrectionCase {
  int64_t Type1173, Sign1054;
  int TaxSystem;
  const char* Expected;
};

// The number is built from bits. A type other than 0 gives 1; signs 1 to 4 give 0, 64, 2 and 66;
// the tax system counts four times. So type 5, sign 4 and tax system 2 make 1 + 66 + 8 = 75, and
// tax system 5 alone makes 20.
TEST_F(FieldsTest, CorrectionTypeCombinesTheBitsAndDescribesThem) {
  const TCorrectionCase cases[] = {
      {0, 1, 0, "B[0(самостоятельная коррекция прихода; СНО 0(СНО0))]"},
      {1, 1, 0, "B[1(коррекция по предписанию прихода; СНО 0(СНО0))]"},
      {0, 2, 1, "B[68(самостоятельная коррекция возврата прихода; СНО 1(СНО1))]"},
      {0, 3, 0, "B[2(самостоятельная коррекция расхода; СНО 0(СНО0))]"},
      {5, 4, 2, "B[75(коррекция по предписанию возврата расхода; СНО 2(СНО2))]"},
      {0, 1, 5, "B[20(самостоятельная коррекция прихода; СНО 5(СНО5))]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    TCorrectionFieldValues doc;
    doc.CorrectionType = c.Type1173;
    doc.CalculationSign = c.Sign1054;
    Begin().AddCorrectionType(doc, c.TaxSystem);
    EXPECT_EQ(request.FieldsDescription(), c.Expected);
  }
}

TEST_F(FieldsTest, OperatorIsCutTo64BytesOfCodePage866) {
  std::string name;
  // Each of these letters takes two bytes in UTF-8 but one in code page 866, so a limit that
  // counted UTF-8 bytes would keep 32 letters instead of 64.
  for (int i = 0; i < 70; ++i) name += "Ж";
  Begin().AddOperator(name, "Кассир");
  EXPECT_EQ(Data(), std::string(64, '\x86'));
  // The description is made from the cut name, so the log shows what was really sent.
  std::string shown;
  for (int i = 0; i < 64; ++i) shown += "Ж";
  EXPECT_EQ(request.FieldsDescription(), "O[" + shown + "]");
}

// Subject 26 is the last one an older format knows. Above it 27 becomes 1, while 30 and 31 become
// 2; with FFD 1.2 the value goes out unchanged.
TEST_F(FieldsTest, ItemSubjectAbove26IsReplacedBeforeFfd12WithAWarning) {
  struct TCase {
    int64_t Kind;
    bool Ffd12;
    const char* Sent;
  } cases[] = {{31, false, "2"}, {30, false, "2"}, {27, false, "1"}, {26, false, "26"}, {31, true, "31"}};
  for (const auto& c : cases) {
    TItemFieldValues item;
    item.ItemKind = c.Kind;
    Begin().AddItemSubject(item, c.Ffd12);
    EXPECT_EQ(Data(), c.Sent) << c.Kind << " " << c.Ffd12;
  }
  // Read after the loop, since it destroys the link that the rows need.
  const std::string log = LogText();
  EXPECT_NE(log.find("Версия ФФД меньше 1.2, поэтому поддерживаются только значения Тега 1212 в интервале [1..26], "
                     "меняем значение тега  31 (П31) -> 2 (П2)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("тега  27 (П27) -> 1 (П1)"), std::string::npos);
  // 26 was sent as given, so no warning may mention it.
  EXPECT_EQ(log.find("тега  26"), std::string::npos);
}

TEST(FieldsDefaultsTest, LinkShowsTheFfdDictionaryTexts) {
  TLogCapture cap(3);
  // SetValueTexts is not called here, so the texts come from the link's own defaults.
  TLowLvl link(std::make_unique<TCannedPort>(), cap.Log());
  TItemFieldValues item;
  TRequest request = link.Request(TCommand::AddItem);
  // The flag chooses how a unit is sent: true sends its code 0, false sends its short name in code
  // page 866. The log text differs too.
  request.AddUnit(true, 0).AddUnit(false, 0).AddPaymentMethod(item).AddTaxSystem(1);
  EXPECT_EQ(request.Fields(), std::string("0") + kFS + "\xE8\xE2" + kFS + "4" + kFS + "1" + kFS);
  EXPECT_EQ(request.FieldsDescription(), "U[0(шт/ед)] U[шт] I[4(ПОЛНЫЙ РАСЧЕТ)] I[1(Упрощенная Доход)]");
}

TEST_F(FieldsLongTest, LongLayoutShowsWholeKindsAndCaptions) {
  // An amount without a caption shows no empty brackets after it, as the last line of the
  // description proves.
  Begin().AddInt(1, "Отдел").AddStr("Хлеб", "Название").AddAmount(5, "");
  EXPECT_EQ(request.FieldsDescription(), "Int[1](Отдел)\r\n  Str[Хлеб](Название)\r\n  Amount[0.05]");
}

// Fields are counted from 1. Zero, a negative number and a number past the last field give an
// empty text, not an error.
TEST_F(FieldsTest, GetFieldSplitsAtSeparators) {
  Answered(std::string("A") + kFS + "B" + kFS);
  EXPECT_EQ(answer.GetField(1), "A");
  EXPECT_EQ(answer.GetField(2), "B");
  EXPECT_EQ(answer.GetField(3), "");
  EXPECT_EQ(answer.GetField(0), "");
  EXPECT_EQ(answer.GetField(-1), "");
}

// Bytes after the last FS are no field: an answer whose last field is not
// closed yields nothing for it.
TEST_F(FieldsTest, GetFieldIgnoresBytesAfterTheLastSeparator) {
  Answered(std::string("A") + kFS + "B");
  EXPECT_EQ(answer.GetField(1), "A");
  EXPECT_EQ(answer.GetField(2), "");
  // With no separator at all there is not even a first field, so the integer read below fails
  // although the data is a digit.
  Answered("7");
  EXPECT_EQ(answer.GetField(1), "");
  TXeloresult r;
  int64_t v = -1;
  EXPECT_FALSE(answer.GetInt(1, v, r));
  EXPECT_EQ(r.Message, "Invalid Integer field number 1");
}

TEST_F(FieldsTest, GetIntAndGetAmountParseOrFailWithTheFieldNumber) {
  // Six fields: 42, 12.345, 7, x, an empty one and -3.
  Answered(std::string("42") + kFS + "12.345" + kFS + "7" + kFS + "x" + kFS + kFS + "-3" + kFS);
  TXeloresult r;
  int64_t v = -1;
  EXPECT_TRUE(answer.GetInt(1, v, r));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(r.Context, "GetInt(1)");
  EXPECT_TRUE(answer.GetInt(6, v, r));
  EXPECT_EQ(v, -3);
  EXPECT_TRUE(answer.GetAmount(2, v, r));
  // Amounts come out in hundredths, and the third decimal is dropped, not rounded: 12.345 gives
  // 1234. A whole 7 gives 700.
  EXPECT_EQ(v, 1234);
  EXPECT_TRUE(answer.GetAmount(3, v, r));
  EXPECT_EQ(v, 700);
  EXPECT_EQ(r.Context, "GetAmount(3)");

  struct TFail {
    bool Amount;
    int Field;
    const char* Message;
  } fails[] = {{false, 4, "Invalid Integer field number 4"},
               {false, 5, "Invalid Integer field number 5"},
               {false, 9, "Invalid Integer field number 9"},
               {true, 4, "Invalid Amount field number 4"},
               {true, 5, "Invalid Amount field number 5"}};
  for (const auto& f : fails) {
    // Starts at -1, so the zero checked below must have been written by the failed call.
    v = -1;
    EXPECT_FALSE(f.Amount ? answer.GetAmount(f.Field, v, r) : answer.GetInt(f.Field, v, r));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(r.Code, xrLogicError);
    EXPECT_EQ(r.Message, f.Message);
  }
  const std::string log = LogText();
  // A failed parse is also logged by the link, with the call and its field number as the context.
  EXPECT_NE(log.find("LogicError - Invalid Integer field number 4 in GetInt(4)"), std::string::npos) << log;
}

// The field is day, month and two digits of the year, counted from 2000, so 99 means 2099. The
// parts are checked in that order and the first bad one is named. Only then is the whole date
// checked, which catches 31 February, where each part is fine by itself.
TEST_F(FieldsTest, GetDateValidatesEachPartAndTheWholeDate) {
  struct TCase {
    const char* Field;
    const char* Error;  // "" = valid
    TDate Date;
  } cases[] = {
      {"010199", "", {2099, 1, 1}},
      {"290224", "", {2024, 2, 29}},
      {"310223", "Invalid date value 310223", {}},
      {"290223", "Invalid date value 290223", {}},
      {"320123", "Invalid day value 32 in field number 1", {}},
      {"000123", "Invalid day value 00 in field number 1", {}},
      {"011323", "Invalid month value 13 in field number 1", {}},
      {"0101ab", "Invalid year value ab in field number 1", {}},
      {"0101", "Invalid year value  in field number 1", {}},
      {"", "Invalid day value  in field number 1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    // The separator closes the field; without it even a good date would read as empty.
    Answered(std::string(c.Field) + kFS);
    TXeloresult r;
    // Starts as a date no row expects, so a valid row passes only if the call wrote all three
    // parts.
    TDate d{1, 1, 1};
    const bool ok = answer.GetDate(1, d, r);
    EXPECT_EQ(r.Context, "GetDate(1)");
    if (*c.Error == 0) {
      EXPECT_TRUE(ok) << r.FullText();
      EXPECT_EQ(d.Year, c.Date.Year);
      EXPECT_EQ(d.Month, c.Date.Month);
      EXPECT_EQ(d.Day, c.Date.Day);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(r.Code, xrLogicError);
      EXPECT_EQ(r.Message, c.Error);
    }
  }
}

}  // namespace
