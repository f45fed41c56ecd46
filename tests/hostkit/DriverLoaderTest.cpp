// The hosts' loader of the driver library: every export resolved from the
// built library, and a clear message for a file that is not there, a
// library that is not the driver, and a bare name in the current folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hostkit/hkDriver.h"
#include "support/Files.h"

namespace {

using hostkit::TDriver;
using hostkit::TSearch;

// The fifteen exports, in the order a missing one is named.
const char kAllExports[] =
    "XeloInit, XeloInitXML, XeloDone, XeloGetStatus, XeloFiscalDocument, XeloUnfiscalPrint, XeloCustomerDisplay, "
    "XeloProgram, XeloOpenDrawer, XeloGetZReportData, XeloMenuOperation, XeloGetOptions, XeloGetLastLogicError, "
    "XeloMaxProtocolSupported, XeloStarted";

bool AllResolved(const TDriver& d) {
  return d.Init && d.InitXML && d.Done && d.GetStatus && d.FiscalDocument && d.UnfiscalPrint && d.CustomerDisplay &&
         d.Program && d.OpenDrawer && d.GetZReportData && d.MenuOperation && d.GetOptions && d.GetLastLogicError &&
         d.MaxProtocolSupported && d.Started;
}

// Runs in `dir` while it lives.
struct TInFolder {
  std::filesystem::path Before = std::filesystem::current_path();
  explicit TInFolder(const std::string& dir) { std::filesystem::current_path(dir); }
  ~TInFolder() { std::filesystem::current_path(Before); }
};

}  // namespace

TEST(DriverLoader, ResolvesEveryExportOfTheBuiltLibrary) {
  TDriver driver;
  ASSERT_TRUE(driver.Load(XELO_LIBRARY_PATH)) << driver.Error();
  EXPECT_TRUE(AllResolved(driver));
  EXPECT_EQ(driver.Path(), XELO_LIBRARY_PATH);
  EXPECT_EQ(driver.Error(), "");
  // The functions are the driver's: it answers without an instance.
  EXPECT_GT(driver.MaxProtocolSupported(), 0);
  uint64_t mask = 0;
  unsigned char name[256] = {}, version[256] = {}, message[256] = {};
  EXPECT_EQ(driver.GetOptions(987654, &mask, name, 255, version, 255, message, 255), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message + 1), message[0]), "No device initialized");
}

TEST(DriverLoader, SaysWhyALibraryIsRefused) {
  struct TCase {
    const char* Name;
    std::string Path;
    std::string ErrorStart;
  } cases[] = {
      {"no such file", "/nonexistent/libXeloViki.so", "cannot load the driver /nonexistent/libXeloViki.so: "},
      {"not a library", XELO_TEST_DATA_DIR "/CMakeLists.txt",
       std::string("cannot load the driver ") + XELO_TEST_DATA_DIR "/CMakeLists.txt: "},
      // A library, but not the driver: every export it lacks is named.
      {"another library", "libz.so.1", std::string("libz.so.1 does not export ") + kAllExports},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDriver driver;
    EXPECT_FALSE(driver.Load(c.Path));
    EXPECT_EQ(driver.Error().substr(0, c.ErrorStart.size()), c.ErrorStart) << driver.Error();
    EXPECT_EQ(driver.Path(), c.Path);
  }
}

TEST(DriverLoader, ABareNameIsLookedForInTheCurrentFolderOnlyWhenAsked) {
  support::TTempDir dir;
  std::filesystem::copy_file(XELO_LIBRARY_PATH, dir.File("libXeloCopy.so"));
  TInFolder here(dir.Path());
  TDriver fromLoaderPath;
  EXPECT_FALSE(fromLoaderPath.Load("libXeloCopy.so", TSearch::LoaderPath));
  EXPECT_EQ(fromLoaderPath.Error().rfind("cannot load the driver libXeloCopy.so: ", 0), 0u) << fromLoaderPath.Error();
  TDriver fromHere;
  ASSERT_TRUE(fromHere.Load("libXeloCopy.so", TSearch::CurrentFolderFirst)) << fromHere.Error();
  EXPECT_TRUE(AllResolved(fromHere));
  EXPECT_EQ(fromHere.Path(), "libXeloCopy.so");
}

TEST(DriverLoader, LoadsOncePerObject) {
  TDriver driver;
  ASSERT_TRUE(driver.Load(XELO_LIBRARY_PATH)) << driver.Error();
  EXPECT_FALSE(driver.Load(XELO_LIBRARY_PATH));
  EXPECT_EQ(driver.Error(), std::string("the driver is loaded already from ") + XELO_LIBRARY_PATH);
  EXPECT_TRUE(AllResolved(driver));
}
