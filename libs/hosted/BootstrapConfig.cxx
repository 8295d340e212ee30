/*
 * Decodes a BED bootstrap document into a BootstrapConfig and, when the document carries a
 * signature, checks that signature before the constructor returns. The constructor wraps decode so
 * that every failure leaves as a HostedException of the bootstrap stage. decode reads the
 * top-level map and takes the signed data either from its exact raw bytes (signed) or from the
 * decoded map (unsigned). It fills the fields from that data and only then calls verifySignature,
 * which needs the "certificates" and "algorithm" parameters just read. checkBootstrapUri is shared
 * by the bootstrap URIs and the discovery URI.
 */
#include <hosted/Bed.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedException.h>

#include <crypto/RsaKey.h>
#include <io/Endpoint.h>
#include <plat/LogSrc.h>
#include <plat/String.h>
#include <plat/time.h>
#include <ssl/SslCertificate.h>
#include <ssl/SslTrustManager.h>
#include <ssl/SslVerifier.h>

#include <strings.h>

#include <climits>
#include <cstring>

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapConfig");

using plat::kTicksPerSecond;
// One hour in system-time ticks: the slack isValidNow allows for a client clock that runs behind
// the issuer's.
constexpr int64_t kClockSkew = 3600 * kTicksPerSecond;
const char* const kSignedData = "any/signed-data";
const char* const kSignature = "any/signed-data-signature";

// Builds the configuration's failures: plain messages become "GeneralError".
[[noreturn]] void fail(const char* message) {
  throw HostedException(kStageBootstrap, kErrGeneral, message);
}

// Verifies the signature over signedBytes with the signer named in the configuration.
void verifySignature(const BootstrapConfig& config, rdr::Span signedBytes,
                     const plat::MBuf<unsigned char>& signature, ssl::SslTrustManager* trustManager,
                     const char* url) {
  // A signed configuration is checked against trust anchors and against the host it came from, so
  // without either it cannot pass.
  if (!trustManager || !url) fail("Bootstrap signature unverifiable");
  const char* pem = config.parameter("certificates");
  // The first PEM certificate is taken as the signer, and the rest are handed to the trust manager
  // as intermediates.
  ssl::CertChain certs = pem ? ssl::loadPemCertificates({static_cast<int>(strlen(pem)),
                                                         reinterpret_cast<const uint8_t*>(pem)})
                             : ssl::CertChain();
  if (certs.empty()) fail("Package has no issuing certificate");
  const ssl::CertPtr signer = certs.front();
  ssl::CertChain verified;
  try {
    // verify returns the chain it built, and that chain, not the raw PEM list, is what gets
    // checked against the host below.
    verified = trustManager->verify(*signer, ssl::CertChain(certs.begin() + 1, certs.end()),
                                    plat::getSystemTime());
  } catch (const plat::Exception& e) {
    vlog.debug("Bootstrap not issued by HostedConfig: %s", e.str());
    fail("Untrusted Bootstrap certificate");
  }
  try {
    // The signer must also hold as a public HTTPS certificate for the host of the URL the
    // configuration was fetched from, so the configuration is accepted only from a host its signer
    // names.
    io::EndpointUri uri(url);
    ssl::SslPublicHttpsVerifier::instance.verify(verified, uri.host.c_str());
  } catch (const plat::Exception& e) {
    vlog.debug("Bootstrap not valid for URL: %s", e.str());
    fail("Bootstrap certificate not valid for URL");
  }
  std::unique_ptr<crypto::RsaKey> key = signer->getRsaPublicKey();
  const char* algorithm = config.parameter("algorithm");
  // The algorithm name is compared without regard to case against the single supported scheme; an
  // absent name fails the same way.
  if (!algorithm || strcasecmp(algorithm, BootstrapConfig::kSignedAlgorithm) != 0)
    fail("Signed with unsupported algorithm");
  try {
    // An RSA signature is exactly as long as the key's modulus (256 bytes for a 2048-bit key), so
    // any other length is refused before verifying.
    if (signature.size != key->bytes()) throw plat::Exception("signature length");
    key->verifyPss({signature.size, signature.buf}, signedBytes, 256, true);
  } catch (const plat::Exception&) {
    fail("Invalid signature");
  }
}

}  // namespace

// Parsing is the check: EndpointUri and parseEndpoint throw on a malformed URI or endpoint.
void checkBootstrapUri(const char* text, bool allowHttp) {
  io::EndpointUri uri(text);
  if (!uri.query.isNull() || !uri.fragment.isNull())
    throw plat::Exception("Invalid URI query: %s", text);
  if (!(io::isHttpsUrl(text) || (allowHttp && io::hasUrlScheme(text, "http"))))
    throw plat::Exception("Invalid URI scheme: %s", text);
  plat::String host;
  int port = 0;
  // The host and port are parsed only so that a bad endpoint throws; the results are not used.
  io::parseEndpoint(uri.host.c_str(), &host, &port, 8080, 0);
}

BootstrapConfig::BootstrapConfig(const plat::MBuf<unsigned char>& encoded,
                                 ssl::SslTrustManager* trustManager, const char* url,
                                 bool requireSignature) {
  // HostedExceptions pass through unchanged, BED decoding errors become kErrBed, and any other
  // plat::Exception becomes kErrGeneral, so callers see one exception type.
  try {
    decode(encoded, trustManager, url, requireSignature);
  } catch (const HostedException&) {
    throw;
  } catch (const BedException& e) {
    throw HostedException(kStageBootstrap, kErrBed, e.str());
  } catch (const plat::Exception& e) {
    throw HostedException(kStageBootstrap, kErrGeneral, e.str());
  }
}

