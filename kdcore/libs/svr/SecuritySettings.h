// What the server offers a viewer: security types (protocol versions 3.3 to 4), cipher suites
// (version 5 and up) and authentication flows, computed from the settings' texts.

#pragma once

#include <kdauth/SAuthFlows.h>
#include <plat/String.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace svr {

enum EncryptionMode {
  AlwaysMaximum = 0,
  AlwaysOn = 1,
  PreferOn = 2,
  PreferOff = 3,
  AlwaysOff = 4,
  Custom = 5,  // the text is a list of cipher-suite names
};

using Numbers = std::vector<std::uint32_t>;

// The mode whose name equals text ignoring case, else Custom.
EncryptionMode encryptionModeFromName(const char* text);
plat::String encryptionModeToName(int mode, const char* fallback);

// Whole authentication texts the options pages know; 10 is Custom.
constexpr int authPresetCustom = 10;
plat::String authPresetString(int index, const char* fallback);
int authPresetFromString(const char* text);
const char* authSystemName();

// The process-wide map from authentication scheme name to method number (0: absent).
int lookupAuthScheme(const char* name);
// add false erases the entry; either way every change function runs.
void registerAuthScheme(const char* name, int method, bool add);
void addAuthSchemeListener(std::function<void()> changed);

// Throws "Unknown auth method" for an unknown scheme when strict; lenient parsing drops the
// flows that name one.
kdauth::SAuthFlows parseAuthFlows(const char* text, bool strict);
bool authAllowsNone(const char* text);
// True when a method of that exact name occurs in the lenient parse of text, or of second.
bool authFlowsNameMethod(const char* method, const char* text, const char* second = nullptr);
plat::String formatAuthFlows(const kdauth::SAuthFlows& flows);

void autoSecTypes(EncryptionMode mode, const char* authentication, Numbers& out);
void secTypesFor(const char* secTypes, const char* encryption, const char* authentication,
                 Numbers& out);
std::vector<plat::String> simpleAuthNames(const char* authentication);

Numbers cipherSuitesFor(const char* encryption);
void appendCipherSuitesOfStrength(int bits, Numbers& out);

}  // namespace svr
