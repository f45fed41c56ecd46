// Every committed fuzz input (the starting corpus and each input that once made a
// target fail, fuzz/corpus/<target>/) through the fuzz targets' own bodies,
// under the sanitizers of this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/DocTarget.h"
#include "fuzz/FuzzTargets.h"

namespace {

using TTarget = int (*)(const uint8_t*, size_t);

// Corpus serves twice: it is the directory name under fuzz/corpus and the suffix of the test's
// name, so it may hold only characters that GoogleTest accepts in a test name.
struct TReplay {
  const char* Corpus;
  TTarget Target;
};

class FuzzReplay : public ::testing::TestWithParam<TReplay> {};

TEST_P(FuzzReplay, CommittedInputsRunClean) {
  const std::filesystem::path dir = std::filesystem::path(XELO_TEST_DATA_DIR) / "fuzz" / "corpus" / GetParam().Corpus;
  // Stops here when the directory is missing, because directory_iterator would throw on it.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int inputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    // For an empty file this sets the fail bit on ss, but str() still returns an empty string, so
    // the target runs with size 0.
    ss << f.rdbuf();
    const std::string bytes = ss.str();
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(GetParam().Target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++inputs;
  }
  // Without this count an empty corpus directory would pass without running the target.
  EXPECT_GT(inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(TReplay{"link", xfuzz::FuzzLinkAnswers},
                                           TReplay{"device", xfuzz::FuzzDeviceDocuments},
                                           TReplay{"params", xfuzz::FuzzParameters}, TReplay{"xliff", xfuzz::FuzzXliff},
                                           TReplay{"tlv", xfuzz::FuzzTlv}, TReplay{"doc", xfuzz::FuzzDocumentLoading}),
                         [](const ::testing::TestParamInfo<TReplay>& test) { return std::string(test.param.Corpus); });

}  // namespace
