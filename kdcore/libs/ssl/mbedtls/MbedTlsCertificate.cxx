/*
 * Parses DER certificates and PEM private keys with mbed TLS and turns what the library holds into
 * the program's forms: RFC 4514 names, attribute lists, ticks, key usage bits, alternative names,
 * CRL and OCSP URLs, and RSA or EC keys. The MbedTlsCertificate constructor fills its cached
 * fields in one pass, so any parse or format error throws there, and the context is freed before
 * rethrowing. Extensions the library does not expose are found by walking the raw v3 extension
 * bytes with the small Der reader below. Key export writes a fixed-width big-endian layout into a
 * stream and hands it to the crypto key's own reader.
 */
#include <ssl/mbedtls/MbedTlsCertificate.h>

#include <crypto/EcKey.h>
#include <crypto/MbedTlsException.h>
#include <crypto/RandomStream.h>
#include <crypto/RsaKey.h>
#include <crypto/Sha.h>
#include <io/IpInfo.h>
#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/time.h>
#include <plat/utf8.h>
#include <rdr/OutStream.h>

#include <mbedtls/asn1.h>
#include <mbedtls/ecp.h>
#include <mbedtls/error.h>
#include <mbedtls/oid.h>
#include <mbedtls/pem.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ssl {

namespace {

// OIDs of the extensions read here, as DER content bytes.
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1D, 0x11};
constexpr uint8_t kOidCrlDistributionPoints[] = {0x55, 0x1D, 0x1F};
constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr uint8_t kOidOcsp[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};

// Short aliases for the class and constructed bits, used when comparing whole raw tag bytes such
// as kContext | kConstructed | 0.
constexpr int kContext = MBEDTLS_ASN1_CONTEXT_SPECIFIC;
constexpr int kConstructed = MBEDTLS_ASN1_CONSTRUCTED;

// Only these three string types count as text; any other value is hex-encoded by formatDn and
// dropped by readAttributes, readAltNames and the otherName case.
bool isTextType(int tag) {
  return tag == MBEDTLS_ASN1_UTF8_STRING || tag == MBEDTLS_ASN1_PRINTABLE_STRING ||
         tag == MBEDTLS_ASN1_IA5_STRING;
}

// Callers drop any value with an embedded NUL, because its c_str() would end early at that byte.
bool hasNul(const uint8_t* p, size_t len) {
  return std::memchr(p, 0, len) != nullptr;
}

plat::String validUtf8(const uint8_t* p, size_t len) {
  const char* text = reinterpret_cast<const char*>(p);
  return plat::makeValidUtf8(text, text + len);
}

// Dotted text of an OID, tried with growing room; empty when it needs more than maxChars.
plat::String oidText(const mbedtls_asn1_buf& oid, int maxChars) {
  // With maxChars 128 the tries use 32, 64 and 128 characters of room (plus one for the
  // terminator); the library returns a negative code when the buffer is too small, so an OID
  // needing 200 characters yields an empty string.
  for (int room = 32; room <= maxChars; room *= 2) {
    std::string buf(room + 1, '\0');
    const int len = mbedtls_oid_get_numeric_string(buf.data(), buf.size(), &oid);
    if (len >= 0) return plat::String(buf.c_str(), len);
  }
  return {};
}

bool sameOid(const uint8_t* p, size_t len, const uint8_t* oid, size_t oidLen) {
  return len == oidLen && std::memcmp(p, oid, len) == 0;
}

// One DER element inside [p, end): its tag, content and the position after it.
struct Der {
  // The raw identifier byte, class and constructed bits included; only single-byte tags are read.
  int tag = 0;
  // Points into the caller's buffer; nothing is owned or copied.
  const uint8_t* content = nullptr;
  size_t len = 0;
};

// Reads the element at *p (any tag); the library's error code on a fault.
int readAny(uint8_t** p, const uint8_t* end, Der* out) {
  // An empty range fails before the tag byte is read.
  if (end - *p < 1) return MBEDTLS_ERR_ASN1_OUT_OF_DATA;
  out->tag = **p;
  ++*p;
  // On success *p ends up just past the content, so repeated calls step through sibling elements.
  int rc = mbedtls_asn1_get_len(p, end, &out->len);
  if (rc) return rc;
  out->content = *p;
  *p += out->len;
  return 0;
}

