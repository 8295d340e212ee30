/*
 * Finds a trusted certificate by subject in a PEM bundle file. Each lookup reads the whole file
 * again, walks its PEM blocks in order and returns the first whose raw subject bytes equal the
 * requested name. The file is the constructor's path, else the SSL_CERT_FILE environment variable,
 * else the default bundle. Any failure is logged and ends in an empty result.
 */
#include <ssl/linux/BundleCertStore.h>

#include <ssl/PemBlocks.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/StdioFile.h>

#include <mbedtls/pem.h>
#include <mbedtls/x509_crt.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ssl {

namespace {

plat::LogSrc vlog("BundleCertStore");

constexpr const char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr const char kEnd[] = "-----END CERTIFICATE-----";

// Reads 16384-byte chunks until a short read, which ends the loop at end of file and on a read
// error alike.
std::string readFile(const char* path) {
  plat::StdioFile file(path, plat::StdioFile::Read, 0);
  std::string text;
  char buf[16384];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof(buf), file.get());
    text.append(buf, n);
    if (n < sizeof(buf)) break;
  }
  return text;
}

// The DER of a PEM block whose subject is name, or empty.
CertPtr matchBlock(const char* block, rdr::Span name) {
  mbedtls_pem_context pem;
  mbedtls_pem_init(&pem);
  size_t used = 0;
  CertPtr found;
  // Decodes one block with no password. A block that fails to decode leaves the result empty.
  if (mbedtls_pem_read_buffer(&pem, kBegin, kEnd, reinterpret_cast<const unsigned char*>(block),
                              nullptr, 0, &used) == 0) {
    const size_t len = pem.buflen;
    const unsigned char* der = pem.buf;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    // Only the subject is compared; the full certificate is built for a match alone.
    if (mbedtls_x509_crt_parse_der_nocopy(&crt, der, len) == 0 &&
        crt.subject_raw.len == static_cast<size_t>(name.length) &&
        std::memcmp(crt.subject_raw.p, name.data, name.length) == 0)
      found = loadCertificateDer({static_cast<int>(len), der});
    mbedtls_x509_crt_free(&crt);
  }
  mbedtls_pem_free(&pem);
  return found;
}

}  // namespace

BundleCertStore::BundleCertStore(const char* path) : path(path) {}

CertPtr BundleCertStore::lookup(rdr::Span name) {
  try {
    const char* file = path.c_str();
    // An empty configured path and an empty variable both count as unset.
    if (!file || !*file) file = std::getenv("SSL_CERT_FILE");
    if (!file || !*file) file = kDefaultBundle;
    std::string text = readFile(file);
    CertPtr found;
    // The callback returns false once a match is found, which ends the walk, so later duplicates
    // in the bundle are ignored. A block that throws is logged at debug level and the walk goes
    // on.
    forEachPemBlock(text, [&](const char* block) {
      try {
        found = matchBlock(block, name);
      } catch (const plat::Exception& e) {
        vlog.debug("Bad cert in %s: %s", file, plat::ExceptionText(e).c_str());
      }
      return !found;
    });
    if (found) return found;
  } catch (const plat::Exception& e) {
    // An unreadable file, or any other failure, gives an empty CertPtr, as does a bundle with no
    // match.
    vlog.info("Certificate lookup failed: %s", plat::ExceptionText(e).c_str());
  }
  return {};
}

}  // namespace ssl
