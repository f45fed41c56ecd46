/*
 * Checks ZipSingleFile by packing files in a temporary folder and looking at what is left on disk.
 * Archives that should be good are read back through ReadZip, which uses Python's zipfile, so the
 * writer is not judged by its own code. SampleBytes supplies the content and SetModifiedTime the
 * file time that the entry must repeat.
 */
#include "common/uZip.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <random>

#include "uLogTestFiles.h"

using namespace logtest;

namespace {
void SetModifiedTime(const std::string& path, const TLocalTime& t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(FromLocalTime(t).time_since_epoch()).count();
  // Access and modification time get the same value, in whole seconds.
  utimbuf b{static_cast<time_t>(secs), static_cast<time_t>(secs)};
  ASSERT_EQ(utime(path.c_str(), &b), 0);
}

std::string SampleBytes() {
  // Compressible text with some noise, larger than one read chunk.
  std::string s;
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 6000; ++i) s += "2024.01.31 15:30:12.345 [SER]        line " + std::to_string(rng()) + "\r\n";
  return s;
}
}  // namespace

TEST(ZipTest, ArchiveHoldsTheFileDeflatedWithItsTime) {
  TTempDir dir;
  const std::string src = dir / "M_1_2024-01-31.log";
  const std::string bytes = SampleBytes();
  WriteFile(src, bytes);
  // Zip stores times in two-second steps, so an even second such as 12 comes back unchanged.
  SetModifiedTime(src, At(2024, 1, 31, 15, 30, 12));
  // An older archive of the same name is replaced, not appended to.
  WriteFile(dir / "M_1_2024-01-31.log.zip", "not a zip");

  std::string error;
  ASSERT_TRUE(ZipSingleFile(dir / "M_1_2024-01-31.log.zip", src, "M_1_2024-01-31.log", error)) << error;
  const TZipView z = ReadZip(dir / "M_1_2024-01-31.log.zip");
  EXPECT_TRUE(z.Ok);
  EXPECT_EQ(z.Names, std::vector<std::string>{"M_1_2024-01-31.log"});
  EXPECT_EQ(z.Method, 8);
  EXPECT_EQ(z.DateTime, "2024-01-31 15:30:12");
  EXPECT_EQ(z.Content, bytes);
  EXPECT_LT(fs::file_size(dir / "M_1_2024-01-31.log.zip"), bytes.size() / 2);
  // The source stays; deleting it is the caller's decision.
  EXPECT_TRUE(fs::exists(src));
}

TEST(ZipTest, EmptyFileGivesValidArchive) {
  TTempDir dir;
  WriteFile(dir / "e.log", "");
  std::string error;
  // An entry must exist even without data: ReadZip takes the first entry, and an archive with none
  // would leave Ok false.
  ASSERT_TRUE(ZipSingleFile(dir / "e.zip", dir / "e.log", "e.log", error)) << error;
  const TZipView z = ReadZip(dir / "e.zip");
  EXPECT_TRUE(z.Ok);
  EXPECT_EQ(z.Content, "");
}

TEST(ZipTest, FailuresLeaveNoArchive) {
  TTempDir dir;
  std::string error;
  EXPECT_FALSE(ZipSingleFile(dir / "a.zip", dir / "missing.log", "missing.log", error));
  EXPECT_NE(error.find("missing.log"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "a.zip"));

  WriteFile(dir / "x.log", "x");
  // Cleared so that "x.zip" can come only from the second call.
  error.clear();
  EXPECT_FALSE(ZipSingleFile(dir / "no/such/folder/x.zip", dir / "x.log", "x.log", error));
  EXPECT_NE(error.find("x.zip"), std::string::npos);
}
