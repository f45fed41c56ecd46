#pragma once
// Folders named by the running test: what a failed test leaves is found by
// its name ("<Suite>_<Test>", a parameterised test's '/' made '_').
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/Files.h"

namespace support {

inline std::string TestFolderName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "outside_a_test";
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

inline bool TestHasFailed() { return ::testing::Test::HasFailure(); }

// "<tmp>/<prefix>_<pid>/<Suite>_<Test>", removed at the end unless `keep`
// says to keep it when the test failed.
class TTestDir : public TTempDir {
 public:
  explicit TTestDir(std::string_view prefix, TKeep keep = TKeep::Never)
      : TTempDir(prefix, TestFolderName(), keep == TKeep::OnFailure ? &TestHasFailed : nullptr) {}
};

}  // namespace support
