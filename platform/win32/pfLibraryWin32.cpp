// Per-library initialisation and finalisation of the DLL. The C runtime's
// entry point calls DllMain before it runs the static destructors, so the
// destructors know whether they run under the loader lock.
#include <pthread.h>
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

TThreadWatch::TThreadWatch(std::thread& thread) {
  // The thread library's handle stays its own; the watch keeps a copy that
  // can only be waited on.
  const HANDLE own = static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
  HANDLE copy = nullptr;
  if (own && DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
    handle_ = reinterpret_cast<intptr_t>(copy);
}

TThreadWatch::~TThreadWatch() {
  if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool TThreadWatch::Ended() const {
  return handle_ && WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0;
}

}  // namespace pf
