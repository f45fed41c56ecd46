#pragma once
// The driver's host interface: fifteen functions with C linkage. On 32-bit
// Windows they use stdcall and are exported by their undecorated names.
#include <stdint.h>

#if defined(_WIN32)
#  define XELO_CALL __stdcall
#  if defined(XELO_BUILDING_DLL)
#    define XELO_API __declspec(dllexport)
#  else
#    define XELO_API
#  endif
#else
#  define XELO_CALL
#  if defined(XELO_BUILDING_DLL)
#    define XELO_API __attribute__((visibility("default")))
#  else
#    define XELO_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The host's dialog callback: module handle, instance number, 1, 1, address of
// the 528-byte dialog record. In 64-bit builds the handle and the address are
// pointer-sized, the three numbers stay 32-bit.
typedef void(XELO_CALL* XeloInterfaceCallback)(void* module, int32_t number, int32_t one, int32_t alsoOne,
                                               void* request);
// Stored and never called.
typedef void* XeloPropCallback;

// Status record (packed; layout in fpCommon/ufpStatus.h).
struct XeloStatus;

#pragma pack(push, 1)
// Written by XeloGetLastLogicError; 520 bytes.
typedef struct XeloLogicError {
  int32_t Size;
  int32_t Code;
  unsigned char Text[256];      // length-prefixed, system ANSI code page
  unsigned char TextUtf8[256];  // length-prefixed, UTF-8
} XeloLogicError;
#pragma pack(pop)

XELO_API int32_t XELO_CALL XeloInit(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                    XeloPropCallback PropCallback);
XELO_API int32_t XELO_CALL XeloInitXML(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                       XeloPropCallback PropCallback, char* XmlReturn);
XELO_API void XELO_CALL XeloDone(int32_t Number);
XELO_API int32_t XELO_CALL XeloGetStatus(int32_t Number, struct XeloStatus* Status, int32_t NeededFields);
XELO_API int32_t XELO_CALL XeloFiscalDocument(int32_t Number, const char* XmlDoc, struct XeloStatus* Status,
                                              int32_t* FilledFields);
XELO_API int32_t XELO_CALL XeloUnfiscalPrint(int32_t Number, const char* XmlDoc, int32_t Flags);
XELO_API int32_t XELO_CALL XeloCustomerDisplay(int32_t Number, const char* XmlDoc, int32_t Flags);
XELO_API int32_t XELO_CALL XeloProgram(int32_t Number, const char* XmlDoc);
XELO_API int32_t XELO_CALL XeloOpenDrawer(int32_t Number, int32_t Drawer);
XELO_API int32_t XELO_CALL XeloGetZReportData(int32_t Number, void* Buffer, int32_t* Size);
XELO_API int32_t XELO_CALL XeloMenuOperation(int32_t Number, const char* XmlDoc, char** Answer);
XELO_API int32_t XELO_CALL XeloGetOptions(int32_t Number, uint64_t* Options, unsigned char* DriverName,
                                          int32_t DriverNameMax, unsigned char* VersionInfo, int32_t VersionInfoMax,
                                          unsigned char* Message, int32_t MessageMax);
XELO_API void XELO_CALL XeloGetLastLogicError(int32_t Number, XeloLogicError* Info);
XELO_API int32_t XELO_CALL XeloMaxProtocolSupported(void);
XELO_API void XELO_CALL XeloStarted(int32_t Number);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(XeloLogicError) == 520, "XeloLogicError is 520 bytes");
#endif
