// The driver library as the service sees it: the hosts' one loader, and the
// names of its result codes.
#pragma once

#include "hostkit/hkDriver.h"
#include "hostkit/hkNames.h"

namespace srv {

using TDriverLibrary = hostkit::TDriver;
using hostkit::ResultName;

}  // namespace srv
