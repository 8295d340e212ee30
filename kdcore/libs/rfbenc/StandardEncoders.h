// The encoders this system has. The registry lives with the protocol, which only knows encoders
// by number; a program that serves pixels registers these before its first connection.

#pragma once

namespace rfb {

// Registers every built-in encoder, once per process.
void registerStandardEncoders();

}  // namespace rfb
