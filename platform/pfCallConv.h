#pragma once
// Calling convention of functions the host hands to the driver: stdcall on
// 32-bit Windows, the platform default elsewhere.
#if defined(_WIN32)
#  define PF_STDCALL __stdcall
#else
#  define PF_STDCALL
#endif
