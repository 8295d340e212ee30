/*
 * Implements certificate helpers that need no parser: extended-key-usage checks, a SHA-1
 * fingerprint, a self-issued test, loading a PEM bundle and picking values from attribute lists.
 * Bundle loading walks the CERTIFICATE blocks of a private copy of the text, parses each one and
 * checks its validity, logging failures rather than throwing.
 */
#include <ssl/SslCertificate.h>

#include <ssl/PemBlocks.h>

#include <crypto/Sha.h>
#include <plat/BinToHex.h>
#include <plat/LogSrc.h>

#include <cstring>
#include <string>

namespace ssl {

namespace {

plat::LogSrc vlog("SslCertificate");

// Equal lengths are required first. Zero-length spans compare equal without memcmp, whose pointers
// might then be null.
bool sameBytes(rdr::Span a, rdr::Span b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

}  // namespace

bool SslCertificate::hasExtKeyUsage(const char* oid) const {
  for (const plat::String& usage : extKeyUsages)
    if (std::strcmp(usage.c_str(), oid) == 0) return true;
  return false;
}

plat::String SslCertificate::getFingerprint() const {
  // A 160-bit SHA gives the 20-byte digest, which becomes 40 hex characters.
  crypto::Sha sha(160, true);
  sha.update(der);
  uint8_t digest[20];
  sha.finish(digest, sizeof(digest));
  return plat::hexEncode(digest, sizeof(digest));
}

bool SslCertificate::isSelfIssued() const {
  return sameBytes(issuerName, subjectName);
}

CertChain loadPemCertificates(rdr::Span text) {
  CertChain result;
  std::string copy(reinterpret_cast<const char*>(text.data), text.length);
  // forEachPemBlock writes a NUL into the text it walks, so it gets a writable copy rather than
  // the caller's bytes.
  forEachPemBlock(copy, [&](const char* block) {
    try {
      result.push_back(loadCertificatePem(block));
      // A parse failure throws before push_back, so that block is left out. checkValidity runs
      // after it, so an expired certificate stays in the chain and is only logged.
      result.back()->checkValidity();
    } catch (const plat::Exception& e) {
      vlog.debug("Bad cert in PEM file: %s", plat::ExceptionText(e).c_str());
    }
    // Always true, so every block in the bundle is tried.
    return true;
  });
  return result;
}

const char* getAttribute(const Attributes& attributes, const char* oid) {
  for (const auto& [type, value] : attributes)
    if (std::strcmp(type.c_str(), oid) == 0) return value.c_str();
  return nullptr;
}

std::vector<plat::String> getAttributes(const Attributes& attributes, const char* oid) {
  std::vector<plat::String> values;
  for (const auto& [type, value] : attributes)
    if (std::strcmp(type.c_str(), oid) == 0) values.push_back(value);
  return values;
}

plat::String getDisplayName(const Attributes& attributes, const std::vector<AltName>* altNames) {
  // Tried in this order: common name, unit, organisation, then the e-mail attribute. The first
  // match wins.
  for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"})
    if (const char* value = getAttribute(attributes, oid)) return value;
  if (altNames) {
    for (const AltName& name : *altNames)
      if (name.kind == AltName::kEmail) return name.value;
  }
  // With no preferred attribute and no e-mail alternative name, the first attribute is used.
  if (!attributes.empty()) return attributes.front().second;
  return "";
}

}  // namespace ssl
