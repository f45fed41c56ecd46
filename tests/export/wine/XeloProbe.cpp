// Loads the driver DLL the way a host does and asks it for its highest
// supported protocol version. Prints the number; exit code 0 when it could.
#include <windows.h>

#include <cstdio>

typedef int(__stdcall* TMaxProtocolSupported)(void);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: XeloProbe <dll>\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
    return 3;
  }
  auto fn = reinterpret_cast<TMaxProtocolSupported>(
      reinterpret_cast<void*>(GetProcAddress(module, "XeloMaxProtocolSupported")));
  if (!fn) {
    std::fprintf(stderr, "XeloMaxProtocolSupported not exported\n");
    return 4;
  }
  std::printf("%d\n", fn());
  FreeLibrary(module);
  return 0;
}
