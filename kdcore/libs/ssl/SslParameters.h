// The TLS library's settings and its message catalogue.

#pragma once

#include <plat/ConfigParameter.h>

namespace ssl {

// 0 "Normal", 1 "High" (AES-256 suites only).
extern plat::EnumParameter TlsProfile;
// The mbed TLS debug threshold of connections created from now on; 0 is silent.
extern plat::IntParameter TlsLogging;

// Adds the library's texts to the catalogue, once per process.
void registerTranslations();

}  // namespace ssl
