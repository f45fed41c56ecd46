// The built shared library as a host sees it: loaded by path, fifteen
// functions found by name, nothing else of ours visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/Files.h"

namespace {
// Loads the shared library at XELO_LIBRARY_PATH at run time and calls it through pointers cast
// from dlsym, so each signature is repeated by hand and must follow the export. This list of names
// drives both the lookup test and the symbol table test, and an export added or dropped has to
// change here too. Each loading test closes its own handle, because the unload test needs its
// dlclose to drop the last reference.
const char* const kExports[] = {"XeloInit",
                                "XeloInitXML",
                                "XeloDone",
                                "XeloGetStatus",
                                "XeloFiscalDocument",
                                "XeloUnfiscalPrint",
                                "XeloCustomerDisplay",
                                "XeloProgram",
                                "XeloOpenDrawer",
                                "XeloGetZReportData",
                                "XeloMenuOperation",
                                "XeloGetOptions",
                                "XeloGetLastLogicError",
                                "XeloMaxProtocolSupported",
                                "XeloStarted"};
}

TEST(Library, LoadsByPathAndReportsItsProtocolVersion) {
  void* lib = dlopen(XELO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : kExports) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // The library's version is read from the library itself, not the host.
  auto maxProtocol = reinterpret_cast<int32_t (*)()>(dlsym(lib, "XeloMaxProtocolSupported"));
  ASSERT_NE(maxProtocol, nullptr);
  EXPECT_EQ(maxProtocol(), 67);
  auto init = reinterpret_cast<int32_t (*)(int32_t, const char*, void*, void*)>(dlsym(lib, "XeloInit"));
  auto done = reinterpret_cast<void (*)(int32_t)>(dlsym(lib, "XeloDone"));
  auto openDrawer = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(lib, "XeloOpenDrawer"));
  // Instance 1 was never initialised, so the call must answer 5; releasing the same unknown number
  // next must do no harm.
  EXPECT_EQ(openDrawer(1, 1), 5);
  done(1);
  (void)init;
  EXPECT_EQ(dlclose(lib), 0);
}

TEST(Library, UnloadDestroysInstancesTheHostLeftBehind) {
  void* lib = dlopen(XELO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int32_t (*)(int32_t, const char*, void*, void*)>(dlsym(lib, "XeloInit"));
  auto openDrawer = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(lib, "XeloOpenDrawer"));
  const support::TTempDir logs("xelo-unload");
  const std::string folder = logs.Path();
  const std::string params =
      "<DriverParameters ProtocolVersion=\"67\"><Parameter Name=\"LogsFolderPath\" StringValue=\"" + folder +
      "\"/><Parameter Name=\"PortPath\" StringValue=\"/nonexistent/xelo\"/></DriverParameters>";
  init(3, params.c_str(), nullptr, nullptr);
  init(4, params.c_str(), nullptr, nullptr);
  // The port path does not exist, so the drawer cannot open, but any code other than 5 proves that
  // the instance was created.
  EXPECT_NE(openDrawer(3, 1), 5);
  // No XeloDone: unloading frees both (the leak checker would see them otherwise).
  EXPECT_EQ(dlclose(lib), 0);
}

TEST(Library, DynamicSymbolTableHoldsOnlyTheFifteenExports) {
  // Error output is merged in, so a complaint from nm reaches the same parser.
  const std::string command = std::string("nm -D --defined-only ") + XELO_LIBRARY_PATH + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, pipe.get())) {
    char address[64], type[8], name[512];
    // A line such as "00012340 T XeloInit" yields three fields and adds XeloInit. Each width is
    // one less than its buffer, leaving room for the terminator.
    if (sscanf(line, "%63s %7s %511s", address, type, name) != 3) continue;
    names.insert(name);
  }
  const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // Comparing sets fails on a missing name as well as on an extra one.
  EXPECT_EQ(names, expected);
}