// The content of the first extension with that OID; {nullptr, 0} when absent.
int findExtension(const mbedtls_x509_crt& crt, const uint8_t* oid, size_t oidLen, Der* out) {
  *out = Der();
  // A certificate without extensions is "not found" with code 0, not an error.
  if (!crt.v3_ext.p || crt.v3_ext.len == 0) return 0;
  uint8_t* p = crt.v3_ext.p;
  const uint8_t* end = crt.v3_ext.p + crt.v3_ext.len;
  size_t len = 0;
  // The outer Extensions SEQUENCE; end is narrowed to it so stray bytes after it are never read.
  int rc = mbedtls_asn1_get_tag(&p, end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE);
  // Adding the ASN.1 code to the X.509 code composes the two error levels the way mbed TLS does.
  if (rc) return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + rc;
  end = p + len;
  while (p < end) {
    rc = mbedtls_asn1_get_tag(&p, end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE);
    if (rc) return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + rc;
    const uint8_t* extEnd = p + len;
    size_t idLen = 0;
    rc = mbedtls_asn1_get_tag(&p, extEnd, &idLen, MBEDTLS_ASN1_OID);
    if (rc) return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + rc;
    const uint8_t* id = p;
    p += idLen;
    int critical = 0;
    // The critical BOOLEAN is optional: UNEXPECTED_TAG means it is absent and p has not moved.
    rc = mbedtls_asn1_get_bool(&p, extEnd, &critical);
    if (rc && rc != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG)
      return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + rc;
    size_t valueLen = 0;
    rc = mbedtls_asn1_get_tag(&p, extEnd, &valueLen, MBEDTLS_ASN1_OCTET_STRING);
    if (rc) return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + rc;
    // Only the first extension with the OID is returned; a later duplicate is never seen.
    if (sameOid(id, idLen, oid, oidLen)) {
      out->tag = MBEDTLS_ASN1_OCTET_STRING;
      out->content = p;
      out->len = valueLen;
      return 0;
    }
    // Jumping to the recorded end skips any bytes left inside this extension.
    p = const_cast<uint8_t*>(extEnd);
  }
  return 0;
}

// The GeneralNames walk; a malformed entry ends the list there.
void readAltNames(const mbedtls_x509_crt& crt, std::vector<AltName>& names) {
  // A missing or unreadable extension leaves names unchanged; entries pushed before a malformed
  // one are kept.
  Der ext;
  if (findExtension(crt, kOidSubjectAltName, sizeof(kOidSubjectAltName), &ext) || !ext.content)
    return;
  uint8_t* p = const_cast<uint8_t*>(ext.content);
  const uint8_t* end = ext.content + ext.len;
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE)) return;
  end = p + len;
  while (p < end) {
    Der name;
    if (readAny(&p, end, &name) || p > end) return;
    // A universal-class tag cannot be a GeneralName, so it ends the walk.
    if (!(name.tag & kContext)) return;
    switch (name.tag & 0x1F) {
      case 2:  // dNSName
      case 1:  // rfc822Name
        // A name containing NUL is skipped, but the walk goes on.
        if (!hasNul(name.content, name.len))
          names.push_back({(name.tag & 0x1F) == 2 ? AltName::kDns : AltName::kEmail,
                           validUtf8(name.content, name.len),
                           {}});
        break;
      case 7: {  // iPAddress
        // 4 bytes is IPv4 and 16 is IPv6; any other length ends the whole walk, not just this
        // entry.
        if (name.len != 4 && name.len != 16) return;
        io::IpInfo address(rdr::Span{static_cast<int>(name.len), name.content}, 0);
        names.push_back({AltName::kIp, address.getHostText(), {}});
        break;
      }
      // otherName is an OID followed by a value in an explicit [0] wrapper; the implicit [0] tag
      // already read means content starts with the OID.
      case 0: {  // otherName
        uint8_t* q = const_cast<uint8_t*>(name.content);
        const uint8_t* otherEnd = name.content + name.len;
        mbedtls_asn1_buf type;
        if (mbedtls_asn1_get_tag(&q, otherEnd, &type.len, MBEDTLS_ASN1_OID)) return;
        type.tag = MBEDTLS_ASN1_OID;
        type.p = q;
        q += type.len;
        // An OID too long for 128 characters gives empty text; the value is still parsed, but the
        // entry is dropped below.
        plat::String typeText = oidText(type, 128);
        Der value;
        if (readAny(&q, otherEnd, &value) || q > otherEnd) return;
        // The explicit [0] wrapper must be constructed; the text element sits inside it.
        if (value.tag != (kContext | kConstructed | 0)) return;
        uint8_t* v = const_cast<uint8_t*>(value.content);
        Der text;
        if (readAny(&v, value.content + value.len, &text) || v > value.content + value.len) return;
        if (!typeText.empty() && isTextType(text.tag) && !hasNul(text.content, text.len))
          names.push_back({AltName::kOther, validUtf8(text.content, text.len), typeText});
        break;
      }
      default:
        break;
    }
  }
}

