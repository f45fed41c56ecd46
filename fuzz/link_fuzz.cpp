// The register's answer stream into the packet link (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return xfuzz::FuzzLinkAnswers(data, size); }
