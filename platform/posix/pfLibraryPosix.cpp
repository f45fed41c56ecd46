// A shared library's destructors may wait for its threads: ending a thread
// takes no lock that dlclose or exit holds.
#include <pthread.h>

#include "platform/pfLibrary.h"

namespace pf {

TFinalization LibraryFinalization() { return TFinalization::None; }

void EndThreadInPlace() { pthread_exit(nullptr); }

// Threads keep running through exit and dlclose; nothing to watch.
TThreadWatch::TThreadWatch(std::thread&) {}
TThreadWatch::~TThreadWatch() = default;
bool TThreadWatch::Ended() const { return false; }

}  // namespace pf