// Keeps only attributes with a printable OID and NUL-free text, then reverses all of out, so out
// must start empty; the result lists the last encoded attribute first, the same order formatDn
// prints.
void readAttributes(const mbedtls_x509_name* name, Attributes& out) {
  for (; name; name = name->next) {
    if (!name->oid.p) continue;
    plat::String type = oidText(name->oid, 128);
    if (type.empty()) continue;
    if (!isTextType(name->val.tag) || hasNul(name->val.p, name->val.len)) continue;
    out.emplace_back(std::move(type), validUtf8(name->val.p, name->val.len));
  }
  std::reverse(out.begin(), out.end());
}

// Mirrors the eight bits of one byte: 0x80 becomes 0x01, and 0x05 becomes 0xA0.
int reverseBits(int octet) {
  int r = 0;
  for (int i = 0; i < 8; ++i)
    if (octet & (1 << i)) r |= 0x80 >> i;
  return r;
}

// Maps the four NIST groups to EcKey indices; any other group, Curve25519 included, throws.
int curveIndex(mbedtls_ecp_group_id id) {
  switch (id) {
    case MBEDTLS_ECP_DP_SECP224R1:
      return crypto::EcKey::P224;
    case MBEDTLS_ECP_DP_SECP256R1:
      return crypto::EcKey::P256;
    case MBEDTLS_ECP_DP_SECP384R1:
      return crypto::EcKey::P384;
    case MBEDTLS_ECP_DP_SECP521R1:
      return crypto::EcKey::P521;
    default:
      throw plat::Exception("Unsupported curve");
  }
}

// Both plain EC and ECDSA key types count as kEcKey; anything else is kOtherKey, which the key
// getters reject.
int keyKindOf(const mbedtls_pk_context& pk) {
  switch (mbedtls_pk_get_type(&pk)) {
    case MBEDTLS_PK_RSA:
      return kRsaKey;
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECDSA:
      return kEcKey;
    default:
      return kOtherKey;
  }
}

// Fixed-length big-endian MPI.
void writeMpi(rdr::OutStream& out, const mbedtls_mpi& value, size_t len) {
  plat::SecretBytes buf;
  buf.resize(static_cast<int>(len));
  // The value is left-padded with zeros to len bytes; a value wider than len fails the assertion.
  // An exponent of 65537 with len 256 gives 253 zero bytes, then 01 00 01.
  PLAT_ASSERT(mbedtls_mpi_write_binary(&value, buf.buf, len) == 0);
  out.writeBytes(buf.buf, static_cast<int>(len));
}

