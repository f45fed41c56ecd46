// A Windows host for the end-to-end runs under Wine: loads the driver DLL
// with LoadLibrary, resolves every export by name with GetProcAddress and
// drives a register (the simulator behind a COM port) the way a cash-desk
// program does. It knows the driver only through its public header,
// include/Xelo.h, and its exports.
//
// Usage: XeloHost <dll> <scenario> <COM number> <logs folder>
//   sale   init with the init-return XML, status, a sale receipt, an
//          unfiscal document with a QR code, an X report, XeloDone, unload;
//          no dialog may appear
//   clock  the register's clock is off: the first report shows the clock
//          warning through the callback; then the library is unloaded with
//          the instance still live
//   exit   an instance is left live and the process ends without unloading
//          the library
// Prints one line per failed check and a summary; exit code 0 when all passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Xelo.h"

namespace {

// ---- the host interface: the public header, nothing else of the driver -------

// Pointer types of the exports as the header declares them (stdcall on i686).
typedef decltype(&::XeloInit) TXeloInit;
typedef decltype(&::XeloInitXML) TXeloInitXML;
typedef decltype(&::XeloDone) TXeloDone;
typedef decltype(&::XeloGetStatus) TXeloGetStatus;
typedef decltype(&::XeloFiscalDocument) TXeloFiscalDocument;
typedef decltype(&::XeloUnfiscalPrint) TXeloUnfiscalPrint;
typedef decltype(&::XeloProgram) TXeloProgram;
typedef decltype(&::XeloOpenDrawer) TXeloOpenDrawer;
typedef decltype(&::XeloGetZReportData) TXeloGetZReportData;
typedef decltype(&::XeloMenuOperation) TXeloMenuOperation;
typedef decltype(&::XeloGetOptions) TXeloGetOptions;
typedef decltype(&::XeloGetLastLogicError) TXeloGetLastLogicError;
typedef decltype(&::XeloMaxProtocolSupported) TXeloMaxProtocolSupported;
typedef decltype(&::XeloStarted) TXeloStarted;

// Holds the loaded module and the pointers that Load resolves from it. Nothing unloads the module
// on destruction: Sale and Clock call FreeLibrary themselves, and Exit depends on the library
// staying loaded.
struct TDriver {
  HMODULE Module = nullptr;
  TXeloInit Init = nullptr;
  TXeloInitXML InitXML = nullptr;
  TXeloDone Done = nullptr;
  TXeloGetStatus GetStatus = nullptr;
  TXeloFiscalDocument FiscalDocument = nullptr;
  TXeloUnfiscalPrint UnfiscalPrint = nullptr;
  // This export is called through the XeloUnfiscalPrint type, so the two must keep the same
  // signature; GetProcAddress would not notice a difference.
  TXeloUnfiscalPrint CustomerDisplay = nullptr;
  TXeloProgram Program = nullptr;
  TXeloOpenDrawer OpenDrawer = nullptr;
  TXeloGetZReportData GetZReportData = nullptr;
  TXeloMenuOperation MenuOperation = nullptr;
  TXeloGetOptions GetOptions = nullptr;
  TXeloGetLastLogicError GetLastLogicError = nullptr;
  TXeloMaxProtocolSupported MaxProtocolSupported = nullptr;
  TXeloStarted Started = nullptr;
};

// ---- checks ------------------------------------------------------------------

int gPassed = 0, gFailed = 0;

// Counts the result, prints only failures and hands ok back, so a caller can stop when later steps
// depend on it. The flush gets the line out at once, so it is not lost if a later driver call ends
// the process.
bool Check(bool ok, const std::string& what, const std::string& detail = std::string()) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
  }
  return ok;
}

// T is deduced from the member passed in. Nothing compares the name with that type, so a wrong
// pairing shows up only when the pointer is called.
template <typename T>
bool Resolve(HMODULE module, const char* name, T& fn) {
  fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return Check(fn != nullptr, std::string("GetProcAddress ") + name);
}