void BootstrapConfig::decode(const plat::MBuf<unsigned char>& encoded,
                             ssl::SslTrustManager* trustManager, const char* url,
                             bool requireSignature) {
  BedReader topReader(encoded.buf, encoded.size);
  BedPtr top = topReader.read(nullptr, true);
  const BedMap& document = top->asMap();
  plat::MBuf<unsigned char> signature;
  auto sig = document.find(kSignature);
  // A signature entry that is present but empty counts as unsigned.
  if (sig != document.end() && sig->value) signature = sig->value->asOpaque().bytes;
  isSigned_ = signature.size > 0;

  // A signed configuration is read from the signed bytes alone: a back-reference to a text
  // outside them is refused, so nothing beyond the signature can change what it says.
  rdr::Span signedBytes{};
  BedPtr signedValue;
  if (isSigned_) {
    int textsBefore = 0;
    // bedMapRawValue yields the exact bytes of the signed-data value within encoded, which are the
    // bytes verifySignature checks. It also yields the count of texts encoded before them, which
    // hideEarlierTexts then makes unreachable.
    signedBytes = bedMapRawValue(encoded.buf, encoded.size, kSignedData, &textsBefore);
    BedReader reader(signedBytes.data, signedBytes.length);
    reader.hideEarlierTexts(textsBefore);
    signedValue = reader.read(nullptr, true);
  } else {
    auto it = document.find(kSignedData);
    // get is called only for its exception, so a missing or null entry fails with the map's own
    // error before the iterator is used.
    if (it == document.end() || !it->value) document.get(kSignedData);  // throws
    signedValue = it->value;
  }
  const BedMap& data = signedValue->asMap();

  // A missing parameter list means no parameters; a repeated name keeps the last value.
  for (const BedPtr& e : data.getSeqOrEmpty("any/parameters").elements) {
    const BedMap& p = e->asMap();
    parameters_[p.get("any/name").asString().text] = p.get("any/value").asString().text;
  }
  validFrom_ = data.get("any/valid-from").asTime().time;
  bootstrapUris_.clear();
  // Each bootstrap URI is checked as it is stored, with plain http allowed; one bad URI fails the
  // whole configuration.
  for (const BedPtr& e : data.get("btp/bootstrap-uris").asSeq().elements) {
    bootstrapUris_.push_back(e->asString().text);
    checkBootstrapUri(bootstrapUris_.back().c_str(), true);
  }
  const int64_t count = data.get("btp/config-count").asInt().value;
  // A count that does not fit would leave no variant to ask for.
  if (count < 1 || count > INT32_MAX) fail("Invalid \"btp/config-count\", must be >= 1");
  configCount_ = static_cast<int32_t>(count);
  const char* discovery = data.get("btp/initial-discovery-uri").asString().c_str();
  // An empty discovery URI adds nothing; a non-empty one must use https.
  if (*discovery) {
    checkBootstrapUri(discovery, false);
    initialDiscoveryUris_.push_back(discovery);
  }
  const int64_t maxAgeSecs = data.get("btp/max-age-secs").asInt().value;
  // Seconds are scaled to ticks with saturation: a value whose product would overflow becomes
  // INT64_MAX or INT64_MIN instead.
  maxAge_ = maxAgeSecs > INT64_MAX / kTicksPerSecond   ? INT64_MAX
            : maxAgeSecs < INT64_MIN / kTicksPerSecond ? INT64_MIN
                                                       : maxAgeSecs * kTicksPerSecond;
  const int64_t backoff = data.get("btp/max-backoff-secs").asInt().value;
  // Zero or a negative value becomes 0, and values above INT32_MAX are held at INT32_MAX.
  maxBackoffSecs_ = backoff < 1 ? 0 : backoff > INT32_MAX ? INT32_MAX : static_cast<int>(backoff);

  // Verification comes last because it reads the parameters decoded above; an unsigned
  // configuration fails only when the caller demanded a signature.
  if (isSigned_)
    verifySignature(*this, signedBytes, signature, trustManager, url);
  else if (requireSignature)
    fail("Unable to find signature for Bootstrap");
}

int64_t BootstrapConfig::keptUntil(int64_t now) const {
  int64_t until = 0;
  // On overflow the result saturates toward the sign of maxAge, e.g. now near INT64_MAX with a
  // positive age gives INT64_MAX.
  if (__builtin_add_overflow(now, maxAge_, &until)) return maxAge_ > 0 ? INT64_MAX : INT64_MIN;
  return until;
}

bool BootstrapConfig::isValidNow() const {
  // For example, a validFrom thirty minutes ahead of this clock already counts as valid, while one
  // two hours ahead does not.
  return plat::getSystemTime() + kClockSkew >= validFrom_;
}

const char* BootstrapConfig::parameter(const char* name) const {
  auto it = parameters_.find(name);
  // The pointer refers into the stored string, so it holds only while this configuration's
  // parameters stay unchanged.
  return it == parameters_.end() ? nullptr : it->second.c_str();
}

}  // namespace hosted