// The URL texts of a GeneralNames content that start with one of the prefixes.
void collectUris(const uint8_t* p, size_t len, std::initializer_list<const char*> prefixes,
                 std::vector<plat::String>& out, bool* sawUri) {
  // Throws on a malformed entry; any element other than a primitive [6] URI is skipped.
  uint8_t* q = const_cast<uint8_t*>(p);
  const uint8_t* end = p + len;
  while (q < end) {
    Der name;
    int rc = readAny(&q, end, &name);
    if (rc || q > end)
      throw libraryError(SslException::kInvalidCertificate, rc ? rc : MBEDTLS_ERR_ASN1_OUT_OF_DATA);
    if (name.tag != (kContext | 6)) continue;
    plat::String url = validUtf8(name.content, name.len);
    for (const char* prefix : prefixes) {
      if (std::strncmp(url.c_str(), prefix, std::strlen(prefix)) == 0) {
        out.push_back(url);
        if (sawUri) *sawUri = true;
        break;
      }
    }
  }
}

// A zero code (an element overrunning its parent without a library error) is reported as
// OUT_OF_DATA so the exception always carries library text.
[[noreturn]] void throwAsn1(int rc) {
  throw libraryError(SslException::kInvalidCertificate, rc ? rc : MBEDTLS_ERR_ASN1_OUT_OF_DATA);
}

// The content of the SEQUENCE an extension's value holds, in [*p, *end); false when the
// certificate has no such extension.
bool openExtensionSequence(const mbedtls_x509_crt& crt, const uint8_t* oid, size_t oidLen,
                           uint8_t** p, const uint8_t** end) {
  // Unlike readAltNames, a malformed extension list throws here instead of being ignored.
  Der ext;
  int rc = findExtension(crt, oid, oidLen, &ext);
  if (rc) throwAsn1(rc);
  if (!ext.content) return false;
  *p = const_cast<uint8_t*>(ext.content);
  *end = ext.content + ext.len;
  size_t len = 0;
  rc = mbedtls_asn1_get_tag(p, *end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE);
  if (rc) throwAsn1(rc);
  *end = *p + len;
  return true;
}

}  // namespace

// The library's message is cut to fit 200 bytes.
SslException libraryError(int code, int rc) noexcept {
  char text[200];
  mbedtls_strerror(rc, text, sizeof(text));
  return SslException(code, text);
}

bool x509TimeToTicks(const mbedtls_x509_time& t, int64_t* out) {
  return plat::tryMakeTime(out, t.year, t.mon, t.day, t.hour, t.min, t.sec);
}

void spkiDigest(rdr::Span spki, uint8_t out[32]) {
  crypto::Sha sha(256);
  sha.update(spki);
  sha.finish(out, 32);
}

// Collects the entries that have an OID, then prints them last to first. For encoded C, O, CN the
// text is "CN=..,O=..,C=..".
plat::String formatDn(const mbedtls_x509_name* name) {
  std::vector<const mbedtls_x509_name*> items;
  for (; name; name = name->next)
    if (name->oid.p) items.push_back(name);
  plat::DString text;
  for (size_t i = items.size(); i-- > 0;) {
    const mbedtls_x509_name* item = items[i];
    // No separator goes before the first printed item; next_merged marks an entry that shares its
    // RDN with the next one (printed just before it), which gives "+" instead of ",".
    if (i + 1 < items.size()) text.append(item->next_merged ? "+" : ",");
    const char* shortName = nullptr;
    // Known attributes print by short name such as CN; others fall back to dotted OID text.
    if (mbedtls_oid_get_attr_short_name(&item->oid, &shortName) == 0 && shortName) {
      text.append(shortName);
    } else {
      plat::String dotted = oidText(item->oid, 128);
      if (dotted.empty()) throw plat::Exception("unsupported OID");
      text.append(dotted.c_str());
    }
    text.append("=");
    const uint8_t* p = item->val.p;
    const size_t len = item->val.len;
    if (isTextType(item->val.tag) && !hasNul(p, len)) {
      const char* text8 = reinterpret_cast<const char*>(p);
      // Unlike validUtf8 elsewhere, invalid UTF-8 here throws instead of being repaired.
      if (!plat::isValidUtf8(text8, text8 + len)) throw plat::Exception("bad UTF-8 in certificate");
      for (size_t k = 0; k < len; ++k) {
        const char c = text8[k];
        const bool special = std::strchr("\"+,;<>\\", c) != nullptr;
        const bool leading = k == 0 && (c == ' ' || c == '#');
        const bool trailing = k + 1 == len && c == ' ';
        if (special || leading || trailing) text.append("\\");
        text.append(&c, 1);
      }
    } else {
      // Non-text or NUL-containing values print as "#" followed by the hex of the value's content
      // bytes.
      text.append("#");
      text.append(plat::hexEncode(p, static_cast<int>(len)).c_str());
    }
  }
  return plat::String(text.c_str());
}

