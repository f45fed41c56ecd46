// A host that passes nonsense through the exported functions: null and empty
// arguments, huge documents, lying sizes, unknown instances. Every call must
// return a code (or nothing, for the void functions) and never touch host
// memory outside what it was given; AddressSanitizer watches the buffers,
// which are heap blocks of exactly the size the host claims.
#include <climits>
#include <functional>
#include <vector>

#include "reliability/RelSupport.h"

namespace {

using rel::NewStatus;

// The suite's shared instance. kNumber + 1 is used by the test that starts and ends an instance of
// its own.
constexpr int32_t kNumber = 31;
constexpr int32_t kUnknown = 987654;
// The code expected for a number that has no running instance: one never started, a negative one,
// or one already ended by XeloDone.
constexpr int32_t kInvalidHandle = 5;
constexpr int32_t kAny = INT32_MIN;  // any code will do; only safety is checked

// The tests share one register and one driver instance, so whatever a test leaves behind is seen
// by the next. TearDown therefore checks the register after each test, which also tells which test
// left a document open.
class HostileHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new support::TTempDir("xelo_rel_host");
    link_ = new rel::TShortLink();
    // release() hands the simulator to the static pointer, which TearDownTestSuite deletes. It has
    // to run before the parameters are built, since they take their port from its DevicePath().
    register_ = rel::StartRegister().release();
    const std::string params = rel::ParamsXml(register_->DevicePath(), scratch_->Path(), 1);
    ASSERT_EQ(XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr), 0);
  }
  static void TearDownTestSuite() {
    // The instance ends first, while its register and its log directory still exist. The other
    // objects then go in the reverse order of their creation.
    XeloDone(kNumber);
    delete register_;
    delete link_;
    delete scratch_;
  }
  void TearDown() override {
    // No call may leave a document open on the register.
    EXPECT_EQ(register_->State().Doc.Type, 0);
  }
  static sim::TSimulator& Register() { return *register_; }

 private:
  static inline support::TTempDir* scratch_ = nullptr;
  static inline rel::TShortLink* link_ = nullptr;
  static inline sim::TSimulator* register_ = nullptr;
};

// Call is stored rather than run while the table is built, so that each call happens inside the
// loop, under its own trace and directly before its error is read.
struct TCase {
  const char* Name;
  std::function<int32_t()> Call;
  int32_t Expected;  // kAny: only that the call returns
};

