/*
 * Tests the hosted client's configuration chain. It covers BootstrapConfig parsing and signature
 * checks, VendorConfig read from a configuration package, BootstrapCache keeping signed
 * configurations in memory or in a persistent store, and HostedClientConfig built on them.
 * Bootstrap documents are made once per suite by a Python script and signed with openssl using the
 * test certificates. They are kept in a static map by name, and a trust manager holding only the
 * test root verifies them. Packages come from a Python command, and repackaged or withCertificates
 * replace single sections to produce altered variants. error() and failure() turn a constructor's
 * HostedException into a string, so cases compare messages and error ids.
 */
#include <hosted/BootstrapCache.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedException.h>
#include <hosted/HostedParameters.h>
#include <hosted/Package.h>
#include <hosted/VendorConfig.h>

#include <hosted/tests/CloudStandin.h>
#include <os/AppInfo.h>
#include <os/PersistentStoreFile.h>
#include <plat/BaseParameters.h>
#include <plat/Uuid.h>
#include <plat/time.h>
#include <rdr/OutStream.h>
#include <ssl/SslCertLookup.h>
#include <ssl/SslTrustManager.h>
#include <ssl/tests/CertFiles.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

using namespace hosted;
using hosted::test::standinPython;
using plat::test::unhex;
using ssl::test::CertFiles;

namespace {

// The address a signed document is checked against: its signing certificate must be valid for this
// host.
const char* const kUrl = "https://localhost/bootstrap/1.2/configuration/0";

// Bootstrap configuration documents made by the stand-in's writer, one per line "name hex".
// Signed ones are signed by openssl over the slice of "any/signed-data", with the TLS tests'
// RSA server certificate (under their test root) unless the case names another signer.
const char* const kDocuments = R"PY(
import subprocess, bed, package
certs = sys.argv[1]
def pem(name): return open(f"{certs}/{name}.pem").read()
def openssl_sign(name, salt):
    def sign(data):
        return subprocess.run(["openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss",
                               "-sigopt", f"rsa_pss_saltlen:{salt}", "-sign",
                               f"{certs}/{name}.key"], input=data, capture_output=True,
                              check=True).stdout
    return sign
uris = ["https://localhost/bootstrap/1.2/configuration"]
def data(**kw):
    args = dict(bootstrap_uris=uris, initial_discovery_uri="https://localhost/discovery")
    args.update(kw)
    return package.bootstrap_signed_data(**args)
def signed(d, signer="leaf-rsa", chain=("leaf-rsa", "int"), salt=32, algorithm=None, sign=None):
    d = package.add_signing_parameters(d, [pem(c) for c in chain])
    if algorithm:
        d["any/parameters"][-1]["any/value"] = algorithm
    return package.encode_bootstrap_document(d, sign=sign or openssl_sign(signer, salt))
def reencoded(d):
    d = package.add_signing_parameters(d, [pem("leaf-rsa"), pem("int")])
    literal = bed.BedWriter(intern=False)
    literal.write(d)
    wrong = openssl_sign("leaf-rsa", 32)(bytes(literal.out))
    return package.encode_bootstrap_document(d, sign=lambda _: wrong)
def unsigned(**kw): return package.encode_bootstrap_document(data(**kw))
docs = {
  "signed": signed(data()),
  "signed-forever": signed(data(max_age_secs=2**62)),
  "salt-max": signed(data(), salt="max"),
  "salt-0": signed(data(), salt=0),
  "capital-algorithm": signed(data(), algorithm="KIV/RSAPSS-SHA256"),
  "other-algorithm": signed(data(), algorithm="kiv/rsa-sha256"),
  "reencoded": reencoded(data()),
  "untrusted": signed(data(), chain=("self-signed",)),
  "other-host": signed(data(), chain=("other-host", "int")),
  "no-certificates": signed(data(), chain=()),
  # A text inside the signed slice written as a back-reference to the document's first text.
  "outside-reference": signed(data(parameters={"note": "any/signed-data"})),
  "unsigned": unsigned(parameters=[("a", "1"), ("b", "2"), ("a", "3")]),
  "empty-signature": package.encode_bootstrap_document(data(), sign=lambda _: b""),
  "count-0": unsigned(config_count=0),
  "count-1": unsigned(config_count=1),
  "backoff-low": unsigned(max_backoff_secs=-5),
  "backoff-high": unsigned(max_backoff_secs=10**12),
  "no-discovery": unsigned(initial_discovery_uri=""),
  "http-discovery": unsigned(initial_discovery_uri="http://localhost/discovery"),
  "http-bootstrap": package.encode_bootstrap_document(
      package.bootstrap_signed_data(bootstrap_uris=["http://localhost:8000/b"])),
  "query": unsigned(initial_discovery_uri="https://localhost/discovery?x=1"),
  "valid-59": unsigned(valid_from=bed.BedTime.from_datetime(
      __import__("datetime").datetime.now(__import__("datetime").timezone.utc)
      + __import__("datetime").timedelta(minutes=59))),
  "valid-61": unsigned(valid_from=bed.BedTime.from_datetime(
      __import__("datetime").datetime.now(__import__("datetime").timezone.utc)
      + __import__("datetime").timedelta(minutes=61))),
}
for name, doc in docs.items():
    print(name, doc.hex())
)PY";