MbedTlsCertificate::MbedTlsCertificate(rdr::Span derBytes) {
  mbedtls_x509_crt_init(&crt);
  try {
    // The DER is parsed into crt, which keeps its own copy; der, subjectName, issuerName, serial
    // and publicKey all point into crt.raw and are valid only while crt lives.
    int rc = mbedtls_x509_crt_parse_der(&crt, derBytes.data, derBytes.length);
    if (rc) throw libraryError(SslException::kInvalidCertificate, rc);
    der = {static_cast<int>(crt.raw.len), crt.raw.p};
    subject = formatDn(&crt.subject);
    issuer = formatDn(&crt.issuer);
    subjectName = {static_cast<int>(crt.subject_raw.len), crt.subject_raw.p};
    issuerName = {static_cast<int>(crt.issuer_raw.len), crt.issuer_raw.p};
    serial = {static_cast<int>(crt.serial.len), crt.serial.p};

    // The key as the library writes it again must occur in the encoding.
    std::vector<uint8_t> buf(crt.raw.len);
    // The library writes the key at the end of the buffer and returns its length, so the key
    // begins rc bytes before the end. The buffer is as large as the whole certificate.
    rc = mbedtls_pk_write_pubkey_der(&crt.pk, buf.data(), buf.size());
    if (rc < 0) throw crypto::MbedTlsException("MbedTls error", rc);
    const uint8_t* key = buf.data() + buf.size() - rc;
    // The search makes publicKey point into crt.raw instead of the temporary buffer that is about
    // to be freed.
    const uint8_t* found = std::search(crt.raw.p, crt.raw.p + crt.raw.len, key, key + rc);
    if (found == crt.raw.p + crt.raw.len)
      throw SslException(SslException::kInvalidCertificate, "key not substring");
    publicKey = {rc, found};

    readAttributes(&crt.subject, subjectAttributes);
    readAttributes(&crt.issuer, issuerAttributes);
    if (!x509TimeToTicks(crt.valid_from, &notBefore) || !x509TimeToTicks(crt.valid_to, &notAfter))
      throw SslException(SslException::kInvalidCertificate);
    if (crt.ext_types & MBEDTLS_X509_EXT_KEY_USAGE) {
      hasKeyUsage = true;
      // mbed TLS stores the first KeyUsage bit as 0x80 of the low byte; reversing each byte makes
      // bit n of keyUsage KeyUsage bit n. digitalSignature plus keyCertSign (0x84) becomes 0x21,
      // bits 0 and 5.
      keyUsage = reverseBits(crt.key_usage & 0xFF) | reverseBits((crt.key_usage >> 8) & 0xFF) << 8;
    }
    if (crt.ext_types & MBEDTLS_X509_EXT_EXTENDED_KEY_USAGE) {
      hasExtendedKeyUsage = true;
      // The list head is embedded in crt, so the walk stops at an entry with no buffer; OIDs too
      // long to print are dropped.
      for (const mbedtls_x509_sequence* s = &crt.ext_key_usage; s && s->buf.p; s = s->next) {
        plat::String oid = oidText(s->buf, 128);
        if (!oid.empty()) extKeyUsages.push_back(std::move(oid));
      }
    }
    readAltNames(crt, altNames);
    keyKind = keyKindOf(crt.pk);
  } catch (...) {
    // The destructor does not run for a throwing constructor, so the context is freed here.
    mbedtls_x509_crt_free(&crt);
    throw;
  }
}

MbedTlsCertificate::~MbedTlsCertificate() {
  mbedtls_x509_crt_free(&crt);
}

