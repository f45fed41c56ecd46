#pragma once
// The protocol class of this driver: the Pirit / Viki Print protocol.

// Hands TProto to the device objects created from now on. It runs by itself
// when the library loads; a program that links the exports statically calls
// it to make sure the registration is linked in.
void XeloRegisterProtoClass();