class BootstrapConfigTest : public ::testing::Test {
 protected:
  // Runs the document script once with the certificate folder as its argument and keeps each
  // printed document by name; the trust manager is built from the test root alone.
  static void SetUpTestSuite() {
    const CertFiles& files = CertFiles::get();
    documents = new std::map<std::string, plat::MBuf<unsigned char>>;
    for (const std::string& line :
         plat::test::lines(standinPython(kDocuments, "'" + files.folder().path() + "'"))) {
      // Each line is 'name hex': the name ends at the first space.
      const size_t blank = line.find(' ');
      const std::string bytes = unhex(line.substr(blank + 1));
      (*documents)[line.substr(0, blank)].assign(
          static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()));
    }
    auto lookup = std::make_unique<ssl::SslCertLookupCustom>();
    lookup->add(files.cert("root"));
    // Released into a raw static pointer that TearDownTestSuite deletes, since the suite outlives
    // any one test.
    trust = ssl::makeTrustManager(std::move(lookup)).release();
  }
  static void TearDownTestSuite() {
    delete documents;
    delete trust;
  }

  static const plat::MBuf<unsigned char>& doc(const std::string& name) {
    // An unknown name is reported, and operator[] then yields an empty buffer, so the test goes on
    // to a decode failure rather than crashing.
    EXPECT_TRUE(documents->contains(name)) << name;
    return (*documents)[name];
  }
  // The message of the failure, or "" when it decodes.
  static std::string error(const std::string& name, bool withTrust = true, bool require = true,
                           std::string* errorId = nullptr) {
    // Without trust, both the trust manager and the URL are null; require demands a signature, so
    // without one an unsigned document fails.
    try {
      BootstrapConfig c(doc(name), withTrust ? trust : nullptr, withTrust ? kUrl : nullptr,
                        require);
    } catch (const HostedException& e) {
      // Every failure here must come from the bootstrap stage.
      EXPECT_EQ(e.stage(), kStageBootstrap);
      if (errorId) *errorId = e.errorId();
      return e.str();
    }
    return "";
  }

  // Tests add entries such as tampered and not-a-map, which stay for later tests of the suite.
  static std::map<std::string, plat::MBuf<unsigned char>>* documents;
  static ssl::SslTrustManager* trust;
};

std::map<std::string, plat::MBuf<unsigned char>>* BootstrapConfigTest::documents;
ssl::SslTrustManager* BootstrapConfigTest::trust;