// Both bounds are inclusive: a certificate whose notAfter equals now is still valid.
void MbedTlsCertificate::checkValidity() const {
  const int64_t now = plat::getSystemTime();
  if (notAfter < now) throw SslException(SslException::kExpired);
  if (notBefore > now) throw SslException(SslException::kNotYetValid);
}

std::unique_ptr<crypto::RsaKey> MbedTlsCertificate::getRsaPublicKey() const {
  if (keyKind != kRsaKey) throw plat::Exception("Certificate public key is not an RSA key");
  const mbedtls_rsa_context* rsa = mbedtls_pk_rsa(crt.pk);
  const int bits = static_cast<int>(mbedtls_pk_get_bitlen(&crt.pk));
  // A 2048-bit key gives n = 256, so the form is 4 + 256 + 256 = 516 bytes; E is padded to the
  // modulus width.
  const size_t n = (bits + 7) / 8;
  rdr::MemOutStream form;
  form.writeU32(bits);
  writeMpi(form, rsa->N, n);
  writeMpi(form, rsa->E, n);
  auto key = std::make_unique<crypto::RsaKey>();
  rdr::MemInStream in(form.data(), form.length());
  key->readPublicKey(in);
  return key;
}

// The form is the magic, one length byte, then the uncompressed point: 65 bytes for P-256 and 133
// for P-521, so it always passes the assertion below 256.
std::unique_ptr<crypto::EcKey> MbedTlsCertificate::getEcdsaPublicKey() const {
  if (keyKind != kEcKey) throw plat::Exception("Certificate public key is not an ECDSA key");
  const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt.pk);
  const int curve = curveIndex(ec->grp.id);
  uint8_t point[2 * MBEDTLS_ECP_MAX_BYTES + 1];
  size_t len = 0;
  const int ret = mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                 &len, point, sizeof(point));
  PLAT_ASSERT(!ret && len < 256);
  rdr::MemOutStream form;
  form.writeU32(crypto::EcKey::kNistMagic);
  form.writeU8(static_cast<uint8_t>(len));
  form.writeBytes(point, static_cast<int>(len));
  auto key = std::make_unique<crypto::EcKey>(curve);
  rdr::MemInStream in(form.data(), form.length());
  key->readPublicKey(in);
  return key;
}

// Returns the URLs of every distribution point that has a fullName with http, https, ldap or ldaps
// URIs and no reasons or cRLIssuer. A missing extension or an empty list returns empty. Otherwise,
// when no point qualifies, it throws kNoCrlEndpoint with the collected reasons; a point with only
// a cRLIssuer gives "no CRL with matching issuer given".
std::vector<plat::String> MbedTlsCertificate::getCrlUrls() const {
  std::vector<plat::String> urls;
  uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  if (!openExtensionSequence(crt, kOidCrlDistributionPoints, sizeof(kOidCrlDistributionPoints), &p,
                             &end))
    return urls;
  int rc = 0;
  size_t len = 0;
  const bool emptyList = p == end;
  bool anyUrl = false;
  bool relativeName = false, noUrls = false, withReasons = false, withIssuer = false;
  while (p < end) {
    rc = mbedtls_asn1_get_tag(&p, end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE);
    if (rc) throwAsn1(rc);
    const uint8_t* pointEnd = p + len;
    std::vector<plat::String> pointUrls;
    bool skip = false;
    // The first element of a point must be context-specific; later ones are read by tag number
    // only.
    for (bool first = true; p < pointEnd; first = false) {
      Der element;
      rc = readAny(&p, pointEnd, &element);
      if (rc || p > pointEnd) throwAsn1(rc);
      if (first && !(element.tag & kContext)) throwAsn1(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG);
      switch (element.tag & 0x1F) {
        case 0: {  // distributionPoint
          uint8_t* q = const_cast<uint8_t*>(element.content);
          Der dpName;
          rc = readAny(&q, element.content + element.len, &dpName);
          if (rc || q > element.content + element.len) throwAsn1(rc);
          // [0] is fullName, a GeneralNames list; [1] is nameRelativeToCRLIssuer, which makes the
          // whole point unusable.
          if (dpName.tag == (kContext | kConstructed | 0)) {
            bool sawUri = false;
            collectUris(dpName.content, dpName.len, {"http://", "https://", "ldap://", "ldaps://"},
                        pointUrls, &sawUri);
            if (!sawUri) noUrls = true;
          } else if (dpName.tag == (kContext | kConstructed | 1)) {
            relativeName = true;
            skip = true;
          }
          break;
        }
        // A point with reasons [1] or an issuer [2] is skipped even when it has URLs.
        case 1:
          withReasons = true;
          skip = true;
          break;
        case 2:
          withIssuer = true;
          skip = true;
          break;
        default:
          break;
      }
    }
    if (!skip && !pointUrls.empty()) {
      urls.insert(urls.end(), pointUrls.begin(), pointUrls.end());
      anyUrl = true;
    }
  }
  if (anyUrl) return urls;
  plat::DString reasons;
  auto add = [&](bool flag, const char* text) {
    if (!flag) return;
    if (reasons.length()) reasons.append(", ");
    reasons.append(text);
  };
  add(relativeName, "nameRelativeToCRLIssuer given");
  add(noUrls, "no URLs specifying the CRL given");
  add(withReasons, "no CRL found with all reasons");
  add(withIssuer, "no CRL with matching issuer given");
  // Reached only when no URL was kept; an empty list returns empty, while any other case throws,
  // even when reasons stays empty.
  if (emptyList) return urls;
  throw SslException(SslException::kNoCrlEndpoint, reasons.c_str());
}

