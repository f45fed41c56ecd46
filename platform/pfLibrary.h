#pragma once
// Whether the library is being finalised by the system, and how. Objects
// destroyed then must not wait for their own threads: on Windows the loader
// lock is held, and a thread cannot end while another holds it.
#include <cstdint>
#include <thread>

namespace pf {

enum class TFinalization {
  None,         // an ordinary call (XeloDone, tests)
  Unload,       // the host unloads the library (FreeLibrary) and goes on running
  ProcessExit,  // the process ends; the system stops the other threads (some systems
                // only as the process goes away, so one may still run for a moment)
};

// The finalisation in progress on this library.
TFinalization LibraryFinalization();

// Ends the calling thread at once, without returning into the library's code
// (a thread that finishes during an unload may outlive the library's code).
[[noreturn]] void EndThreadInPlace();

// Tells, at the end of the process, whether the system has stopped a thread
// yet. Where the system does not stop threads before the library's own
// finalisation, Ended() is always false.
class TThreadWatch {
 public:
  explicit TThreadWatch(std::thread& thread);
  ~TThreadWatch();
  TThreadWatch(const TThreadWatch&) = delete;
  TThreadWatch& operator=(const TThreadWatch&) = delete;
  bool Ended() const;

 private:
  // The thread's handle where the system gives one (unused elsewhere).
  [[maybe_unused]] intptr_t handle_ = 0;
};

}  // namespace pf