TEST_F(BootstrapConfigTest, Signatures) {
  // Salt lengths of 0 and of the maximum, and an upper-case algorithm name, are all accepted.
  for (const char* name : {"signed", "salt-max", "salt-0", "capital-algorithm"}) {
    EXPECT_EQ(error(name), "") << name;
  }
  BootstrapConfig c(doc("signed"), trust, kUrl, true);
  EXPECT_TRUE(c.isSigned());
  EXPECT_STREQ(c.parameter("algorithm"), "kiv/rsapss-sha256");

  const std::string prefix = "Hosted Bootstrap error: ";
  struct {
    const char* name;
    std::string message;
  } refused[] = {
      {"other-algorithm", "Signed with unsupported algorithm"},
      {"reencoded", "Invalid signature"},
      {"untrusted", "Untrusted Bootstrap certificate"},
      {"other-host", "Bootstrap certificate not valid for URL"},
      {"no-certificates", "Package has no issuing certificate"},
  };
  // A signature that is present is checked even when it is not required, and each refusal carries
  // the GeneralError id.
  for (const auto& r : refused) {
    std::string id;
    EXPECT_EQ(error(r.name, true, false, &id), prefix + r.message) << r.name;
    EXPECT_EQ(id, "GeneralError") << r.name;
  }
  // A flipped bit anywhere in the signature.
  plat::MBuf<unsigned char> tampered = doc("signed");
  // Flips bit 4 of the seventh byte from the end; the copy is stored under a new name so error()
  // can find it.
  tampered.buf[tampered.size - 7] ^= 0x10;
  (*documents)["tampered"] = tampered;
  EXPECT_EQ(error("tampered"), prefix + "Invalid signature");
  // The signature must bind every text the configuration is read with.
  std::string id;
  // Here the refusal comes from the decoder, with id BED, rather than from the signature check.
  EXPECT_EQ(error("outside-reference", true, true, &id), prefix + "BED decode error");
  EXPECT_EQ(id, "BED");

  // A signature without a trust manager cannot be checked and fails even when not required; when a
  // signature is required, an empty one counts the same as none.
  EXPECT_EQ(error("signed", false, false), prefix + "Bootstrap signature unverifiable");
  EXPECT_EQ(error("unsigned", false, true), prefix + "Unable to find signature for Bootstrap");
  EXPECT_EQ(error("empty-signature", false, true),
            prefix + "Unable to find signature for Bootstrap");
  // When no signature is required, an unsigned document passes with trust, and an empty signature
  // passes without it.
  EXPECT_EQ(error("unsigned", true, false), "");
  EXPECT_EQ(error("empty-signature", false, false), "");
}

TEST_F(BootstrapConfigTest, Fields) {
  BootstrapConfig c(doc("unsigned"), nullptr, nullptr, false);
  EXPECT_FALSE(c.isSigned());
  // Parameter a is given twice, as 1 then 3, and the later value wins; an absent name gives
  // nullptr.
  EXPECT_STREQ(c.parameter("a"), "3");
  EXPECT_STREQ(c.parameter("b"), "2");
  EXPECT_EQ(c.parameter("c"), nullptr);
  EXPECT_EQ(c.configCount(), 1);
  ASSERT_EQ(c.bootstrapUris().size(), 1u);
  EXPECT_EQ(c.bootstrapUris()[0], "https://localhost/bootstrap/1.2/configuration");
  ASSERT_EQ(c.initialDiscoveryUris().size(), 1u);
  // The default maximum age is one day in ticks of 10,000,000 per second.
  EXPECT_EQ(c.maxAge(), 86400LL * 10'000'000);
  EXPECT_EQ(c.maxBackoffSecs(), 300);
  EXPECT_TRUE(c.isValidNow());
  BootstrapConfig copy(c);
  EXPECT_STREQ(copy.parameter("a"), "3");

  // Backoff is clamped: -5 seconds reads as 0, and 10^12 seconds as INT_MAX.
  EXPECT_EQ(BootstrapConfig(doc("backoff-low"), nullptr, nullptr, false).maxBackoffSecs(), 0);
  EXPECT_EQ(BootstrapConfig(doc("backoff-high"), nullptr, nullptr, false).maxBackoffSecs(),
            INT_MAX);
  // An empty discovery address yields no discovery URIs rather than an error.
  EXPECT_TRUE(
      BootstrapConfig(doc("no-discovery"), nullptr, nullptr, false).initialDiscoveryUris().empty());
  // A start 59 minutes ahead still counts as valid now and one 61 minutes ahead does not, so the
  // allowance lies between the two.
  EXPECT_TRUE(BootstrapConfig(doc("valid-59"), nullptr, nullptr, false).isValidNow());
  EXPECT_FALSE(BootstrapConfig(doc("valid-61"), nullptr, nullptr, false).isValidNow());

  const std::string prefix = "Hosted Bootstrap error: ";
  // The config count must be at least 1; a bootstrap address may use http, but a discovery address
  // must be https and free of a query.
  EXPECT_EQ(error("count-0", false, false), prefix + "Invalid \"btp/config-count\", must be >= 1");
  EXPECT_EQ(error("count-1", false, false), "");
  EXPECT_EQ(error("http-bootstrap", false, false), "");
  EXPECT_EQ(error("http-discovery", false, false),
            prefix + "Invalid URI scheme: http://localhost/discovery");
  EXPECT_EQ(error("query", false, false),
            prefix + "Invalid URI query: https://localhost/discovery?x=1");

  plat::MBuf<unsigned char> notBed;
  // Three bytes whose top value is not a map fail with id BED rather than GeneralError.
  notBed.assign(3, reinterpret_cast<const unsigned char*>("\xe1\x01\x00"));
  (*documents)["not-a-map"] = notBed;
  std::string id;
  EXPECT_EQ(error("not-a-map", false, false, &id), prefix + "Unexpected BED type");
  EXPECT_EQ(id, "BED");
}

