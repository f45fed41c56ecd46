// Fuzzes the host document loaders and readers (fuzz/DocTarget.h).
#include "fuzz/DocTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return xfuzz::FuzzDocumentLoading(data, size);
}
