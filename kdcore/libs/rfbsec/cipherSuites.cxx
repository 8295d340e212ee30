/*
 * Maps cipher suite numbers to names and properties, and serialises pre-shared-key hints and the
 * suite negotiation transcript. Names come from the table kSuites, while key, hash and cipher
 * properties come from bits of the number itself. The low three bits give the record code, 0x0400
 * marks PSK and 0x0800 marks Curve448. The transcript joins the negotiation's fields into one
 * buffer that both ends must build identically.
 */
#include <rfbsec/cipherSuites.h>

#include <rfb/Connection.h>
#include <rfbsec/RfbSecTexts.h>

#include <loc/Localize.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <strings.h>

#include <cstdio>

namespace rfb {

namespace {

struct Row {
  std::uint16_t number;
  const char* name;
  const char* longName;
};

constexpr Row kSuites[] = {
    {0x0101, "SignOnly", "RSA-PSS, SHA-256, NULL encryption"},
    {0x0202, "RA4_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128"},
    {0x0303, "RA4_256", "RSA-OAEP, ECDHE-Curve25519, SHA-512, AES-GCM-256"},
    {0x0B03, "RA4b_256", "RSA-OAEP, ECDHE-Curve448, SHA-512, AES-GCM-256"},
    {0x0204, "RA4ne_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128/NULL-HMAC-SHA1"},
    {0x0402, "RA4-PSK-Only_128", "ECDHE-Curve25519, PSK, SHA-256, AES-GCM-128"},
    {0x0403, "RA4-PSK-Only_256", "ECDHE-Curve25519, PSK, SHA-512, AES-GCM-256"},
    {0x0C03, "RA4b-PSK-Only_256", "ECDHE-Curve448, PSK, SHA-512, AES-GCM-256"},
    {0x0602, "RA4-PSK_128", "RSA-OAEP, ECDHE-Curve25519, PSK, SHA-256, AES-GCM-128"},
    {0x0703, "RA4-PSK_256", "RSA-OAEP, ECDHE-Curve25519, PSK, SHA-512, AES-GCM-256"},
    {0x0F03, "RA4b-PSK_256", "RSA-OAEP, ECDHE-Curve448, PSK, SHA-512, AES-GCM-256"},
    {0x0001, "Null", "NULL key exchange, NULL encryption"},
};

const Row* findRow(std::uint32_t suite) {
  for (const Row& r : kSuites)
    if (r.number == suite) return &r;
  return nullptr;
}

// Prints at least four hex digits, so 0x1234 gives "[unknown cipherSuite 0x1234]"; wider numbers
// print more digits and still fit the buffer.
plat::String unknown(std::uint32_t suite) {
  char buf[48];
  snprintf(buf, sizeof buf, "[unknown cipherSuite 0x%04x]", suite);
  return plat::String(buf);
}

// The record code is the low three bits: 0x0C03 gives 3, 0x0204 gives 4, and both 0x0101 and
// 0x0001 give 1.
int recordCode(std::uint32_t suite) {
  return suite & 7;
}

// Runs rfbsec::registerTranslations during static initialisation; the value exists only to force
// the call.
[[maybe_unused]] const int gTexts = rfbsec::registerTranslations();

}  // namespace

plat::String cipherSuiteName(std::uint32_t suite) {
  const Row* r = findRow(suite);
  return r ? plat::String(r->name) : unknown(suite);
}

plat::String cipherSuiteLongName(std::uint32_t suite) {
  const Row* r = findRow(suite);
  return r ? plat::String(r->longName) : unknown(suite);
}

// A null name returns 0, which no table row uses.
std::uint32_t cipherSuiteFromName(const char* name) {
  for (const Row& r : kSuites)
    if (name && strcasecmp(name, r.name) == 0) return r.number;
  return 0;
}

// Code 4 gives 0 here but 128 in cipherSuiteKeyBits, so a key size alone does not mean the suite
// encrypts.
int cipherSuiteEncKeyBits(std::uint32_t suite) {
  switch (recordCode(suite)) {
    case 2:
      return 128;
    case 3:
      return 256;
    default:
      return 0;
  }
}

int cipherSuiteKeyBits(std::uint32_t suite) {
  switch (recordCode(suite)) {
    case 2:
    case 4:
      return 128;
    case 3:
      return 256;
    default:
      return 0;
  }
}

// Only code 3 reports 512; every other suite, Null included, reports 256.
int cipherSuiteHashBits(std::uint32_t suite) {
  return recordCode(suite) == 3 ? 512 : 256;
}

bool cipherSuiteUsesPsk(std::uint32_t suite) {
  return (suite & 0x0400) != 0;
}

bool cipherSuiteUsesCurve448(std::uint32_t suite) {
  return (suite & 0x0800) != 0;
}

const char* cipherSuiteDescription(std::uint32_t suite) {
  switch (recordCode(suite)) {
    case 2:
      return loc::tr("rfb_security_128_AES");
    case 3:
      return loc::tr("rfb_security_256_AES");
    default:
      return loc::tr("rfb_security_no_encryption");
  }
}

// For 0x0204 (code 4) this gives "AES-GCM-128" at level 1 and "NULL-HMAC-SHA1" at level 2; any
// other suite gives "[invalid]" at level 2.
const char* recordCipherName(std::uint32_t suite, int level) {
  int c = recordCode(suite);
  if (c < 1 || c > 4) return "[unknown]";
  if (level == 2 && c == 4) return "NULL-HMAC-SHA1";
  if (level != 1) return "[invalid]";
  static const char* const kLevel1[] = {nullptr, "NULL", "AES-GCM-128", "AES-GCM-256",
                                        "AES-GCM-128"};
  return kLevel1[c];
}

// The length byte allows at most 255 bytes, the size of wire. The name keeps at most maxNameLen of
// them, cut at a UTF-8 boundary.
void PskHint::read(rdr::InStream& is) {
  char wire[255];
  const int len = is.readU8();
  is.readBytes(wire, len);
  name.assign(wire, plat::utf8CutLength(wire, len, maxNameLen));
  is.readMBuf(value, is.readU16());
  suites.read(is);
}

void PskHint::write(rdr::OutStream& os) const {
  // Cut the same way as in read, so the length byte never exceeds maxNameLen.
  const int len = plat::utf8CutLength(name.data(), static_cast<int>(name.size()), maxNameLen);
  os.writeU8(static_cast<std::uint8_t>(len));
  os.writeBytes(name.data(), len);
  os.writeU16(static_cast<std::uint16_t>(value.size));
  if (value.size > 0) os.writeBytes(value.buf, value.size);
  suites.write(os);
}

PskHints readPskHints(rdr::InStream& is) {
  // Creates that many default hints, then fills each one in wire order; a count of 0 gives an
  // empty list.
  PskHints hints(is.readU16());
  for (PskHint& h : hints)
    h.read(is);
  return hints;
}

void writePskHints(rdr::OutStream& os, const PskHints& hints) {
  os.writeU16(static_cast<std::uint16_t>(hints.size()));
  for (const PskHint& h : hints)
    h.write(os);
}

PskHints pskHintsForSuite(const PskHints& hints, std::uint32_t suite) {
  // Keeps the hints in their original order; empty when no hint lists the suite.
  PskHints out;
  for (const PskHint& h : hints)
    if (h.suites.contains(suite)) out.push_back(h);
  return out;
}

plat::MBuf<unsigned char> suiteNegotiationTranscript(const Version& version,
                                                     const SecNums& clientSuites, bool clientOrder,
                                                     const PskHints& hints,
                                                     const Version& offeredVersion,
                                                     std::uint32_t chosenSuite) {
  // Version numbers go out as 32-bit words and the choice as a 16-bit word. Any change of field
  // order or width changes the bytes both ends digest.
  rdr::MemOutStream out;
  out.writeU32(version.major);
  out.writeU32(version.minor);
  clientSuites.write(out);
  out.writeU8(clientOrder ? 1 : 0);
  writePskHints(out, hints);
  out.writeU32(offeredVersion.major);
  out.writeU32(offeredVersion.minor);
  out.writeU16(static_cast<std::uint16_t>(chosenSuite));
  plat::MBuf<unsigned char> transcript;
  transcript.assign(out.length(), out.data());
  return transcript;
}

}  // namespace rfb
