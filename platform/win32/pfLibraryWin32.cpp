// Per-library initialisation and finalisation of the DLL. The C runtime's
// entry point calls DllMain before it runs the static destructors, so the
// destructors know whether they run under the loader lock.
#include <windows.h>

#include <atomic>

#include "platform/pfLibrary.h"

namespace {
std::atomic<pf::TFinalization> gFinalization{pf::TFinalization::None};
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A non-null `reserved` on detach means the process is ending.
  if (reason == DLL_PROCESS_DETACH)
    gFinalization = reserved ? pf::TFinalization::ProcessExit : pf::TFinalization::Unload;
  return TRUE;
}

namespace pf {

TFinalization LibraryFinalization() { return gFinalization.load(); }

void EndThreadInPlace() { ExitThread(0); }

}  // namespace pf
