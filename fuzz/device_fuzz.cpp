// Host documents through the device operations against an accepting register (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return xfuzz::FuzzDeviceDocuments(data, size);
}