// Returns true only when the module and all its names were found. Names are looked up undecorated,
// so an i686 build has to export XeloInit and not _XeloInit@16.
bool Load(const char* path, TDriver& d) {
  d.Module = LoadLibraryA(path);
  if (!Check(d.Module != nullptr, "LoadLibrary", std::to_string(GetLastError()))) return false;
  // The results are joined with &= and not &&, so the lookups go on after a failure and one run
  // reports every missing export.
  bool ok = Resolve(d.Module, "XeloInit", d.Init);
  ok &= Resolve(d.Module, "XeloInitXML", d.InitXML);
  ok &= Resolve(d.Module, "XeloDone", d.Done);
  ok &= Resolve(d.Module, "XeloGetStatus", d.GetStatus);
  ok &= Resolve(d.Module, "XeloFiscalDocument", d.FiscalDocument);
  ok &= Resolve(d.Module, "XeloUnfiscalPrint", d.UnfiscalPrint);
  ok &= Resolve(d.Module, "XeloCustomerDisplay", d.CustomerDisplay);
  ok &= Resolve(d.Module, "XeloProgram", d.Program);
  ok &= Resolve(d.Module, "XeloOpenDrawer", d.OpenDrawer);
  ok &= Resolve(d.Module, "XeloGetZReportData", d.GetZReportData);
  ok &= Resolve(d.Module, "XeloMenuOperation", d.MenuOperation);
  ok &= Resolve(d.Module, "XeloGetOptions", d.GetOptions);
  ok &= Resolve(d.Module, "XeloGetLastLogicError", d.GetLastLogicError);
  ok &= Resolve(d.Module, "XeloMaxProtocolSupported", d.MaxProtocolSupported);
  ok &= Resolve(d.Module, "XeloStarted", d.Started);
  return ok;
}

// Reads a length-prefixed string: byte 0 is the length and the text follows without needing a
// terminator. The bytes 02 4F 4B give "OK", and a zero length gives an empty string.
std::string ShortString(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

std::string LastMessage(TDriver& d, int32_t number) {
  XeloLogicError e;
  // With the record zeroed first, a call that writes nothing leaves length 0 and the message reads
  // as empty text.
  std::memset(&e, 0, sizeof e);
  d.GetLastLogicError(number, &e);
  return ShortString(e.TextUtf8);
}

// The caller states the record's size in Size before the driver fills it. Zeroing the rest gives
// Sale a known start for its check that XMLBuffer stays null.
XeloStatus NewStatus() {
  XeloStatus s;
  std::memset(&s, 0, sizeof s);
  s.Size = sizeof s;
  return s;
}

// Binary mode keeps the byte order mark, CR LF and zip bytes as they are. A file that cannot be
// opened reads as empty text, so the content checks on it fail.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for folders as well as files.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Local date as used in the daily log names, zero-padded, so month 3 prints as 03. Ten characters
// and the terminator fit into buf.
std::string Today() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
  return buf;
}

// ---- the host's dialog callback ------------------------------------------------

struct TDialogSeen {
  void* Module;
  int32_t Number, One, AlsoOne;
  XeloDialogRequest Record;
};
// Filled by HostCallback and never cleared, which works because a process runs one scenario: Sale
// expects it empty and Clock expects one entry.
std::vector<TDialogSeen> gDialogs;
// Clock looks for "-> 1 (Ok)" in the log, so that text has to change along with this value.
int32_t gDialogAnswer = 1;  // Ok

void XELO_CALL HostCallback(void* module, int32_t number, int32_t one, int32_t alsoOne, void* request) {
  TDialogSeen seen{module, number, one, alsoOne, {}};
  // The record is copied before the answer is written, so the copy keeps the Result the driver
  // sent, which Clock expects to be 0.
  std::memcpy(&seen.Record, request, sizeof seen.Record);
  gDialogs.push_back(seen);
  // The callback returns nothing; the answer goes back in the driver's own record.
  static_cast<XeloDialogRequest*>(request)->Result = gDialogAnswer;
}