// The package the stand-in makes for a trusted root, with a bootstrap address and a website.
std::string makePackage(const std::string& extra = {}) {
  // Writes the package with the Python command into a temporary folder and returns its bytes;
  // extra appends further options.
  const CertFiles& files = CertFiles::get();
  plat::test::TempDir dir;
  const std::string out = dir / "CloudConfig.pkg";
  plat::test::runPeerOk("/usr/bin/python3 " + hosted::test::cloudFolder() +
                        "/standin.py make-package --out '" + out + "' --ca '" + files.pem("root") +
                        "' --bootstrap-uri https://localhost/b --discovery-uri '' "
                        "--website-uri https://web.test/ --portal-uri https://portal.test/" +
                        extra);
  return plat::test::readFile(out);
}

plat::MBuf<unsigned char> toBuf(const std::string& s) {
  plat::MBuf<unsigned char> b;
  b.assign(static_cast<int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return b;
}

// The test-features switch looks beside the program.
void needAppIdentity() {
  // Sets an application identity only when none is set, so every test may call it.
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel");
}

TEST(VendorConfig, ReadsTheCloudConfigurationPackage) {
  needAppIdentity();
  const CertFiles& files = CertFiles::get();
  const std::string bytes = makePackage();
  plat::test::TempDir dir;
  const std::string path = dir.write("CloudConfig.pkg", bytes);
  // The checksum the package reports is the one every VendorConfig must expose.
  PackageReader package(toBuf(bytes));
  plat::MBuf<unsigned char> checksum;
  package.checksum(checksum);

  VendorConfig fromBytes(toBuf(bytes));
  VendorConfig fromPath(path.c_str());
  VendorConfig fromPackage(package);
  // Bytes, a file path and an already-read package must give the same configuration.
  for (const VendorConfig* v : {&fromBytes, &fromPath, &fromPackage}) {
    EXPECT_EQ(v->bootstrapConfig().bootstrapUris().at(0), "https://localhost/b");
    EXPECT_TRUE(v->bootstrapConfig().initialDiscoveryUris().empty());
    // Four days: 345,600 seconds in ticks of 10,000,000 per second.
    EXPECT_EQ(v->bootstrapConfig().maxAge(), 345600LL * 10'000'000);
    ASSERT_EQ(v->checksum().size, 20);
    EXPECT_EQ(memcmp(v->checksum().buf, checksum.buf, 20), 0);
    // The package's root is the one trust anchor.
    ssl::CertChain chain = v->trustManager()->verify(*files.cert("leaf-rsa"), {files.cert("int")},
                                                     plat::getSystemTime());
    // Leaf, intermediate and root: the chain ends at the package's root.
    EXPECT_EQ(chain.size(), 3u);
    EXPECT_THROW(v->trustManager()->verify(*files.cert("self-signed"), {}, plat::getSystemTime()),
                 plat::Exception);
  }
  // Reading a package sets the global product and portal addresses from its website and portal
  // options.
  EXPECT_STREQ(plat::params::productUri.getValue(), "https://web.test/");
  EXPECT_STREQ(portalUri.getValue(), "https://portal.test/");
  // Without the test-features key the portal is set where preferences cannot override it.
  portalUri.setFromString("https://elsewhere.test/", 30);
  EXPECT_STREQ(portalUri.getValue(), "https://portal.test/");
}

TEST(VendorConfig, Failures) {
  needAppIdentity();
  const CertFiles& files = CertFiles::get();
  // Returns the error id and the message joined by a space, or an empty string when construction
  // succeeds.
  auto failure = [](const plat::MBuf<unsigned char>& bytes) {
    try {
      VendorConfig v(bytes);
    } catch (const HostedException& e) {
      return std::string(e.errorId()) + " " + e.str();
    }
    return std::string();
  };
  // A 12-byte package lacking a certificates section fails with the ConfigPkg id.
  EXPECT_EQ(failure(toBuf(std::string("\x2e\xbe\xde\xe0\0\0\0\x14\0\0\0\0", 12))),
            "ConfigPkg Hosted Configuration error: vendorCfg.Certificates package does not exist");

  // A broken first certificate is skipped, the second is used; none at all fails.
  const std::string root = plat::test::readFile(files.pem("root"));
  PackageReader good(toBuf(makePackage()));
  // Copies every section of a good package, then adds a certificates section built by Python from
  // the given list, which replaces the original one.
  auto withCertificates = [&](const std::string& pythonList) {
    const std::string section = unhex(standinPython(
        "import package\nprint(package.certificates_section(" + pythonList + ").hex())\n"));
    PackageWriter w;
    for (const auto& [name, data] : good.sections())
      w.addSection(name.c_str(), data);
    w.addSection(VendorConfig::kCertificatesSection, section.data(),
                 static_cast<int>(section.size()));
    rdr::MemOutStream out;
    w.write(out);
    plat::MBuf<unsigned char> b;
    b.assign(out.length(), out.data());
    return b;
  };
  // Triple quotes keep the PEM's newlines inside the Python literal.
  const std::string rootLiteral = "'''" + root + "'''";
  // The unreadable first entry is skipped, and the root that follows is used.
  VendorConfig skipped(withCertificates("['not a certificate', " + rootLiteral + "]"));
  EXPECT_NO_THROW(skipped.trustManager()->verify(*files.cert("leaf-rsa"), {files.cert("int")},
                                                 plat::getSystemTime()));
  EXPECT_EQ(failure(withCertificates("['not a certificate']")),
            "ConfigPkg Hosted Configuration error: Could not load any certificates from "
            "VendorConfig");

  // A signed built-in configuration cannot be verified: the bootstrap error passes through.
  PackageWriter w;
  for (const auto& [name, data] : good.sections())
    w.addSection(name.c_str(), data);
  // A bootstrap document signed with a fixed three-byte signature, placed in the package's
  // bootstrap section.
  const std::string signedDoc = unhex(standinPython(
      "import package\nprint(package.encode_bootstrap_document(package.bootstrap_signed_data("
      "bootstrap_uris=['https://a.test/b']), sign=lambda d: b'sig').hex())\n"));
  w.addSection(VendorConfig::kBootstrapSection, signedDoc.data(),
               static_cast<int>(signedDoc.size()));
  rdr::MemOutStream out;
  w.write(out);
  plat::MBuf<unsigned char> b;
  b.assign(out.length(), out.data());
  // Built from bytes, the bootstrap error keeps its own GeneralError id.
  EXPECT_EQ(failure(b), "GeneralError Hosted Bootstrap error: Bootstrap signature unverifiable");
  // Wrapped when the package was read already.
  try {
    // Built from a PackageReader, the same error is reported with the ConfigPkg id.
    VendorConfig v{PackageReader(b)};
    FAIL();
  } catch (const HostedException& e) {
    EXPECT_STREQ(e.errorId(), "ConfigPkg");
  }
}

}  // namespace

