// Checks of the Windows implementations that need Windows to run (under Wine
// in the test script): module names and version resource, the stack walk and
// the crash dump, the readability test, code pages, XML arguments.
// Usage: XeloWinCheck <path of XeloViki.dll>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/uCommon.h"
#include "common/uStack32.h"
#include "export/XeloXmlArgument.h"
#include "platform/pfCodePage.h"
#include "platform/pfModule.h"
#include "platform/pfStack.h"

namespace {
// Failed checks are counted, not fatal, so one run reports every failure it reaches; main turns a
// count above zero into exit code 1.
int failures = 0;

void Check(bool ok, const char* what, const std::string& detail = std::string()) {
  if (!ok) {
    ++failures;
    std::printf("FAIL %s %s\n", what, detail.c_str());
  }
}

// Binary mode keeps the \r\n pairs that the dump checks compare. A file that cannot be opened
// gives an empty string, so the check on its text fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Kept out of line so that it has an address and a frame of its own in this program; main uses it
// for the module lookup and as the source of the dumped exception.
[[gnu::noinline]] void Thrower() { throw std::runtime_error("forced"); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: XeloWinCheck <dll>\n");
    return 2;
  }
  const std::string dll = std::filesystem::absolute(argv[1]).string();

  // Version resource of the DLL as the host reads it.
  Check(FileVersionText(dll) == "7.67.72.0", "FileVersionText", FileVersionText(dll));
  Check(FileDescription("default", dll) == "Xelo driver for Viki Print fiscal printer", "FileDescription",
        FileDescription("default", dll));
  // This program has no version resource.
  Check(FileVersionText() == "Unknown version", "FileVersionText of a module without resource", FileVersionText());
  Check(FileVersionPart(2) == 0, "FileVersionPart without resource");

  const std::string self = pf::ModuleFileName();
  Check(self.size() > 4 && self.substr(self.size() - 4) == ".exe", "ModuleFileName", self);
  uintptr_t base = 0;
  std::string path;
  Check(pf::ModuleOfAddress(reinterpret_cast<const void*>(&Thrower), base, path) && path == self, "ModuleOfAddress",
        path);

  int local = 0;
  Check(pf::IsReadable(&local, sizeof local), "IsReadable of the stack");
  Check(!pf::IsReadable(reinterpret_cast<const void*>(0x10), 4), "IsReadable of page zero");
  void* guarded = VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  DWORD old = 0;
  VirtualProtect(static_cast<char*>(guarded) + 4096, 4096, PAGE_NOACCESS, &old);
  // The second page is blocked, so 4096 bytes from the start end exactly at the border and byte
  // 4097 is the first one that must make the whole range unreadable.
  Check(pf::IsReadable(guarded, 4096) && !pf::IsReadable(guarded, 4097), "IsReadable across a no-access page");
  // The walk starts on the blocked page and must return no frames instead of faulting.
  Check(pf::FrameChain(static_cast<char*>(guarded) + 4096, 8).empty(), "FrameChain from an unreadable frame");
  VirtualFree(guarded, 0, MEM_RELEASE);
  Check(!pf::CurrentStack(0, 16).empty(), "CurrentStack");
  Check(!pf::FrameChain(PF_CURRENT_FRAME(), 16).empty(), "FrameChain");

  // A crash dump beside this program, with frames in this program.
  const std::string dump = DumpFilePath();
  Check(dump.size() > 4 && dump.substr(dump.size() - 4) == ".stk", "DumpFilePath", dump);
  // Removes a dump left by an earlier run, so that the text read below comes from this exception.
  DeleteFileA(dump.c_str());
  std::string message;
  try {
    Thrower();
  } catch (...) {
    // The exception is not passed in, so this call has to stay inside the handler, where the
    // current exception can still be fetched.
    DumpException(nullptr, "XeloGetStatus", &message);
  }
  Check(message == "XeloGetStatus: forced", "dump label", message);
  const std::string text = ReadFile(dump);
  // A search limited to position 0 is a "starts with" test: the label line must open the file.
  Check(text.rfind("XeloGetStatus: forced\r\n-------------------Start STACK", 0) == 0, "dump text", text);
  Check(text.find("." + self + "\r\n") != std::string::npos, "dump frame in this program", text);
  Check(text.find("-------------------END STACK------------------\r\n") != std::string::npos, "dump end", text);
  DeleteFileA(dump.c_str());

  Check(pf::AnsiCodePage() > 0, "AnsiCodePage");
  // Six UTF-8 bytes become three, one for each Cyrillic letter.
  Check(Utf8To866("Чек") == "\x97\xA5\xAA", "Utf8To866");

  const std::string xmlFile = self + ".arg.xml";
  {
    // The unnamed stream closes at the end of this statement, so the file is complete before it is
    // loaded.
    std::ofstream(xmlFile, std::ios::binary) << "<a>\n<b/>\n</a>";
  }
  // Text from a file gets \r\n line ends, also after a last line that had none; text given
  // directly comes back unchanged.
  Check(LoadXmlArgument(xmlFile.c_str()) == "<a>\r\n<b/>\r\n</a>\r\n", "LoadXmlArgument of a file");
  Check(LoadXmlArgument("<a/>") == "<a/>", "LoadXmlArgument of text");
  DeleteFileA(xmlFile.c_str());

  std::printf("%s\n", failures ? "FAILED" : "OK");
  return failures ? 1 : 0;
}
