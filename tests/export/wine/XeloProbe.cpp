// Loads the driver DLL the way a host does and asks it for its highest
// supported protocol version, then creates an instance and unloads the DLL
// without releasing it (the DLL must free it on unload). Prints the number
// and "unloaded"; exit code 0 when all of it worked.
#include <windows.h>

#include <cstdio>

typedef int(__stdcall* TMaxProtocolSupported)(void);
typedef int(__stdcall* TInit)(int, const char*, void*, void*);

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
  auto init = reinterpret_cast<TInit>(reinterpret_cast<void*>(GetProcAddress(module, "XeloInit")));
  if (!init) {
    std::fprintf(stderr, "XeloInit not exported\n");
    return 4;
  }
  // A port that does not exist, so that start-up ends at once.
  init(7,
       "<DriverParameters ProtocolVersion=\"67\"><Parameter Name=\"COMnum\" IntegerValue=\"99\"/></DriverParameters>",
       nullptr, nullptr);
  if (!FreeLibrary(module)) return 5;
  std::printf("unloaded\n");
  return 0;
}
