#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "export/XeloXmlArgument.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {
// A file of `content` in a folder of its own.
struct TempFile {
  explicit TempFile(const std::string& content) : path(dir.Write("argument.xml", content)) {}
  support::TTempDir dir{"xelo-xmlarg"};
  fs::path path;
};
}  // namespace

TEST(LoadXmlArgument, FileNameIsReplacedByItsLinesJoinedWithCrLf) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"<a>\n<b/>\n</a>\n", "<a>\r\n<b/>\r\n</a>\r\n"},
      {"<a>\r\n<b/>\r\n</a>", "<a>\r\n<b/>\r\n</a>\r\n"},  // the last line gets CR LF too
      {"<a>\r<b/>\r</a>\r", "<a>\r\n<b/>\r\n</a>\r\n"},
      {"<a>\n\n</a>", "<a>\r\n\r\n</a>\r\n"},  // empty lines are kept
      {"", ""},
      {"\xC0\xE1\xE2", "\xC0\xE1\xE2\r\n"},  // 8-bit text passes unchanged
  };
  for (const auto& c : cases) {
    TempFile f(c.content);
    EXPECT_EQ(LoadXmlArgument(f.path.string().c_str()), c.expected) << c.content;
  }
}

TEST(LoadXmlArgument, TextThatIsNoFileIsUsedAsIs) {
  EXPECT_EQ(LoadXmlArgument("<DriverParameters/>"), "<DriverParameters/>");
  EXPECT_EQ(LoadXmlArgument("/no/such/file.xml"), "/no/such/file.xml");
  const std::string dir = fs::temp_directory_path().string();
  EXPECT_EQ(LoadXmlArgument(dir.c_str()), dir);  // a folder is not a file
  // Far longer than a path can be, so the check for a file must cope with a failing lookup and
  // still return the text.
  const std::string huge(100000, 'x');
  EXPECT_EQ(LoadXmlArgument(huge.c_str()), huge);
}

TEST(LoadXmlArgument, NullAndEmptyReadAsEmptyText) {
  EXPECT_EQ(LoadXmlArgument(nullptr), "");
  EXPECT_EQ(LoadXmlArgument(""), "");
}
