#pragma once
// The link time-outs of tests that talk to a register (the simulator or a
// scripted peer on a pseudo-terminal): short, so a silent or faulty register
// costs little, yet long enough for a loaded machine under the sanitizers.
// Tests that count attempts take the count from here.
#include "device/uLowLvl.h"

inline TLinkTimeouts ShortLinkTimeouts() {
  TLinkTimeouts t;
  t.WriteMs = 300;
  t.FirstByteMs = 250;
  t.NextByteMs = 80;
  t.BusyMs = 600;
  t.Attempts = 3;
  t.EnqTries = 3;
  // A port that vanishes is given a moment, not a re-plug's seconds: while
  // its path is free, another test's pseudo-terminal could take its number.
  // Tests of a port coming back set a bound of their own.
  t.PortReturnMs = 200;
  t.PortRetryMs = 10;
  return t;
}
