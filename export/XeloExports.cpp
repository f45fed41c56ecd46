// The fifteen exported functions. Each finds its instance in the registry,
// loads its XML argument and hands the call to the device object; the device
// object reports every outcome through its result object.
#include <cstring>
#include <memory>
#include <string>

#include "Xelo.h"
#include "common/uCommon.h"
#include "export/XeloGuard.h"
#include "export/XeloRegistry.h"
#include "export/XeloXmlArgument.h"
#include "platform/pfCodePage.h"

namespace {

// The packed record adds up to 4 + 4 + 256 + 256 bytes; the host reads this number back in Size.
constexpr int32_t kLogicErrorSize = 520;
// One length byte can count no further than 255; with that byte in front, the text fills a
// 256-byte array exactly.
constexpr size_t kShortStringMax = 255;

// The code this thread's call on the instance left.
int32_t ResultCode(TXelodevice& device) { return device.CallCode(); }

// Runs `op` on the instance `number` under the guard: 5 when there is none,
// otherwise the code the device operation left.
template <class Op>
int32_t OnInstance(const char* name, int32_t number, Op&& op) {
  // The instance is entered into the guard's own `call`, not into a local of the lambda: such a
  // local would be gone once an exception leaves the lambda, and the guard still needs the
  // instance to reach its log.
  return XeloGuarded(name, TGuardLog::Instance, [&](TInstanceCall& call) -> int32_t {
    call = InstanceRegistry().Enter(number);
    if (!call) return xrInvalidHandle;
    return op(*call.get());
  });
}

// The same for the functions that return nothing.
template <class Op>
void OnInstanceVoid(const char* name, int32_t number, Op&& op) {
  XeloGuarded(name, TGuardLog::Instance, [&](TInstanceCall& call) {
    call = InstanceRegistry().Enter(number);
    if (call) op(*call.get());
  });
}

// Starts an instance in a fixed order: refuse a used number, load the parameters, construct the
// device, register it, then enter it like any other call. If loading or construction throws,
// nothing is registered and `call` is still empty, so the guard only dumps and raises again,
// whatever logMode says.
int32_t InitInstance(const char* name, TGuardLog logMode, int32_t number, const char* xmlParams,
                     XeloInterfaceCallback interfaceCallback, XeloPropCallback propCallback, char* xmlReturn) {
  return XeloGuarded(name, logMode, [&](TInstanceCall& call) -> int32_t {
    // A number in use gives the same code as an unknown number elsewhere, and the running instance
    // is left as it is.
    if (InstanceRegistry().Find(number)) return xrInvalidHandle;
    const std::string params = LoadXmlArgument(xmlParams);
    auto created = std::make_unique<TXelodevice>(number, params, interfaceCallback, propCallback, xmlReturn);
    // Register takes the ownership, so this address serves only for the comparison with what Enter
    // finds and is not dereferenced.
    const TXelodevice* made = created.get();
    InstanceRegistry().Register(std::move(created));
    // Only a registered device outlives an exception; the guard may log to it.
    call = InstanceRegistry().Enter(number);
    // Released already by another host thread.
    if (!call || call.get() != made) return xrInvalidHandle;
    // A start that left an error code keeps its slot all the same, so the number stays taken until
    // XeloDone.
    return ResultCode(*call.get());
  });
}

}  // namespace

