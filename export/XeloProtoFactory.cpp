// The only place that knows TProto is the protocol of this driver: it hands
// the class to the device objects when the library loads.
#include "export/XeloProtoFactory.h"

#include "device/uProto.h"

void XeloRegisterProtoClass() { SetProtoClass(ProtoClassOf<TProto>("TProto")); }

namespace {
// Registered before the host can call XeloInit.
const bool gRegistered = (XeloRegisterProtoClass(), true);
}  // namespace