// Each AccessDescription is an accessMethod OID and one GeneralName; only OCSP-method entries with
// http or https URIs count. Unlike getCrlUrls, finding none returns empty instead of throwing.
std::vector<plat::String> MbedTlsCertificate::getOcspUrls() const {
  std::vector<plat::String> urls;
  uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  if (!openExtensionSequence(crt, kOidAuthorityInfoAccess, sizeof(kOidAuthorityInfoAccess), &p,
                             &end))
    return urls;
  int rc = 0;
  size_t len = 0;
  while (p < end) {
    rc = mbedtls_asn1_get_tag(&p, end, &len, kConstructed | MBEDTLS_ASN1_SEQUENCE);
    if (rc) throwAsn1(rc);
    const uint8_t* descEnd = p + len;
    size_t oidLen = 0;
    rc = mbedtls_asn1_get_tag(&p, descEnd, &oidLen, MBEDTLS_ASN1_OID);
    if (rc) throwAsn1(rc);
    const bool ocsp = sameOid(p, oidLen, kOidOcsp, sizeof(kOidOcsp));
    p += oidLen;
    if (ocsp) collectUris(p, descEnd - p, {"http://", "https://"}, urls, nullptr);
    // Jumping to the description's end skips whatever follows the location.
    p = const_cast<uint8_t*>(descEnd);
  }
  return urls;
}

MbedTlsPrivateKey::MbedTlsPrivateKey(const char* pem, const char* password) {
  PLAT_ASSERT(pem);
  mbedtls_pk_init(&pk);
  const auto parse = [&](const char* pw) {
    // For PEM input mbed TLS expects the terminating NUL to be counted in the length, hence the +
    // 1.
    return mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char*>(pem),
                                std::strlen(pem) + 1, reinterpret_cast<const unsigned char*>(pw),
                                pw ? std::strlen(pw) : 0);
  };
  int rc = parse(password);
  if (rc) {
    mbedtls_pk_free(&pk);
    // The library tells a wrong password of the traditional PEM encryption only by a guess on
    // the first decrypted bytes, so some wrong passwords fail later as a malformed key. Any
    // failure of an encrypted key opened with a password is reported as a wrong password.
    if (rc != MBEDTLS_ERR_PK_PASSWORD_MISMATCH && password && *password) {
      mbedtls_pk_init(&pk);
      // A second parse without a password tells whether the key is encrypted. Only then is the
      // first failure turned into a mismatch; a malformed unencrypted key keeps its own code.
      if (parse(nullptr) == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) rc = MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
      mbedtls_pk_free(&pk);
    }
    SslException e = libraryError(SslException::kInvalidKey, rc);
    // loadPrivateKeyPem turns these two codes into an empty KeyPtr.
    if (rc == MBEDTLS_ERR_PK_PASSWORD_REQUIRED || rc == MBEDTLS_ERR_PK_PASSWORD_MISMATCH)
      e.setTypeName("BadPassword");
    throw e;
  }
  keyKind = keyKindOf(pk);
}