extern "C" {

XELO_API int32_t XELO_CALL XeloInitXML(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                       XeloPropCallback PropCallback, char* XmlReturn) {
  return InitInstance("XeloInitXML", TGuardLog::Instance, Number, XmlParams, InterfaceCallback, PropCallback,
                      XmlReturn);
}

XELO_API int32_t XELO_CALL XeloInit(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                    XeloPropCallback PropCallback) {
  return InitInstance("XeloInit", TGuardLog::None, Number, XmlParams, InterfaceCallback, PropCallback, nullptr);
}

XELO_API void XELO_CALL XeloDone(int32_t Number) {
  // The guard's `call` has to stay empty here: had this function entered the instance, Release
  // would find its own thread inside it and return without waiting for the calls on other threads.
  // An unknown number does nothing, as the false from Release is dropped.
  XeloGuarded("XeloDone", TGuardLog::None, [&](TInstanceCall&) { InstanceRegistry().Release(Number); });
}

XELO_API int32_t XELO_CALL XeloGetStatus(int32_t Number, XeloStatus* Status, int32_t NeededFields) {
  return OnInstance("XeloGetStatus", Number, [&](TXelodevice& d) {
    d.GetStatus(Status, NeededFields);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloFiscalDocument(int32_t Number, const char* XmlDoc, XeloStatus* Status,
                                              int32_t* FilledFields) {
  return OnInstance("XeloFiscalDocument", Number, [&](TXelodevice& d) {
    // Loaded only once the instance is found, so an unknown number reads no file. The local string
    // has to outlive the operation, which gets a bare pointer into it. If XmlDoc names a file with
    // two lines split by a single LF, the device receives both lines, each ended by CR LF.
    const std::string xml = LoadXmlArgument(XmlDoc);
    d.FiscalDocument(xml.c_str(), Status, FilledFields);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloUnfiscalPrint(int32_t Number, const char* XmlDoc, int32_t Flags) {
  return OnInstance("XeloUnfiscalPrint", Number, [&](TXelodevice& d) {
    const std::string xml = LoadXmlArgument(XmlDoc);
    d.UnfiscalPrint(xml.c_str(), Flags);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloCustomerDisplay(int32_t Number, const char* XmlDoc, int32_t Flags) {
  return OnInstance("XeloCustomerDisplay", Number, [&](TXelodevice& d) {
    const std::string xml = LoadXmlArgument(XmlDoc);
    d.CustomerDisplay(xml.c_str(), Flags);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloProgram(int32_t Number, const char* XmlDoc) {
  return OnInstance("XeloProgram", Number, [&](TXelodevice& d) {
    const std::string xml = LoadXmlArgument(XmlDoc);
    d.Program(xml.c_str());
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloOpenDrawer(int32_t Number, int32_t Drawer) {
  return OnInstance("XeloOpenDrawer", Number, [&](TXelodevice& d) {
    d.OpenDrawer(Drawer);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloGetZReportData(int32_t Number, void* Buffer, int32_t* Size) {
  return OnInstance("XeloGetZReportData", Number, [&](TXelodevice& d) {
    d.GetZReportData(Buffer, Size);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloMenuOperation(int32_t Number, const char* XmlDoc, char** Answer) {
  return OnInstance("XeloMenuOperation", Number, [&](TXelodevice& d) {
    const std::string xml = LoadXmlArgument(XmlDoc);
    d.MenuOperationAt(xml.c_str(), Answer);
    return ResultCode(d);
  });
}

XELO_API int32_t XELO_CALL XeloGetOptions(int32_t Number, uint64_t* Options, unsigned char* DriverName,
                                          int32_t DriverNameMax, unsigned char* VersionInfo, int32_t VersionInfoMax,
                                          unsigned char* Message, int32_t MessageMax) {
  // Does not go through OnInstance, because a missing instance must also put a text into Message.
  return XeloGuarded("XeloGetOptions", TGuardLog::Instance, [&](TInstanceCall& call) -> int32_t {
    call = InstanceRegistry().Enter(Number);
    TXelodevice* device = call.get();
    if (!device) {
      WriteShortString(Message, MessageMax, "No device initialized");
      return xrInvalidHandle;
    }
    // The defaults go in before the device is asked, so that its answers overwrite them; they are
    // written only when all four pointers are given.
    if (Options && DriverName && VersionInfo && Message) {
      // What the host finds when the device cannot say more (a failed start).
      *Options = 0;
      WriteShortString(DriverName, DriverNameMax, "Xelo some driver");
      WriteShortString(VersionInfo, VersionInfoMax, "");
      WriteShortString(Message, MessageMax, "");
    }
    device->GetOptions(Options, DriverName, DriverNameMax, VersionInfo, VersionInfoMax, Message, MessageMax);
    return ResultCode(*device);
  });
}

XELO_API void XELO_CALL XeloGetLastLogicError(int32_t Number, XeloLogicError* Info) {
  OnInstanceVoid("XeloGetLastLogicError", Number, [&](TXelodevice& d) {
    if (!Info) return;
    // Code and both texts are taken from this one result, so they describe the same outcome.
    const TXeloresult r = d.LastResult();
    Info->Size = kLogicErrorSize;
    Info->Code = r.Code;
    // Both arrays are cleared in full, so the bytes behind a short text are zero and not left over
    // from an earlier call.
    std::memset(Info->Text, 0, sizeof Info->Text);
    std::memset(Info->TextUtf8, 0, sizeof Info->TextUtf8);
    const int ansi = pf::AnsiCodePage();
    const std::string text = Utf8ToCodePage(r.Message, ansi);
    // Where the system's narrow code page is UTF-8, a cut must not split a character.
    WriteShortString(Info->Text, kShortStringMax,
                     ansi == pf::kCodePageUtf8 ? CutUtf8(text, kShortStringMax) : std::string_view(text));
    // Cutting at a character boundary can keep fewer than 255 bytes: of 150 two-byte characters,
    // 127 fit, which is 254 bytes.
    WriteShortString(Info->TextUtf8, kShortStringMax, CutUtf8(r.Message, kShortStringMax));
  });
}

XELO_API int32_t XELO_CALL XeloMaxProtocolSupported(void) {
  // Needs no instance, so the host can ask before XeloInit.
  return XeloGuarded("XeloMaxProtocolSupported", TGuardLog::None,
                     [](TInstanceCall&) { return TXelodevice::MaxProtocolSupported(); });
}

XELO_API void XELO_CALL XeloStarted(int32_t Number) {
  OnInstanceVoid("XeloStarted", Number, [](TXelodevice& d) { d.Started(); });
}

}  // extern "C"
