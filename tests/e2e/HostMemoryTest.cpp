// Answer buffers the host cannot let the driver write (read-only or
// inaccessible pages): the call fails with 304 and the system's reason, the
// host's process goes on, and the next call with a good buffer works.
#include <cstring>

#include "HostPages.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

using testmem::THostPages;

class HostMemoryTest : public TE2eTest {
 protected:
  int32_t Menu(char* answer) { return XeloMenuOperation(Number, "<MenuOperation operationId='7'/>", &answer); }
  // The call's code and message for a buffer it could not write.
  void ExpectCopyRefused(int32_t code, const std::string& buffer, const char* what) {
    EXPECT_EQ(code, 304) << what;
    const std::string message = LastMessage();
    EXPECT_EQ(message.rfind(buffer + " copy exception: Bad address (", 0), 0u) << what << ": " << message;
  }
};

// A buffer of 524,288 bytes whose pages are all locked, or whose last page is.
struct TLockedCase {
  const char* Name;
  int Protection;
  bool AllPages;
};
const TLockedCase kLocked[] = {
    {"read-only", PROT_READ, true},
    {"no access", PROT_NONE, true},
    {"last page read-only", PROT_READ, false},
};

// The locked pages of the case, and where the host's buffer starts in them:
// a short answer runs into a locked last page only from near its end.
struct TLockedAnswer {
  explicit TLockedAnswer(const TLockedCase& c)
      : Pages(XeloXmlAnswerSize / THostPages::PageSize(), c.AllPages ? XeloXmlAnswerSize / THostPages::PageSize() : 1,
              c.Protection),
        Buffer(!Pages.Data() ? nullptr
               : c.AllPages  ? Pages.Data()
                             : Pages.Locked() - 20) {}
  THostPages Pages;
  char* Buffer;
};

TEST_F(HostMemoryTest, MenuAnswerTheDriverCannotWriteGives304) {
  ASSERT_EQ(Init(), 0) << LastMessage();
  for (const auto& c : kLocked) {
    TLockedAnswer locked(c);
    ASSERT_NE(locked.Buffer, nullptr) << c.Name;
    ExpectCopyRefused(Menu(locked.Buffer), "XeloMenuOperation.Answer", c.Name);

    std::vector<char> good(XeloXmlAnswerSize, 'x');
    ASSERT_EQ(Menu(good.data()), 0) << c.Name << ": " << LastMessage();
    EXPECT_NE(std::string(good.data()).find("operationId=\"7\""), std::string::npos) << good.data();
  }
  EXPECT_TRUE(LogHas("exit Xelo.MenuOperation["));
  EXPECT_TRUE(LogHas(") = AssertInsufficientBufferSize - XeloMenuOperation.Answer copy exception: Bad address ("));
}

TEST_F(HostMemoryTest, InitReturnTheDriverCannotWriteGives304AndTheInstanceWorks) {
  for (const auto& c : kLocked) {
    TLockedAnswer locked(c);
    ASSERT_NE(locked.Buffer, nullptr) << c.Name;
    ExpectCopyRefused(Init(locked.Buffer), "XeloInitXML.XmlReturn", c.Name);
    // The instance exists and talks to the register.
    XeloStatus st = NewStatus();
    EXPECT_EQ(XeloGetStatus(Number, &st, 0x100), 0) << c.Name << ": " << LastMessage();
    Done();

    std::vector<char> good(XeloXmlAnswerSize, 'x');
    ASSERT_EQ(Init(good.data()), 0) << c.Name << ": " << LastMessage();
    EXPECT_NE(std::string(good.data()).find("XeloInitXMLReturn"), std::string::npos) << c.Name;
    Done();
  }
}

}  // namespace
}  // namespace e2e
