#include <ssl/SslCertificate.h>
#include <ssl/SslException.h>
#include <ssl/tests/CertFiles.h>

#include <crypto/EcKey.h>
#include <crypto/RsaKey.h>
#include <crypto/Sha.h>
#include <plat/BinToHex.h>
#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/time.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ssl {
namespace {

using test::CertFiles;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// The value after "<field>=" of openssl's one-line output.
std::string opensslField(const std::string& name, const std::string& options,
                         const std::string& field) {
  const std::string out = plat::test::runPeerOk("openssl x509 -noout " + options + " -in '" +
                                                CertFiles::get().pem(name) + "'");
  for (const std::string& line : plat::test::lines(out)) {
    if (line.rfind(field + "=", 0) == 0) return trim(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in " << out;
  return {};
}

std::string lowerNoColons(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// The DER form of a positive serial whose top bit is set starts with a zero byte; openssl prints
// the number without it.
std::string serialNumber(std::string hex) {
  while (hex.size() > 2 && hex.compare(0, 2, "00") == 0)
    hex.erase(0, 2);
  return hex;
}

int64_t opensslTime(const std::string& text) {
  // "2024-01-01 00:00:00Z"
  std::string iso = text;
  std::replace(iso.begin(), iso.end(), ' ', 'T');
  return plat::parseIsoTime(iso.c_str());
}

// Names with commas, quotes, angle brackets, leading "#" and blanks, fingerprints, serials,
// validity and key digests, as openssl reads the same files.
TEST(SslCertificate, FieldsAgreeWithOpenssl) {
  for (const char* name : {"root", "int", "leaf", "leaf-rsa", "two-cn", "chain-leaf"}) {
    SCOPED_TRACE(name);
    CertPtr cert = CertFiles::get().cert(name);
    const std::string opts = "-nameopt RFC2253,-esc_msb";
    EXPECT_EQ(cert->subject.c_str(), opensslField(name, "-subject " + opts, "subject"));
    EXPECT_EQ(cert->issuer.c_str(), opensslField(name, "-issuer " + opts, "issuer"));
    EXPECT_EQ(cert->getFingerprint().c_str(),
              lowerNoColons(opensslField(name, "-fingerprint -sha1", "sha1 Fingerprint")));
    EXPECT_EQ(serialNumber(plat::hexEncode(cert->serial.data, cert->serial.length).c_str()),
              serialNumber(lowerNoColons(opensslField(name, "-serial", "serial"))));
    EXPECT_EQ(cert->notBefore,
              opensslTime(opensslField(name, "-startdate -dateopt iso_8601", "notBefore")));
    EXPECT_EQ(cert->notAfter,
              opensslTime(opensslField(name, "-enddate -dateopt iso_8601", "notAfter")));

    const std::string spki =
        plat::test::runPeerOk("openssl x509 -noout -pubkey -in '" + CertFiles::get().pem(name) +
                              "' | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r");
    crypto::Sha sha(256);
    sha.update(cert->publicKey);
    uint8_t digest[32];
    sha.finish(digest, sizeof(digest));
    EXPECT_EQ(plat::hexEncode(digest, 32).c_str(), spki.substr(0, 64));
  }
}

TEST(SslCertificate, LeafExtensions) {
  CertPtr leaf = CertFiles::get().cert("leaf");
  EXPECT_EQ(leaf->keyKind, kEcKey);
  EXPECT_FALSE(leaf->isSelfIssued());
  EXPECT_TRUE(CertFiles::get().cert("root")->isSelfIssued());

  std::vector<std::string> names;
  for (const AltName& n : leaf->altNames)
    names.push_back(std::to_string(n.kind) + " " + n.value.c_str() +
                    (n.otherType.empty() ? "" : std::string(" ") + n.otherType.c_str()));
  EXPECT_EQ(names, (std::vector<std::string>{"0 localhost", "1 127.0.0.1", "1 [::1]",
                                             "0 *.example.test", "2 admin@example.test",
                                             "3 user@example.test 1.3.6.1.4.1.311.20.2.3"}));

  EXPECT_TRUE(leaf->hasKeyUsage);
  EXPECT_EQ(leaf->keyUsage, 1);                                     // digitalSignature
  EXPECT_TRUE(CertFiles::get().cert("root")->keyUsage & (1 << 5));  // keyCertSign
  EXPECT_TRUE(leaf->hasExtendedKeyUsage);
  EXPECT_TRUE(leaf->hasExtKeyUsage("1.3.6.1.5.5.7.3.1"));
  EXPECT_TRUE(leaf->hasExtKeyUsage("1.3.6.1.5.5.7.3.2"));
  EXPECT_FALSE(leaf->hasExtKeyUsage("1.3.6.1.5.5.7.3.3"));
  EXPECT_FALSE(CertFiles::get().cert("no-eku")->hasExtendedKeyUsage);

  // Subject attributes, most specific first; values only of the text types.
  ASSERT_EQ(leaf->subjectAttributes.size(), 4u);
  EXPECT_STREQ(leaf->subjectAttributes[0].first.c_str(), "2.5.4.3");
  EXPECT_STREQ(getAttribute(leaf->subjectAttributes, "2.5.4.10"), "Acme; \"Ltd\" <x>");
  EXPECT_EQ(getAttribute(leaf->subjectAttributes, "2.5.4.7"), nullptr);
  EXPECT_STREQ(getDisplayName(leaf->subjectAttributes, &leaf->altNames).c_str(), "localhost");
  CertPtr twoCn = CertFiles::get().cert("two-cn");
  EXPECT_EQ(getAttributes(twoCn->subjectAttributes, "2.5.4.3").size(), 2u);
  EXPECT_STREQ(getDisplayName({}, &leaf->altNames).c_str(), "admin@example.test");
  EXPECT_STREQ(getDisplayName({{"2.5.4.6", "DE"}}, nullptr).c_str(), "DE");
  EXPECT_STREQ(getDisplayName({}, nullptr).c_str(), "");

  // http and ldap locations only; the ftp one is dropped.
  std::vector<plat::String> crl = leaf->getCrlUrls();
  ASSERT_EQ(crl.size(), 1u);
  EXPECT_STREQ(crl[0].c_str(), "http://crl.example.test/int.crl");
  std::vector<plat::String> ocsp = leaf->getOcspUrls();
  ASSERT_EQ(ocsp.size(), 1u);
  EXPECT_STREQ(ocsp[0].c_str(), "http://ocsp.example.test");
  EXPECT_TRUE(CertFiles::get().cert("root")->getCrlUrls().empty());
}

TEST(SslCertificate, CrlPointsWithoutUsableLocation) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"crl-ldap-reasons",
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: no CRL "
       "found with all reasons"},
      {"crl-relative",
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: "
       "nameRelativeToCRLIssuer given"},
  };
  for (const Case& c : cases) {
    try {
      CertFiles::get().cert(c.name)->getCrlUrls();
      ADD_FAILURE() << c.name;
    } catch (const SslException& e) {
      EXPECT_EQ(e.code, SslException::kNoCrlEndpoint);
      EXPECT_STREQ(e.str(), c.message);
    }
  }
}

TEST(SslCertificate, KeysReachTheCryptoWrappers) {
  CertPtr leaf = CertFiles::get().cert("leaf");
  KeyPtr leafKey = loadPrivateKeyPem(CertFiles::get().keyText("leaf").c_str());
  ASSERT_TRUE(leafKey);
  EXPECT_EQ(leafKey->keyKind, kEcKey);
  std::unique_ptr<crypto::EcKey> priv = leafKey->getEcdsaPrivateKey();
  std::unique_ptr<crypto::EcKey> pub = leaf->getEcdsaPublicKey();
  const uint8_t message[] = "signed bytes";
  rdr::MemOutStream sig;
  priv->sign(sig, {sizeof(message), message}, 256);
  rdr::MemInStream in(sig.data(), sig.length());
  EXPECT_TRUE(pub->verify(in, {sizeof(message), message}, 256));

  CertPtr rsaLeaf = CertFiles::get().cert("leaf-rsa");
  KeyPtr rsaKey = loadPrivateKeyPem(CertFiles::get().keyText("leaf-rsa").c_str());
  std::unique_ptr<crypto::RsaKey> rsaPub = rsaLeaf->getRsaPublicKey();
  std::unique_ptr<crypto::RsaPrivateKey> rsaPriv = rsaKey->getRsaPrivateKey();
  EXPECT_EQ(rsaPub->bits(), 2048);
  rsaPriv->check();
  EXPECT_TRUE(rsaPub->equals(*rsaPriv));

  EXPECT_THROW(leaf->getRsaPublicKey(), plat::Exception);
  EXPECT_THROW(rsaLeaf->getEcdsaPublicKey(), plat::Exception);
  EXPECT_THROW(leafKey->getRsaPrivateKey(), plat::Exception);
  EXPECT_THROW(rsaKey->getEcdsaPrivateKey(), plat::Exception);
}

TEST(SslCertificate, EncryptedKeys) {
  // The library reads the traditional PEM encryption (and PKCS#8 with PBKDF2 over SHA-1).
  const std::string encrypted = plat::test::runPeerOk(
      "openssl ec -aes256 -passout pass:secret -in '" + CertFiles::get().key("leaf") + "'");
  EXPECT_TRUE(loadPrivateKeyPem(encrypted.c_str(), "secret"));
  EXPECT_FALSE(loadPrivateKeyPem(encrypted.c_str(), "wrong"));
  EXPECT_FALSE(loadPrivateKeyPem(encrypted.c_str(), nullptr));

  // A fixed key and IV, and a wrong password whose first decrypted bytes look like the start of
  // a key: the library takes it for the right one and fails on the key's contents.
  const char* const fixed =
      "-----BEGIN EC PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-256-CBC,F86DB577E016C2EAB38D7E63E4E526F9\n"
      "\n"
      "8R2B0F68ON3uvt2j+upbo6uEw2Hc8IYRFisbzEiFdfmHAoSNLCke0deMDNFci0vk\n"
      "W/vprTTcGUuFeQLRz/CLvks/IF1thLqkWS2TfI/yZrJRbx+mAlV5ucGti9tQqLCe\n"
      "qnFnhAYzTOO3GqYu2fTeu4/xomEncTV9zXnq08q1WTc=\n"
      "-----END EC PRIVATE KEY-----\n";
  EXPECT_TRUE(loadPrivateKeyPem(fixed, "secret"));
  EXPECT_FALSE(loadPrivateKeyPem(fixed, "wrong930"));
  EXPECT_FALSE(loadPrivateKeyPem(fixed, "wrong"));
  try {
    loadPrivateKeyPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    ADD_FAILURE();
  } catch (const SslException& e) {
    EXPECT_EQ(e.code, SslException::kInvalidKey);
    EXPECT_STREQ(e.typeName(), "");
  }
}

TEST(SslCertificate, BadInput) {
  EXPECT_THROW(loadCertificatePem("no certificate here"), SslException);
  const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  try {
    loadCertificateDer({sizeof(junk), junk});
    ADD_FAILURE();
  } catch (const SslException& e) {
    EXPECT_EQ(e.code, SslException::kInvalidCertificate);
    EXPECT_EQ(std::string(e.str()).rfind("X.509 Error: Invalid certificate: ", 0), 0u) << e.str();
  }
}

// A corrupt block between two good ones is left out with one log line; an expired certificate
// is logged and kept.
TEST(SslCertificate, PemBundle) {
  plat::test::CollectDest dest("sslcert-collect");
  plat::applyLogParameter("SslCertificate:sslcert-collect:100");
  std::string corrupt = CertFiles::get().pemText("int");
  corrupt.replace(corrupt.find("-----\n") + 40, 4, "!!!!");
  const std::string text = CertFiles::get().pemText("root") + "junk between\n" + corrupt +
                           CertFiles::get().pemText("expired") + CertFiles::get().pemText("leaf");
  CertChain certs = loadPemCertificates(
      {static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data())});
  plat::applyLogParameter("");
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_STREQ(certs[0]->subject.c_str(), "CN=Test Root,O=Nimbrel\\, Tests,C=DE");
  EXPECT_EQ(certs[1]->getFingerprint(), CertFiles::get().cert("expired")->getFingerprint());
  std::vector<std::string> logged = dest.takeTexts();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("Bad cert in PEM file: X.509 Error: Invalid certificate", 0), 0u)
      << logged[0];
  EXPECT_EQ(logged[1], "Bad cert in PEM file: X.509 Error: Certificate expired");

  const std::string none = "nothing";
  EXPECT_TRUE(loadPemCertificates({4, reinterpret_cast<const uint8_t*>(none.data())}).empty());
}

TEST(SslException, Texts) {
  EXPECT_STREQ(SslException(9).str(), "SSL Error: SSL certificate does not match intended host");
  EXPECT_STREQ(SslException(6, "detail").str(),
               "X.509 Error: Certificate usage not correct: detail");
  EXPECT_STREQ(SslException(23).str(),
               "X.509 Error: OCSP responser is not a responder for this certificate");
  EXPECT_STREQ(SslException(24, "only detail").str(), "only detail");
  EXPECT_EQ(SslException(16).code, 16);
}

}  // namespace
}  // namespace ssl
