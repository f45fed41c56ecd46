// Placeholder exports until the instance registry lands.
#include "export/Xelo.h"

extern "C" {
XELO_API int32_t XELO_CALL XeloInit(int32_t, const char*, XeloInterfaceCallback, XeloPropCallback) { return 5; }
XELO_API int32_t XELO_CALL XeloInitXML(int32_t, const char*, XeloInterfaceCallback, XeloPropCallback, char*) { return 5; }
XELO_API void XELO_CALL XeloDone(int32_t) {}
XELO_API int32_t XELO_CALL XeloGetStatus(int32_t, XeloStatus*, int32_t) { return 5; }
XELO_API int32_t XELO_CALL XeloFiscalDocument(int32_t, const char*, XeloStatus*, int32_t*) { return 5; }
XELO_API int32_t XELO_CALL XeloUnfiscalPrint(int32_t, const char*, int32_t) { return 5; }
XELO_API int32_t XELO_CALL XeloCustomerDisplay(int32_t, const char*, int32_t) { return 5; }
XELO_API int32_t XELO_CALL XeloProgram(int32_t, const char*) { return 5; }
XELO_API int32_t XELO_CALL XeloOpenDrawer(int32_t, int32_t) { return 5; }
XELO_API int32_t XELO_CALL XeloGetZReportData(int32_t, void*, int32_t*) { return 5; }
XELO_API int32_t XELO_CALL XeloMenuOperation(int32_t, const char*, char**) { return 5; }
XELO_API int32_t XELO_CALL XeloGetOptions(int32_t, uint64_t*, unsigned char*, int32_t, unsigned char*, int32_t,
                                          unsigned char*, int32_t) { return 5; }
XELO_API void XELO_CALL XeloGetLastLogicError(int32_t, XeloLogicError*) {}
XELO_API int32_t XELO_CALL XeloMaxProtocolSupported(void) { return 67; }
XELO_API void XELO_CALL XeloStarted(int32_t) {}
}
