// RFB cipher suites of protocol version 5 and later: numbers, names and the properties read
// from a suite number; the pre-shared-key hints a client sends with its offer; and the
// negotiation transcript that both sides bind into their first digest.

#pragma once

#include <kdutil/SecNums.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

enum CipherSuite : std::uint16_t {
  cipherSuiteNull = 0x0001,
  cipherSuiteSignOnly = 0x0101,
  cipherSuiteRA4_128 = 0x0202,
  cipherSuiteRA4_256 = 0x0303,
  cipherSuiteRA4b_256 = 0x0B03,
  cipherSuiteRA4ne_128 = 0x0204,
  cipherSuiteRA4PskOnly_128 = 0x0402,
  cipherSuiteRA4PskOnly_256 = 0x0403,
  cipherSuiteRA4bPskOnly_256 = 0x0C03,
  cipherSuiteRA4Psk_128 = 0x0602,
  cipherSuiteRA4Psk_256 = 0x0703,
  cipherSuiteRA4bPsk_256 = 0x0F03,
};

// Short name / algorithm description, or "[unknown cipherSuite 0xNNNN]".
plat::String cipherSuiteName(std::uint32_t suite);
plat::String cipherSuiteLongName(std::uint32_t suite);
// 0 when no suite has that name (case ignored).
std::uint32_t cipherSuiteFromName(const char* name);

int cipherSuiteEncKeyBits(std::uint32_t suite);
int cipherSuiteKeyBits(std::uint32_t suite);
int cipherSuiteHashBits(std::uint32_t suite);
bool cipherSuiteUsesPsk(std::uint32_t suite);
bool cipherSuiteUsesCurve448(std::uint32_t suite);
// Translated: "128-bit AES encryption", "256-bit AES encryption" or "no encryption".
const char* cipherSuiteDescription(std::uint32_t suite);
// The record cipher of a direction at an encryption level (1, or 2 for the second cipher).
const char* recordCipherName(std::uint32_t suite, int level);

struct PskHint {
  static constexpr int maxNameLen = 31;
  static constexpr int maxValueLen = 65535;

  // The bytes as they came, NULs and invalid UTF-8 included, cut back to maxNameLen without
  // splitting a UTF-8 character (plat::utf8CutLength), as the client cuts its own: the
  // transcript carries this name. "pskhash-sha256" is the only name the server interprets.
  std::string name;
  plat::SecretBytes value;
  SecNums suites;

  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;
};

using PskHints = std::vector<PskHint>;

PskHints readPskHints(rdr::InStream& is);
void writePskHints(rdr::OutStream& os, const PskHints& hints);
PskHints pskHintsForSuite(const PskHints& hints, std::uint32_t suite);

struct Version;

// The transcript the server builds once it has chosen a suite: the version in force, the
// client's suites and order flag, its hints, the version of the server's greeting, the choice.
plat::MBuf<unsigned char> suiteNegotiationTranscript(const Version& version,
                                                     const SecNums& clientSuites, bool clientOrder,
                                                     const PskHints& hints,
                                                     const Version& offeredVersion,
                                                     std::uint32_t chosenSuite);

}  // namespace rfb