// ---- documents -----------------------------------------------------------------

// A register on the network instead of a COM port: tcp://HOST:PORT.
std::string gTcpPath;

// Builds the init XML for either kind of port; com is ignored once gTcpPath is set. The folder and
// path are inserted without escaping, so they must not contain a quote, & or <.
std::string Params(int com, const std::string& logs) {
  const std::string port = gTcpPath.empty()
                               ? "  <Parameter Name=\"COMnum\" IntegerValue=\"" + std::to_string(com) + "\"/>\r\n"
                               : "  <Parameter Name=\"PortPath\" StringValue=\"" + gTcpPath + "\"/>\r\n";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<DriverParameters ProtocolVersion=\"67\">\r\n" +
         port +
         "  <Parameter Name=\"BaudRate\" IntegerValue=\"57600\"/>\r\n"
         "  <Parameter Name=\"LogLevel\" IntegerValue=\"6\"/>\r\n"
         "  <Parameter Name=\"LogsFolderPath\" StringValue=\"" +
         logs +
         "\"/>\r\n"
         "</DriverParameters>\r\n";
}

// Quantities are in thousandths and prices in hundredths: 2000 at 4550 is two at 45.50, or 91.00,
// and 1000 at 8900 adds 89.00. A change to the items must be carried over to kSaleTotal.
const char kSale[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Кассир Иванова\"/></Header>"
    "<Receipt TaxType=\"0\"><Items>"
    "<Item Name=\"Хлеб\" Code=\"1\" Quantity=\"2000\" PriceToPay=\"4550\" Department=\"1\">"
    "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item>"
    "<Item Name=\"Молоко\" Code=\"2\" Quantity=\"1000\" PriceToPay=\"8900\" Department=\"1\">"
    "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item>"
    "</Items><Payments><Payment TypeIndex=\"0\" Value=\"20000\" Name=\"Наличные\"/></Payments></Receipt>"
    "</FiscalDocument>";
constexpr int64_t kSaleTotal = 2 * 4550 + 8900;  // 180.00; 200.00 paid, 20.00 change

// The Cyrillic text is raw UTF-8, as the XML declaration says, so this source has to stay saved in
// that encoding.
const char kUnfiscal[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Unfiscal><TextLine Text=\"Заказ 42\" BigWidth=\"1\"/>"
    "<BarCode Type=\"QRCode\" Height=\"105\" Value=\"https://example.ru/order/42\"/>"
    "<TextLine Text=\"Спасибо!\"/></Unfiscal>";

// Used by both scenarios: in Sale it must pass without a dialog, in Clock it is the document that
// brings up the warning.
const char kXReport[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FiscalDocument DocType=\"Report\"><Header><Operator Name=\"Кассир Иванова\"/></Header>"
    "<Report ReportType=\"X\"/></FiscalDocument>";

// ---- scenarios -------------------------------------------------------------------

void Sale(TDriver& d, int com, const std::string& logs) {
  const int32_t n = 1;
  // A daily file of an earlier day: the first new file moves it into the archive.
  const std::string old = logs + "\\XeloViki_1_2020-01-01.log";
  // Creates each level of the path in turn, starting after the drive root. For C:\a\b it creates
  // C:\a at i = 4 and C:\a\b at i = 6. A level that already exists only makes its call fail, which
  // is ignored.
  for (size_t i = 3; i <= logs.size(); ++i)
    if (i == logs.size() || logs[i] == '\\') CreateDirectoryA(logs.substr(0, i).c_str(), nullptr);
  // The temporary stream closes at the end of the statement, so the file is complete and no longer
  // held open when the driver comes to move it.
  std::ofstream(old, std::ios::binary) << "an earlier day\r\n";
  Check(Exists(old), "an earlier daily file", old);

  Check(d.MaxProtocolSupported() == 67, "XeloMaxProtocolSupported", std::to_string(d.MaxProtocolSupported()));
  std::vector<char> ret(XeloXmlAnswerSize, '\0');
  const int32_t init = d.InitXML(n, Params(com, logs).c_str(), &HostCallback, nullptr, ret.data());
  // Everything below needs a live instance, so a failed init ends the scenario here.
  if (!Check(init == 0, "XeloInitXML", std::to_string(init) + " " + LastMessage(d, n))) return;
  const std::string xml(ret.data());
  Check(xml.find("<XeloInitXMLReturn") != std::string::npos &&
            xml.find("MaxProtocolSupported=\"67\"") != std::string::npos,
        "init-return XML", xml.substr(0, 300));
  d.Started(n);

  uint64_t options = ~0ULL;
  // One length byte plus up to 255 characters, which is why the calls pass 255 and not 256.
  unsigned char name[256] = {}, version[256] = {}, message[256] = {};
  Check(d.GetOptions(n, &options, name, 255, version, 255, message, 255) == 0, "XeloGetOptions");
  Check(name[0] > 0 && ShortString(version).find("7.67.72.0") != std::string::npos, "XeloGetOptions texts",
        ShortString(name) + " / " + ShortString(version));

  // An answer buffer the host cannot let the driver write: 304 and the
  // system's reason, not an access violation; the next call works.
  char* readOnly = static_cast<char*>(
      VirtualAlloc(nullptr, XeloXmlAnswerSize, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
  char* answer = readOnly;
  Check(d.MenuOperation(n, "<MenuOperation operationId='7'/>", &answer) == 304, "menu answer into read-only memory");
  Check(LastMessage(d, n).rfind("XeloMenuOperation.Answer copy exception: ", 0) == 0, "menu answer copy message",
        LastMessage(d, n));
  VirtualFree(readOnly, 0, MEM_RELEASE);
  // Filled with x and not zeros, so the text read below ends only where the driver wrote a
  // terminator.
  std::vector<char> menu(XeloXmlAnswerSize, 'x');
  // The export takes the address of this pointer, so it has to be moved off the freed read-only
  // block before the second call.
  answer = menu.data();
  Check(d.MenuOperation(n, "<MenuOperation operationId='7'/>", &answer) == 0, "menu answer", LastMessage(d, n));
  Check(std::string(menu.data()).find("operationId=\"7\"") != std::string::npos, "menu answer XML", menu.data());

  XeloStatus st = NewStatus();
  Check(d.GetStatus(n, &st, -1) == 0, "XeloGetStatus", LastMessage(d, n));
  Check(st.Size == static_cast<int32_t>(sizeof st), "status Size kept");
  Check(ShortString(st.SerialNum) == "0491000012345678", "status SerialNum", ShortString(st.SerialNum));
  // The register must start with its shift closed; the sale is then what turns this state from 0
  // to 1.
  Check(st.ShiftState == 0, "status ShiftState before the receipt", std::to_string(st.ShiftState));
  Check(st.XMLBuffer == nullptr, "status XMLBuffer untouched");
  // Kept as a baseline, so the later check does not depend on the register's starting number.
  const int32_t docBefore = st.LastDocNum;

  XeloStatus after = NewStatus();
  int32_t filled = 0;
  Check(d.FiscalDocument(n, kSale, &after, &filled) == 0, "sale receipt", LastMessage(d, n));
  Check(filled != 0, "FilledFields of the sale");

  // A fresh record, so no value from the earlier reading can pass for a new one.
  st = NewStatus();
  Check(d.GetStatus(n, &st, -1) == 0, "XeloGetStatus after the sale", LastMessage(d, n));
  Check(st.ShiftState == 1, "shift opened by the sale", std::to_string(st.ShiftState));
  Check(st.LastDocNum > docBefore, "document number advanced",
        std::to_string(docBefore) + " -> " + std::to_string(st.LastDocNum));
  Check(st.SaledValue == kSaleTotal, "sales of the shift", std::to_string(st.SaledValue));
  // The customer pays 20000 and gets 2000 back, so the drawer must show 18000, the same as the
  // sales. Both figures assume that the register started with empty counters.
  Check(st.CashRegValue == kSaleTotal, "cash in the drawer", std::to_string(st.CashRegValue));

  Check(d.UnfiscalPrint(n, kUnfiscal, 0) == 0, "unfiscal document with a QR code", LastMessage(d, n));
  Check(d.OpenDrawer(n, 1) == 0, "XeloOpenDrawer", LastMessage(d, n));
  XeloStatus rs = NewStatus();
  // The last argument is null here, whereas the sale passed a variable; the report has to succeed
  // without it.
  Check(d.FiscalDocument(n, kXReport, &rs, nullptr) == 0, "X report", LastMessage(d, n));

  XeloLogicError e;
  std::memset(&e, 0, sizeof e);
  d.GetLastLogicError(n, &e);
  // The record was zeroed, so 520 must come from the driver. Code 0 shows that the 304 forced
  // earlier does not linger after later successful calls.
  Check(e.Size == 520 && e.Code == 0, "XeloGetLastLogicError", std::to_string(e.Size) + " " + std::to_string(e.Code));
  XeloStatus none = NewStatus();
  Check(d.GetStatus(99, &none, -1) == 5, "XeloGetStatus of an unknown instance");
  Check(gDialogs.empty(), "no dialog while the clocks agree", std::to_string(gDialogs.size()));

  d.Done(n);
  XeloStatus gone = NewStatus();
  // This has to come before FreeLibrary, after which the pointers in d must no longer be called.
  Check(d.GetStatus(n, &gone, -1) == 5, "instance released by XeloDone");
  Check(FreeLibrary(d.Module) != 0, "FreeLibrary");

  // XeloDone has drained the log into today's file.
  const std::string log = ReadAll(logs + "\\XeloViki_1_" + Today() + ".log");
  Check(log.rfind("\xEF\xBB\xBF", 0) == 0, "log starts with the byte order mark");
  // Every system call of the port is traced at the highest level.
  const std::string purge = gTcpPath.empty() ? "TCOMprt.Clear(COM" + std::to_string(com) + "): PurgeComm(0x0000000C)"
                                             : "TCOMprt.Clear(" + gTcpPath + "): recv until empty";
  for (const std::string& line : {std::string("copy of init block enter"), std::string("call Xelo.Init"), purge,
                                  std::string("exit Xelo.FiscalDocument"), std::string("exit Xelo.UnfiscalPrint"),
                                  std::string("XeloDone() Stop driver")})
    Check(log.find(line) != std::string::npos, "log has \"" + line + "\"");
  Check(!Exists(old), "the earlier daily file left the logs folder");
  const std::string zip = logs + "\\XeloViki.logs.archive\\XeloViki_1_2020-01-01.log.zip";
  const std::string zipped = ReadAll(zip);
  // A zip entry starts with the bytes PK 03 04 and stores its file name uncompressed, so both can
  // be found without unpacking.
  Check(zipped.rfind("PK\x03\x04", 0) == 0 && zipped.find("XeloViki_1_2020-01-01.log") != std::string::npos,
        "the earlier daily file is in the zip archive", zip);
}

void Clock(TDriver& d, int com, const std::string& logs) {
  // The number is part of the log's file name, so this instance writes XeloViki_2_ files, apart
  // from those of Sale.
  const int32_t n = 2;
  const int32_t init = d.Init(n, Params(com, logs).c_str(), &HostCallback, nullptr);
  if (!Check(init == 0, "XeloInit", std::to_string(init) + " " + LastMessage(d, n))) return;
  XeloStatus rs = NewStatus();
  Check(d.FiscalDocument(n, kXReport, &rs, nullptr) == 0, "X report with the clock warning", LastMessage(d, n));
  // The record is examined only if exactly one dialog came, which also keeps gDialogs[0] valid.
  if (Check(gDialogs.size() == 1, "one dialog", std::to_string(gDialogs.size()))) {
    const TDialogSeen& s = gDialogs[0];
    Check(s.Module == static_cast<void*>(d.Module), "callback gets the driver's module handle");
    Check(s.Number == n && s.One == 1 && s.AlsoOne == 1, "callback arguments",
          std::to_string(s.Number) + " " + std::to_string(s.One) + " " + std::to_string(s.AlsoOne));
    const XeloDialogRequest& r = s.Record;
    Check(r.Size == 528, "record Size", std::to_string(r.Size));
    // "Проверьте время на кассе!" in Windows-1251.
    const std::string text = "\xCF\xF0\xEE\xE2\xE5\xF0\xFC\xF2\xE5 \xE2\xF0\xE5\xEC\xFF \xED\xE0 \xEA\xE0\xF1\xF1\xE5!";
    Check(ShortString(r.Message) == text, "record Message in Windows-1251", ShortString(r.Message));
    Check(r.Caption[0] == 0, "record without a caption");
    Check(r.Kind == 0 && r.ShowHere == 0 && r.Buttons == 4, "record Warning with OK only",
          std::to_string(r.Kind) + " " + std::to_string(r.ShowHere) + " " + std::to_string(r.Buttons));
    Check(r.Result == 0 && r.DialogParam == -1, "record Result 0 and DialogParam -1");
  }
  // The status still answers after the warning.
  XeloStatus st = NewStatus();
  Check(d.GetStatus(n, &st, 0x100) == 0, "XeloGetStatus after the warning", LastMessage(d, n));

  // Unloading with the instance live frees it without waiting for the log
  // writer under the loader lock; the last lines still reach the file.
  Check(FreeLibrary(d.Module) != 0, "FreeLibrary with a live instance");
  const std::string log = ReadAll(logs + "\\XeloViki_2_" + Today() + ".log");
  Check(log.find("Leave ShowCashDialog(") != std::string::npos && log.find("-> 1 (Ok)") != std::string::npos,
        "log has the dialog's answer");
  // This scenario never calls XeloDone, so the line can come only from the unload.
  Check(log.find("XeloDone() Stop driver") != std::string::npos, "log has the stop written during the unload");
}

void Exit(TDriver& d, int com, const std::string& logs) {
  const int32_t n = 3;
  // The result is not checked, so a good run of this scenario counts only the checks made by Load:
  // one for the library and fifteen for the names, 16 in all.
  d.Init(n, Params(com, logs).c_str(), nullptr, nullptr);
  // Returning from main ends the process with the library loaded and the
  // instance live; the test script reads the log afterwards.
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::printf("usage: XeloHost <dll> sale|clock|exit <COM number|tcp://HOST:PORT> <logs folder>\n");
    return 2;
  }
  const std::string scenario = argv[2];
  // Must be set before a scenario runs, because Params and the log check in Sale choose the port
  // by it.
  if (std::strncmp(argv[3], "tcp://", 6) == 0) gTcpPath = argv[3];
  const int com = gTcpPath.empty() ? std::atoi(argv[3]) : 0;
  const std::string logs = argv[4];
  TDriver d;
  // If loading fails the scenario is skipped, but the summary is still printed and the failed
  // check makes the exit code 1. An unknown scenario name counts as a failed check too.
  if (Load(argv[1], d)) {
    if (scenario == "sale")
      Sale(d, com, logs);
    else if (scenario == "clock")
      Clock(d, com, logs);
    else if (scenario == "exit")
      Exit(d, com, logs);
    else
      Check(false, "scenario", scenario);
  }
  std::printf("XeloHost %s: %s (%d checks, %d failed)\n", scenario.c_str(), gFailed ? "FAILED" : "OK",
              gPassed + gFailed, gFailed);
  std::fflush(stdout);
  return gFailed ? 1 : 0;
}
