#pragma once
// Whether the library is being finalised by the system, and how. Objects
// destroyed then must not wait for their own threads: on Windows the loader
// lock is held, and a thread cannot end while another holds it.
namespace pf {

enum class TFinalization {
  None,         // an ordinary call (XeloDone, tests)
  Unload,       // the host unloads the library (FreeLibrary) and goes on running
  ProcessExit,  // the process ends; the system has already stopped the other threads
};

// The finalisation in progress on this library.
TFinalization LibraryFinalization();

// Ends the calling thread at once, without returning into the library's code
// (a thread that finishes during an unload may outlive the library's code).
[[noreturn]] void EndThreadInPlace();

}  // namespace pf