namespace {

// A package with the sections of base, the given ones added or replaced.
plat::MBuf<unsigned char> repackaged(const plat::MBuf<unsigned char>& base,
                                     const std::map<std::string, std::string>& sections) {
  // Sections from the map are added after the base's, replacing any of the same name.
  PackageReader r(base);
  PackageWriter w;
  for (const auto& [name, data] : r.sections())
    w.addSection(name.c_str(), data);
  for (const auto& [name, data] : sections)
    w.addSection(name.c_str(), data.data(), static_cast<int>(data.size()));
  rdr::MemOutStream out;
  w.write(out);
  plat::MBuf<unsigned char> b;
  b.assign(out.length(), out.data());
  return b;
}

// One hour in the same ticks of 10,000,000 per second.
constexpr int64_t kHour = 3600LL * 10'000'000;

}  // namespace

TEST_F(BootstrapConfigTest, CacheKeepsSignedConfigurations) {
  needAppIdentity();
  VendorConfig vendor(toBuf(makePackage()));
  // The signed configuration is verified with the package's own trust manager, which holds the
  // test root.
  plat::SharedPtr<BootstrapConfig> signedConfig(
      new BootstrapConfig(doc("signed"), vendor.trustManager(), kUrl, true));
  plat::SharedPtr<BootstrapConfig> unsignedConfig(
      new BootstrapConfig(doc("unsigned"), nullptr, nullptr, false));
  const int64_t now = plat::getSystemTime();

  // Without a store the entry lives in memory only.
  BootstrapCache memory(nullptr, &vendor);
  // Without a store, an unsigned configuration leaves the cache invalid; a signed one makes it
  // valid, and a refresh time already past makes it stale.
  memory.update(unsignedConfig, doc("unsigned"), kUrl, now + kHour, now + kHour);
  EXPECT_FALSE(memory.isValid());
  memory.update(signedConfig, doc("signed"), kUrl, now + kHour, now - 1);
  EXPECT_TRUE(memory.isValid());
  EXPECT_FALSE(memory.isFresh());
  EXPECT_EQ(memory.sourceUrl(), kUrl);

  plat::test::TempDir dir;
  os::PersistentStoreFile store(dir.c_str());
  // A temporary cache writes the entry to the store; a new cache over the same store reads it back
  // with its times and URL.
  BootstrapCache(&store, &vendor)
      .update(signedConfig, doc("signed"), kUrl, now + kHour, now + kHour / 2);
  BootstrapCache reader(&store, &vendor);
  EXPECT_TRUE(reader.isValid());
  EXPECT_TRUE(reader.isFresh());
  EXPECT_EQ(reader.expiry(), now + kHour);
  EXPECT_EQ(reader.refreshBefore(), now + kHour / 2);
  EXPECT_EQ(reader.sourceUrl(), kUrl);
  ASSERT_TRUE(reader.config());
  EXPECT_TRUE(reader.config()->isSigned());

  plat::SecretBytes stored;
  // The stored entry is itself a package of sections, which the cases below alter one at a time.
  ASSERT_TRUE(store.load(BootstrapCache::kStoreKey, stored));
  // Entries that do not hold are dropped from the store when read.
  auto rejected = [&](const plat::MBuf<unsigned char>& entry, const VendorConfig& v) {
    // Saves an entry, opens a cache over it, and expects nothing loaded and the entry removed from
    // the store.
    store.save(BootstrapCache::kStoreKey, entry.buf, entry.size);
    BootstrapCache cache(&store, &v);
    plat::SecretBytes left;
    return !cache.isValid() && !cache.config() && cache.sourceUrl().isNull() &&
           !store.load(BootstrapCache::kStoreKey, left);
  };
  // An entry saved under one configuration package is refused under another, here one with a
  // config count of 2.
  VendorConfig otherPackage(toBuf(makePackage(" --config-count 2")));
  EXPECT_TRUE(rejected(stored, otherPackage));
  // An ExpiryTime section of 15 bytes is refused; the well-formed one holds two 8-byte values.
  EXPECT_TRUE(rejected(repackaged(stored, {{"ExpiryTime", std::string(15, '\0')}}), vendor));
  // The configuration may be kept one day; an expiry two days ahead is refused.
  std::string farExpiry;
  // Two big-endian 64-bit times: an expiry 48 hours ahead, then a refresh time of now.
  for (int64_t v : {now + 48 * kHour, now}) {
    for (int s = 56; s >= 0; s -= 8)
      farExpiry += static_cast<char>(static_cast<uint64_t>(v) >> s);
  }
  EXPECT_TRUE(rejected(repackaged(stored, {{"ExpiryTime", farExpiry}}), vendor));
  const std::string unsignedDoc(reinterpret_cast<const char*>(doc("unsigned").buf),
                                doc("unsigned").size);
  // Swapping in an unsigned document is refused even though the rest of the entry is intact.
  EXPECT_TRUE(rejected(repackaged(stored, {{"BootstrapCache", unsignedDoc}}), vendor));
  // The untouched entry still loads and stays in the store.
  EXPECT_FALSE(rejected(stored, vendor));

  // A configuration that may be kept for any time: its end is held to the clock's range.
  plat::SharedPtr<BootstrapConfig> forever(
      new BootstrapConfig(doc("signed-forever"), vendor.trustManager(), kUrl, true));
  // A maximum age of 2^62 seconds is far beyond int64 once multiplied by 10,000,000 ticks per
  // second, so the end is clamped to INT64_MAX rather than wrapping.
  EXPECT_EQ(forever->keptUntil(now), INT64_MAX);
  BootstrapCache(&store, &vendor)
      .update(forever, doc("signed-forever"), kUrl, forever->keptUntil(now), now + kHour);
  // A cache holding that clamped expiry still reads back as valid.
  EXPECT_TRUE(BootstrapCache(&store, &vendor).isValid());
}

