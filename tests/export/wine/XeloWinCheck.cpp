// Checks of the Windows implementations that need Windows to run (under Wine
// in the test script): module names and version resource, the stack walk and
// the crash dump, the readability test, code pages and a dialog in one,
// copies into host memory that cannot be written, XML arguments.
// Usage: XeloWinCheck <path of XeloViki.dll>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/uCallbacks.h"
#include "common/uCommon.h"
#include "common/uCrashDump.h"
#include "common/uLoclz.h"
#include "export/XeloXmlArgument.h"
#include "platform/pfCodePage.h"
#include "platform/pfMemory.h"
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

[[gnu::noinline]] void Thrower() { throw std::runtime_error("forced"); }

std::string gDialogMessage;
void XELO_CALL HostDialog(void*, int32_t, int32_t, int32_t, void* request) {
  const auto* r = static_cast<const TCashDialogRequest*>(request);
  gDialogMessage.assign(reinterpret_cast<const char*>(r->Message + 1), r->Message[0]);
}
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
  Check(pf::IsReadable(guarded, 4096) && !pf::IsReadable(guarded, 4097), "IsReadable across a no-access page");
  Check(pf::FrameChain(static_cast<char*>(guarded) + 4096, 8).empty(), "FrameChain from an unreadable frame");
  VirtualFree(guarded, 0, MEM_RELEASE);
  Check(!pf::CurrentStack(0, 16).empty(), "CurrentStack");
  Check(!pf::FrameChain(PF_CURRENT_FRAME(), 16).empty(), "FrameChain");

  // A crash dump beside this program, with frames in this program.
  const std::string dump = DumpFilePath();
  Check(dump.size() > 4 && dump.substr(dump.size() - 4) == ".stk", "DumpFilePath", dump);
  DeleteFileA(dump.c_str());
  std::string message;
  try {
    Thrower();
  } catch (...) {
    DumpException(nullptr, "XeloGetStatus", &message);
  }
  Check(message == "XeloGetStatus: forced", "dump label", message);
  const std::string text = ReadFile(dump);
  Check(text.rfind("XeloGetStatus: forced\r\n-------------------Start STACK", 0) == 0, "dump text", text);
  Check(text.find("." + self + "\r\n") != std::string::npos, "dump frame in this program", text);
  Check(text.find("-------------------END STACK------------------\r\n") != std::string::npos, "dump end", text);
  DeleteFileA(dump.c_str());

  // A dump file that cannot be written goes to the event log instead; the
  // caller still gets its label and nothing raises.
  SetDumpFilePath("C:\\no-such-folder\\x\\dump.stk");
  message.clear();
  try {
    Thrower();
  } catch (...) {
    DumpException(nullptr, "XeloDone", &message);
  }
  Check(message == "XeloDone: forced", "event-log fallback of the dump", message);
  SetDumpFilePath("");

  Check(pf::AnsiCodePage() > 0, "AnsiCodePage");
  // Code pages without a built-in table go through the system: an ANSI code
  // page such as 1250 gets its own bytes, unmapped characters its default.
  Check(pf::Utf8ToCodePage("Łódź", 1250) == "\xA3\xF3\x64\x9F", "Utf8ToCodePage 1250",
        pf::Utf8ToCodePage("Łódź", 1250));
  Check(pf::Utf8FromCodePage(1250, "\xA3\xF3\x64\x9F") == "Łódź", "Utf8FromCodePage 1250");
  Check(pf::Utf8ToCodePage("a€", 437) == "a?", "Utf8ToCodePage 437 default character", pf::Utf8ToCodePage("a€", 437));
  Check(pf::Utf8ToCodePage("Чек", 1251) == "\xD7\xE5\xEA", "Utf8ToCodePage 1251");
  // The same bytes as iconv gives elsewhere, for every kind of code page.
  const struct {
    int CodePage;
    const char* Utf8;
    const char* Bytes;
  } pages[] = {
      {437, "Çé£ñ░", "\x80\x82\x9C\xA4\xB0"},
      {850, "ÇéÿÆ", "\x80\x82\x98\x92"},
      {852, "Łódź ąę", "\x9D\xA2\x64\xAB\x20\xA5\xA9"},
      {855, "Привет", "\xDD\xE1\xB7\xEB\xA8\xE5"},
      {1253, "Καλημέρα", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1"},
      {20866, "Привет ё", "\xF0\xD2\xC9\xD7\xC5\xD4\x20\xA3"},
      {28595, "Привет", "\xBF\xE0\xD8\xD2\xD5\xE2"},
      {932, "日本語カナ", "\x93\xFA\x96\x7B\x8C\xEA\x83\x4A\x83\x69"},
  };
  for (const auto& p : pages) {
    const std::string name = "code page " + std::to_string(p.CodePage);
    Check(pf::CanConvertCodePage(p.CodePage), (name + " converts").c_str());
    Check(pf::Utf8ToCodePage(p.Utf8, p.CodePage) == p.Bytes, (name + " to").c_str(),
          pf::Utf8ToCodePage(p.Utf8, p.CodePage));
    Check(pf::Utf8FromCodePage(p.CodePage, p.Bytes) == p.Utf8, (name + " from").c_str());
    // No look-alike for a character the code page lacks ("best fit" would give 'a' for 'ā').
    Check(pf::Utf8ToCodePage("x☃", p.CodePage) == "x?", (name + " default character").c_str(),
          pf::Utf8ToCodePage("x☃", p.CodePage));
  }
  // 1250 has no 'ā'; the system's best fit would give 'a'.
  Check(pf::Utf8ToCodePage("ā", 1250) == "?", "no best fit in 1250", pf::Utf8ToCodePage("ā", 1250));
  Check(pf::Utf8ToCodePageCut("a日本語", 932, 4) == "a\x93\xFA", "cut between double-byte characters");
  Check(!pf::CanConvertCodePage(12345), "an unknown code page");

  // Host memory the driver cannot write: the system says so before the copy.
  char* pagesRw = static_cast<char*>(VirtualAlloc(nullptr, 3 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD oldProtection = 0;
  VirtualProtect(pagesRw + 4096, 4096, PAGE_READONLY, &oldProtection);
  VirtualProtect(pagesRw + 8192, 4096, PAGE_NOACCESS, &oldProtection);
  const std::string bytes(200, 'q');
  std::string copyError;
  Check(pf::CopyToHostMemory(pagesRw, bytes.data(), 100, copyError) && std::memcmp(pagesRw, bytes.data(), 100) == 0,
        "CopyToHostMemory into writable pages", copyError);
  Check(!pf::CopyToHostMemory(pagesRw + 4096, bytes.data(), 10, copyError) && !copyError.empty(),
        "CopyToHostMemory into a read-only page");
  Check(!pf::CopyToHostMemory(pagesRw + 8192, bytes.data(), 10, copyError), "CopyToHostMemory into a no-access page");
  Check(!pf::CopyToHostMemory(pagesRw + 4000, bytes.data(), 200, copyError) && pagesRw[4000] != 'q',
        "CopyToHostMemory running into a read-only page writes nothing", copyError);
  Check(copyError.find("200 bytes at ") != std::string::npos, "the reason names the range", copyError);
  VirtualFree(pagesRw, 0, MEM_RELEASE);
  char* guard = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD));
  Check(!pf::CopyToHostMemory(guard, bytes.data(), 10, copyError), "CopyToHostMemory into a guard page");
  VirtualFree(guard, 0, MEM_RELEASE);

  // A dialog in the code page a translation's charset names (238: 1250).
  const std::string xlf = dll.substr(0, dll.size() - 4) + ".WCK.xlf";
  {
    std::ofstream(xlf, std::ios::binary)
        << "<xliff><file target-language=\"WCK\" ozmilng:charset=\"238\"><body><trans-unit>"
           "<source>Касса</source><target>Łódź</target></trans-unit></body></file></xliff>";
  }
  Dictionary().SetLanguageAt(dll.substr(0, dll.size() - 4), "WCK");
  TCallBacks callbacks(nullptr);
  callbacks.SetCallBacks(&HostDialog, nullptr);
  callbacks.ShowCashDialog("", "Касса", 0, 4);
  Check(gDialogMessage == "\xA3\xF3\x64\x9F", "dialog text in 1250", gDialogMessage);
  DeleteFileA(xlf.c_str());
  Dictionary().SetLanguageAt(dll.substr(0, dll.size() - 4), "none");
  Check(Utf8To866("Чек") == "\x97\xA5\xAA", "Utf8To866");

  const std::string xmlFile = self + ".arg.xml";
  { std::ofstream(xmlFile, std::ios::binary) << "<a>\n<b/>\n</a>"; }
  Check(LoadXmlArgument(xmlFile.c_str()) == "<a>\r\n<b/>\r\n</a>\r\n", "LoadXmlArgument of a file");
  Check(LoadXmlArgument("<a/>") == "<a/>", "LoadXmlArgument of text");
  DeleteFileA(xmlFile.c_str());

  std::printf("%s\n", failures ? "FAILED" : "OK");
  return failures ? 1 : 0;
}
