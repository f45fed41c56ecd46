// Arbitrary register bytes into the binary TLV readers (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return xfuzz::FuzzTlv(data, size); }