MbedTlsPrivateKey::~MbedTlsPrivateKey() {
  mbedtls_pk_free(&pk);
}

std::unique_ptr<crypto::RsaPrivateKey> MbedTlsPrivateKey::getRsaPrivateKey() const {
  if (keyKind != kRsaKey) throw plat::Exception("Private key is not an RSA key");
  const mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
  const int bits = static_cast<int>(mbedtls_pk_get_bitlen(&pk));
  const size_t n = (bits + 7) / 8;
  // For a 2048-bit key n = 256 and h = 128, so the buffer is 4 + 768 + 640 = 1412 bytes, exactly
  // the size of the layout written below.
  const size_t h = ((bits + 1) / 2 + 7) / 8;
  plat::SecretBytes buf;
  buf.resize(static_cast<int>(4 + 3 * n + 5 * h));
  rdr::FixedMemOutStream form(buf.buf, buf.size);
  form.writeU32(bits);
  writeMpi(form, rsa->N, n);
  writeMpi(form, rsa->E, n);
  writeMpi(form, rsa->D, n);
  for (const mbedtls_mpi* v : {&rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP})
    writeMpi(form, *v, h);
  auto key = std::make_unique<crypto::RsaPrivateKey>();
  rdr::MemInStream in(buf.buf, form.length());
  key->readPrivateKey(in);
  return key;
}

std::unique_ptr<crypto::EcKey> MbedTlsPrivateKey::getEcdsaPrivateKey() const {
  if (keyKind != kEcKey) throw plat::Exception("Private key is not an ECDSA key");
  const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk);
  const int curve = curveIndex(ec->grp.id);
  // d is written at its minimal size, with the length in front: a P-256 scalar with a leading zero
  // byte is written as 31 bytes.
  const size_t len = mbedtls_mpi_size(&ec->d);
  plat::SecretBytes buf;
  buf.resize(static_cast<int>(2 + len));
  rdr::FixedMemOutStream form(buf.buf, buf.size);
  form.writeU16(static_cast<uint16_t>(len));
  writeMpi(form, ec->d, len);
  auto key = std::make_unique<crypto::EcKey>(curve);
  rdr::MemInStream in(buf.buf, form.length());
  key->readPrivateKey(in);
  return key;
}

CertPtr loadCertificateDer(rdr::Span der) {
  return CertPtr(new MbedTlsCertificate(der));
}

CertPtr loadCertificatePem(const char* pem) {
  // Only the first CERTIFICATE block is decoded and no password is used; text after it (counted in
  // used) is ignored.
  mbedtls_pem_context ctx;
  mbedtls_pem_init(&ctx);
  size_t used = 0;
  const int rc =
      mbedtls_pem_read_buffer(&ctx, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----",
                              reinterpret_cast<const unsigned char*>(pem), nullptr, 0, &used);
  if (rc) {
    mbedtls_pem_free(&ctx);
    throw libraryError(SslException::kInvalidCertificate, rc);
  }
  const size_t len = ctx.buflen;
  const unsigned char* der = ctx.buf;
  try {
    CertPtr cert = loadCertificateDer({static_cast<int>(len), der});
    // Freeing the decoded buffer here is fine because the certificate parsed its own copy.
    mbedtls_pem_free(&ctx);
    return cert;
  } catch (...) {
    mbedtls_pem_free(&ctx);
    throw;
  }
}

KeyPtr loadPrivateKeyPem(const char* pem, const char* password) {
  try {
    return KeyPtr(new MbedTlsPrivateKey(pem, password));
  } catch (const SslException& e) {
    // A missing or wrong password gives a null key instead of an exception; any other failure
    // propagates.
    if (std::strcmp(e.typeName(), "BadPassword") == 0) return {};
    throw;
  }
}

}  // namespace ssl
