// Certificates from outside: the DER parser with every field and extension read at
// construction, then the CRL and OCSP locations and the public keys.

#include <ssl/SslCertificate.h>

#include <plat/Exception.h>

#include <crypto/EcKey.h>
#include <crypto/RsaKey.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ssl::CertPtr cert;
  try {
    cert = ssl::loadCertificateDer({static_cast<int>(size), data});
  } catch (const plat::Exception&) {
    return 0;
  }
  cert->getFingerprint();
  ssl::getDisplayName(cert->subjectAttributes, &cert->altNames);
  for (auto step : {0, 1, 2, 3}) {
    try {
      switch (step) {
        case 0:
          cert->getCrlUrls();
          break;
        case 1:
          cert->getOcspUrls();
          break;
        case 2:
          cert->getRsaPublicKey();
          break;
        default:
          cert->getEcdsaPublicKey();
          break;
      }
    } catch (const plat::Exception&) {
    }
  }
  return 0;
}