TEST(HostedClientConfig, IdentityCertificatesAndSharing) {
  needAppIdentity();
  const plat::MBuf<unsigned char> package = toBuf(makePackage());
  HostedClientConfig a(nullptr, package, nullptr, nullptr, nullptr, nullptr);
  HostedClientConfig b(nullptr, package, nullptr, nullptr, nullptr, nullptr);
  // Without a given id, each instance makes its own random UUID; parsing and printing it again
  // gives the same 36 characters.
  EXPECT_EQ(strlen(a.businessId()), 36u);
  EXPECT_STRNE(a.businessId(), b.businessId());
  EXPECT_EQ(std::string(a.businessId()), plat::Uuid::parse(a.businessId()).toString().c_str());
  // The host, password, token and business id given here are returned as they are.
  HostedClientConfig named("host1", package, nullptr, "pw", "tok", "business");
  EXPECT_STREQ(named.businessId(), "business");
  EXPECT_STREQ(named.principalPassword(), "pw");
  EXPECT_STREQ(named.getPrincipalToken(), "tok");
  EXPECT_FALSE(a.hasClientCertificate());

  // The client certificate comes only with its key.
  const std::string cert = plat::test::readFile(CertFiles::get().pem("client"));
  const std::string key = plat::test::readFile(CertFiles::get().key("client"));
  // A certificate without its key is dropped, leaving both empty.
  HostedClientConfig certOnly(nullptr, repackaged(package, {{"client.certificate", cert}}), nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(certOnly.clientCertificate().size, 0);
  EXPECT_EQ(certOnly.clientKey().size, 0);
  HostedClientConfig both(nullptr,
                          repackaged(package, {{"client.certificate", cert}, {"client.key", key}}),
                          nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(both.hasClientCertificate());
  // With both present, the key is held as secure bytes equal to the file.
  EXPECT_TRUE(both.clientKey().secure);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(both.clientKey().buf), both.clientKey().size),
            key);

  // Copies share the vendor configuration and the cache, which outlive the original.
  auto* original = new HostedClientConfig(nullptr, package, nullptr, nullptr, nullptr, nullptr);
  // The original lives on the heap so it can be deleted while the copy is still in use.
  HostedClientConfig copy(*original);
  EXPECT_EQ(&copy.vendorConfig(), &original->vendorConfig());
  EXPECT_EQ(&copy.bootstrapCache(), &original->bootstrapCache());
  EXPECT_STREQ(copy.businessId(), original->businessId());
  delete original;
  // The shared vendor configuration and cache remain readable after the original is gone.
  EXPECT_EQ(copy.vendorConfig().checksum().size, 20);
  EXPECT_FALSE(copy.bootstrapCache().isValid());

  try {
    // Bytes that are not a package fail at construction with the ConfigPkg id and a message
    // starting with the configuration error prefix.
    HostedClientConfig broken(nullptr, toBuf("not a package at all"), nullptr, nullptr, nullptr,
                              nullptr);
    FAIL();
  } catch (const HostedException& e) {
    EXPECT_STREQ(e.errorId(), "ConfigPkg");
    EXPECT_EQ(std::string(e.str()).rfind("Hosted Configuration error: ", 0), 0u) << e.str();
  }
}