// A status record the host claims to be `size` bytes long, backed by exactly
// max(size, 4) bytes (the driver reads Size itself).
struct TSizedStatus {
  // The block is clamped but the claim is not. Size -1 gets 4 bytes, 119 gets 119, and INT32_MAX
  // gets 4096 bytes while the first four still say INT32_MAX.
  explicit TSizedStatus(int32_t size) : bytes(static_cast<size_t>(std::max(4, std::min(size, 4096))), 0) {
    std::memcpy(bytes.data(), &size, 4);
  }
  // Points into the vector, so it is valid only while this object lives.
  XeloStatus* Get() { return reinterpret_cast<XeloStatus*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

int32_t StatusOfSize(int32_t size, int32_t fields) {
  TSizedStatus s(size);
  return XeloGetStatus(kNumber, s.Get(), fields);
}

// The claimed and the real length are independent: (-5, 16) lies about an existing block, while
// (100000, 0) passes a null pointer with a large size. The block is filled with 'x' and has no
// terminating zero.
int32_t StatusWithXmlBuffer(int32_t claimed, size_t real) {
  std::vector<char> buffer(real, 'x');
  XeloStatus st = NewStatus();
  st.XMLBuffer = real ? buffer.data() : nullptr;
  st.XMLBufferSize = claimed;
  // sfXMLbuffer is a bit number, so the shift builds a mask that asks for this one field.
  return XeloGetStatus(kNumber, &st, 1 << sfXMLbuffer);
}

// GetOptions with short-string buffers of 256 bytes each (length byte and
// 255 characters) and the given maxima.
int32_t OptionsWithMax(int32_t number, int32_t max) {
  // 256 bytes are enough for whatever maximum is passed, because only its low byte counts: 1000
  // gives 232, -1 gives 255 and 256 gives 0.
  std::vector<unsigned char> name(256), version(256), message(256);
  uint64_t options = 0;
  return XeloGetOptions(number, &options, name.data(), max, version.data(), max, message.data(), max);
}

// size is a by-value parameter, so the driver gets the address of a local copy and whatever it
// writes there is dropped. The cases look only at the returned code.
int32_t ZReport(void* buffer, int32_t size) { return XeloGetZReportData(kNumber, buffer, &size); }

std::string HugeGarbage() { return std::string(30 * 1024 * 1024, '<'); }

// Only the name is oversized. The rest is a complete receipt with one item, whose payment equals
// its PriceToPay.
std::string HugeItemName() {
  std::string name(20 * 1024 * 1024, 'A');
  return "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"X\"/></Header><Receipt TaxType=\"0\"><Items>"
         "<Item Code=\"1\" Name=\"" +
         name +
         "\" Quantity=\"1000\" PriceToPay=\"100\"><Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item></Items>"
         "<Payments><Payment TypeIndex=\"0\" Value=\"100\"/></Payments></Receipt></FiscalDocument>";
}

// With n = 2000 this makes 600,000 characters of text, spread over many elements instead of one
// huge attribute.
std::string ManyTextLines(int n) {
  std::string xml = "<Unfiscal>";
  for (int i = 0; i < n; ++i) xml += "<TextLine Text=\"" + std::string(300, 'W') + "\"/>";
  return xml + "</Unfiscal>";
}

TEST_F(HostileHostTest, EveryHostileCallReturnsACodeAndStaysInItsBuffers) {
  // The lambdas below capture st and nullAnswer by reference, so both must outlive the table. st
  // is not reset between cases: a later call gets the record as the earlier ones left it.
  XeloStatus st = NewStatus();
  char* nullAnswer = nullptr;
  // The cases run in this order on one instance. An exact code is expected only where the outcome
  // is fixed: the short-string maxima and the numbers without an instance.
  const std::vector<TCase> cases = {
      // Null and empty XML arguments.
      {"fiscal null", [&] { return XeloFiscalDocument(kNumber, nullptr, &st, nullptr); }, kAny},
      {"fiscal empty", [&] { return XeloFiscalDocument(kNumber, "", &st, nullptr); }, kAny},
      {"fiscal null status", [&] { return XeloFiscalDocument(kNumber, rel::SaleXml(100).c_str(), nullptr, nullptr); },
       kAny},
      {"unfiscal null", [] { return XeloUnfiscalPrint(kNumber, nullptr, 0); }, kAny},
      {"unfiscal empty", [] { return XeloUnfiscalPrint(kNumber, "", -1); }, kAny},
      {"display null", [] { return XeloCustomerDisplay(kNumber, nullptr, INT32_MIN); }, kAny},
      {"program null", [] { return XeloProgram(kNumber, nullptr); }, kAny},
      {"program empty", [] { return XeloProgram(kNumber, ""); }, kAny},
      {"menu null doc", [&] { return XeloMenuOperation(kNumber, nullptr, &nullAnswer); }, kAny},
      {"menu null answer", [] { return XeloMenuOperation(kNumber, "<MenuOperation/>", nullptr); }, kAny},
      {"not xml", [&] { return XeloFiscalDocument(kNumber, "\xff\xfe\x01 not xml", &st, nullptr); }, kAny},
      {"wrong root", [&] { return XeloFiscalDocument(kNumber, "<Unfiscal/>", &st, nullptr); }, kAny},
      // Huge documents.
      {"30 MB of garbage", [&] { return XeloFiscalDocument(kNumber, HugeGarbage().c_str(), &st, nullptr); }, kAny},
      {"20 MB item name", [&] { return XeloFiscalDocument(kNumber, HugeItemName().c_str(), &st, nullptr); }, kAny},
      {"2000 long text lines", [] { return XeloUnfiscalPrint(kNumber, ManyTextLines(2000).c_str(), 0); }, kAny},
      // Short-string maxima: only the low 8 bits count.
      {"options max 256", [] { return OptionsWithMax(kNumber, 256); }, 0},
      {"options max 1000", [] { return OptionsWithMax(kNumber, 1000); }, 0},
      {"options max -1", [] { return OptionsWithMax(kNumber, -1); }, 0},
      {"options max INT_MAX", [] { return OptionsWithMax(kNumber, INT32_MAX); }, 0},
      {"options unknown max 4096", [] { return OptionsWithMax(kUnknown, 4096); }, kInvalidHandle},
      {"options null pointers", [] { return XeloGetOptions(kNumber, nullptr, nullptr, 10, nullptr, 10, nullptr, 10); },
       kAny},
      // Status record sizes.
      {"status size 0", [] { return StatusOfSize(0, 0xFFFFF); }, kAny},
      {"status size 1", [] { return StatusOfSize(1, 0xFFFFF); }, kAny},
      {"status size 119", [] { return StatusOfSize(119, 0xFFFFF); }, kAny},
      {"status size 121", [] { return StatusOfSize(121, 0xFFFFF); }, kAny},
      {"status size -1", [] { return StatusOfSize(-1, 0xFFFFF); }, kAny},
      {"status size huge", [] { return StatusOfSize(INT32_MAX, 0xFFFFF); }, kAny},
      {"status all bits", [] { return StatusOfSize(kXeloStatusSize, -1); }, kAny},
      {"status null", [] { return XeloGetStatus(kNumber, nullptr, 0xFFFF); }, kAny},
      // XML buffer sizes.
      {"xml buffer negative", [] { return StatusWithXmlBuffer(-5, 16); }, kAny},
      {"xml buffer INT_MIN", [] { return StatusWithXmlBuffer(INT32_MIN, 16); }, kAny},
      {"xml buffer 1", [] { return StatusWithXmlBuffer(1, 1); }, kAny},
      {"xml buffer null with size", [] { return StatusWithXmlBuffer(100000, 0); }, kAny},
      // Z report data.
      {"z null size", [] { return XeloGetZReportData(kNumber, nullptr, nullptr); }, kAny},
      {"z null buffer", [] { return ZReport(nullptr, 1 << 30); }, kAny},
      {"z negative size",
       [] {
         // The block is real but far smaller than -100 would be if read as an unsigned size, so a
         // copy trusting such a value would run past these 8 bytes and be reported.
         std::vector<char> b(8);
         return ZReport(b.data(), -100);
       },
       kAny},
      {"z one byte",
       [] {
         std::vector<char> b(1);
         return ZReport(b.data(), 1);
       },
       kAny},
      // Unknown instances.
      {"unknown status", [&] { return XeloGetStatus(kUnknown, &st, 0xFF); }, kInvalidHandle},
      {"unknown fiscal", [&] { return XeloFiscalDocument(kUnknown, rel::SaleXml(1).c_str(), &st, nullptr); },
       kInvalidHandle},
      {"unknown unfiscal", [] { return XeloUnfiscalPrint(kUnknown, "<Unfiscal/>", 0); }, kInvalidHandle},
      {"unknown display", [] { return XeloCustomerDisplay(kUnknown, "<Unfiscal/>", 0); }, kInvalidHandle},
      {"unknown program", [] { return XeloProgram(kUnknown, "<ProgramFR/>"); }, kInvalidHandle},
      {"unknown drawer", [] { return XeloOpenDrawer(kUnknown, 1); }, kInvalidHandle},
      {"unknown z",
       [] {
         // A valid size pointer holding 0 keeps the null buffer consistent, which leaves the
         // unknown number as the thing under test.
         int32_t size = 0;
         return XeloGetZReportData(kUnknown, nullptr, &size);
       },
       kInvalidHandle},
      {"unknown menu", [&] { return XeloMenuOperation(kUnknown, "", &nullAnswer); }, kInvalidHandle},
      {"negative instance", [&] { return XeloGetStatus(-1, &st, 0); }, kInvalidHandle},
      {"drawer huge", [] { return XeloOpenDrawer(kNumber, INT32_MAX); }, kAny},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t code = c.Call();
    if (c.Expected != kAny) {
      EXPECT_EQ(code, c.Expected);
    }
    // The last error always describes the last call in full.
    XeloLogicError e{};
    // Read directly after the call, before the next case can replace the error. e starts zeroed,
    // so a Size of 520 can only have been written here.
    XeloGetLastLogicError(kNumber, &e);
    EXPECT_EQ(e.Size, 520);
    EXPECT_LE(e.Text[0], 255);
  }
  // The instance still works.
  XeloStatus after = NewStatus();
  EXPECT_EQ(XeloGetStatus(kNumber, &after, rel::kLastDocNumMask), 0);
  // The sales are compared before and after instead of with a fixed number, because cases above
  // pass complete receipts that the register may have stored.
  const int before = rel::Sales(Register().State());
  EXPECT_EQ(XeloFiscalDocument(kNumber, rel::SaleXml(321).c_str(), &after, nullptr), 0);
  EXPECT_EQ(rel::Sales(Register().State()), before + 1);
}

TEST_F(HostileHostTest, ShortStringsNeverExceedTheLowByteOfTheirMaximum) {
  // Buffers of exactly maximum + 1 bytes for every low byte of the maximum.
  for (int32_t max : {0, 1, 5, 255, 256 + 3, 512, -256, -255}) {
    SCOPED_TRACE(max);
    // The mask also works for negative values: -255 gives 1 and so a block of 2 bytes, -256 gives
    // 0 and 1 byte, and 256 + 3 gives 3 and 4 bytes. One character too many lands outside the heap
    // block.
    const size_t bytes = static_cast<size_t>(max & 0xFF) + 1;
    std::vector<unsigned char> name(bytes, 0xEE), version(bytes, 0xEE), message(bytes, 0xEE);
    uint64_t options = 0;
    EXPECT_EQ(XeloGetOptions(kNumber, &options, name.data(), max, version.data(), max, message.data(), max), 0);
    // The 0xEE filler reads as a length of 238, so for the small maxima a length byte that was
    // never written fails here too.
    EXPECT_LE(name[0], max & 0xFF);
    EXPECT_LE(version[0], max & 0xFF);
    EXPECT_LE(message[0], max & 0xFF);
  }
  std::vector<unsigned char> message(1 + 3, 0xEE);
  // An unknown number still gets its message filled in. The other outputs are null with maximum 0,
  // so the call must cope with them before it reports the handle.
  EXPECT_EQ(XeloGetOptions(kUnknown, nullptr, nullptr, 0, nullptr, 0, message.data(), 3), kInvalidHandle);
  // Exactly 3, not merely at most 3: the text is longer than or as long as the maximum and is cut
  // to it.
  EXPECT_EQ(message[0], 3);
}

TEST_F(HostileHostTest, DoneTwiceAndUnknownDoneAreHarmless) {
  // The port does not exist, so the result of the init below is left unchecked. What matters is
  // that the calls after it return whether or not the instance came up.
  const std::string params = rel::ParamsXml("/nonexistent/xelo-port", "/tmp", 0);
  XeloInitXML(kNumber + 1, params.c_str(), nullptr, nullptr, nullptr);
  XeloDone(kNumber + 1);
  // By now the number has no instance, so this takes the same path as an unknown number.
  XeloDone(kNumber + 1);
  XeloDone(kUnknown);
  XeloStarted(kUnknown);
  // Combines both faults, an unknown number and a null record. The call below repeats it with a
  // real record to see that it stays untouched.
  XeloGetLastLogicError(kUnknown, nullptr);
  XeloLogicError e{};
  XeloGetLastLogicError(kUnknown, &e);
  EXPECT_EQ(e.Size, 0);  // nothing written for an unknown instance
  XeloStatus st = NewStatus();
  EXPECT_EQ(XeloGetStatus(kNumber + 1, &st, 0), kInvalidHandle);
  // The number is free again.
  EXPECT_NE(XeloInitXML(kNumber + 1, nullptr, nullptr, nullptr, nullptr), kInvalidHandle);
  // Needed whatever the init with null parameters returned, since the check above rules out only
  // the invalid handle.
  XeloDone(kNumber + 1);
  // Ending the neighbouring instance must not disturb the shared one. The mask 0 requests no
  // field, so this asks only whether the number is still known and answers with 0.
  EXPECT_EQ(XeloGetStatus(kNumber, &st, 0), 0);
}

}  // namespace
