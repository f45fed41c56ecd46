#pragma once
// Writing into memory the host owns. A host may hand the driver a buffer it
// cannot write (read-only or unmapped pages); the copy then fails with the
// system's reason instead of faulting in the host's process.
#include <cstddef>
#include <string>

namespace pf {

// Copies `size` bytes from `source` (the driver's own memory) to
// `destination`. False when the destination cannot be written, with the
// reason in `error`; the bytes before the first unwritable page may have
// been written then. Safe from any thread.
bool CopyToHostMemory(void* destination, const void* source, size_t size, std::string& error);

}  // namespace pf
