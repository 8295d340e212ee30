/*
 * Tests SslTrustManager chain verification and the certificate lookups it relies on. trusting()
 * builds a manager whose custom lookup holds named test certificates, and verifyCode runs verify
 * at a chosen time, turning the outcome into kOk or the SslException code and optionally keeping
 * the chain. The main table also runs openssl verify at the same time on the same files, and skips
 * the cases marked as judged differently. Other tests cover the chain that is returned, log lines
 * for distrusted keys and lookup errors, subject replacement in the custom lookup, expiry in the
 * caching lookup, and the lookup that reads the bundle named by SSL_CERT_FILE.
 */
#include <ssl/SslException.h>
#include <ssl/SslTrustManager.h>
#include <ssl/tests/CertFiles.h>

#include <plat/LogSrc.h>
#include <plat/ManualClock.h>
#include <plat/tests/LogTestDest.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ssl {
namespace {

using test::CertFiles;

// Success value returned in place of an SslException code, so that a single integer can be
// compared per case.
constexpr int kOk = -1;

std::unique_ptr<SslTrustManager> trusting(const std::vector<std::string>& anchors) {
  auto lookup = std::make_unique<SslCertLookupCustom>();
  for (const std::string& name : anchors)
    lookup->add(CertFiles::get().cert(name));
  return makeTrustManager(std::move(lookup));
}

// The code of the failure, or kOk; chain receives the result.
int verifyCode(SslTrustManager& tm, const std::string& leaf,
               const std::vector<std::string>& presented, int64_t time,
               CertChain* chain = nullptr) {
  CertChain certs;
  for (const std::string& name : presented)
    certs.push_back(CertFiles::get().cert(name));
  try {
    // verify throws SslException on failure; on success it returns the chain from the leaf up to
    // the anchor.
    CertChain result = tm.verify(*CertFiles::get().cert(leaf), certs, time);
    if (chain) *chain = std::move(result);
    return kOk;
  } catch (const SslException& e) {
    return e.code;
  }
}

std::vector<std::string> subjects(const CertChain& chain) {
  std::vector<std::string> out;
  for (const CertPtr& cert : chain)
    out.push_back(cert->subject.c_str());
  return out;
}

// Returns time in plat ticks, the same unit that verify takes and getSystemTime returns.
int64_t at(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  return plat::makeTime(year, month, day, hour, min, sec);
}

// Verification at a given time, with the trusted certificates and the presented chain, beside
// what `openssl verify -attime` (at the strength of our profile) says of the same files.
TEST(SslTrustManager, VerifyMatchesOpenssl) {
  const int64_t now = plat::getSystemTime();
  // The validity edge is inclusive: at exactly 12:00:00 the leaf still verifies here, one second
  // later it is expired, while openssl already calls 12:00:00 expired. With eight chain
  // certificates presented and only the root trusted, linking reaches its limit before the root.
  struct Case {
    const char* leaf;
    std::vector<std::string> presented;
    std::vector<std::string> anchors;
    int64_t time;
    int code;
    bool compare;  // openssl judges it the same way
  } cases[] = {
      {"leaf", {"int"}, {"root"}, now, kOk, true},
      {"leaf", {"root", "self-signed", "int"}, {"root"}, now, kOk, true},  // any order
      {"leaf", {}, {"root"}, now, SslException::kUnknownIssuer, true},
      {"leaf", {"int"}, {}, now, SslException::kUnknownIssuer, true},
      {"leaf", {}, {"int"}, now, kOk, false},  // openssl wants a self-signed anchor
      {"self-signed", {}, {"root"}, now, SslException::kSelfSignedNotTrusted, true},
      {"self-signed", {}, {"self-signed"}, now, kOk, true},
      // Times are judged at the given time, not by the clock.
      {"leaf", {"int"}, {"root"}, at(2035, 1, 1, 11, 59, 59), kOk, true},
      {"leaf", {"int"}, {"root"}, at(2035, 1, 1, 12, 0, 0), kOk, false},  // openssl: expired
      {"leaf", {"int"}, {"root"}, at(2035, 1, 1, 12, 0, 1), SslException::kExpired, true},
      {"leaf", {"int"}, {"root"}, at(2023, 12, 31, 23, 59, 59), SslException::kNotYetValid, true},
      {"expired", {"int"}, {"root"}, now, SslException::kExpired, true},
      {"future", {"int"}, {"root"}, now, SslException::kNotYetValid, true},
      {"future", {"int"}, {"root"}, at(2040, 6, 1), SslException::kExpired, true},  // the issuer
      // Below the profile: SHA-1 signatures and keys under 2048 bits.
      {"sha1", {"int"}, {"root"}, now, SslException::kWeakSignature, true},
      {"rsa1024", {"int"}, {"root"}, now, SslException::kWeakSignature, true},
      // A published key, anywhere in the chain.
      {"distrusted", {"int"}, {"root"}, now, SslException::kRevoked, false},
      // Linking stops after 8 certificates.
      {"chain-leaf",
       {"chain8", "chain7", "chain6", "chain5", "chain4", "chain3", "chain2"},
       {"root", "chain1"},
       now,
       kOk,
       true},
      {"chain-leaf",
       {"chain8", "chain7", "chain6", "chain5", "chain4", "chain3", "chain2", "chain1"},
       {"root"},
       now,
       SslException::kUnknownIssuer,
       false},
  };
  for (const Case& c : cases) {
    std::string trace = std::string(c.leaf) + " with";
    for (const std::string& a : c.anchors)
      trace += " " + a;
    SCOPED_TRACE(trace);
    // A fresh manager per case, so each case sees only its own anchors.
    auto tm = trusting(c.anchors);
    EXPECT_EQ(verifyCode(*tm, c.leaf, c.presented, c.time), c.code);
    if (!c.compare) continue;
    // Ticks are turned into seconds since plat's epoch, then shifted by kSecondsTo1970 to give the
    // Unix time that -attime expects.
    std::string cmd = "openssl verify -auth_level 2 -attime " +
                      std::to_string(c.time / plat::kTicksPerSecond - plat::kSecondsTo1970);
    std::string anchorText;
    for (const std::string& a : c.anchors)
      anchorText += CertFiles::get().pemText(a);
    // The file is rewritten for each case; with no anchors it is empty, so openssl has nothing to
    // trust.
    cmd += " -CAfile '" + CertFiles::get().folder().write("anchors.pem", anchorText) + "'";
    if (!c.presented.empty()) {
      std::string text;
      for (const std::string& p : c.presented)
        text += CertFiles::get().pemText(p);
      cmd += " -untrusted '" + CertFiles::get().folder().write("untrusted.pem", text) + "'";
    }
    cmd += " '" + CertFiles::get().pem(c.leaf) + "'";
    // Only pass versus fail is compared, because openssl's exit status does not carry the specific
    // error code.
    EXPECT_EQ(plat::test::runPeer(cmd).status == 0, c.code == kOk) << cmd;
  }
}

TEST(SslTrustManager, ChainRunsToARootFoundThroughTheLookup) {
  const int64_t now = plat::getSystemTime();
  CertChain chain;
  auto tm = trusting({"root"});
  ASSERT_EQ(verifyCode(*tm, "leaf", {"int"}, now, &chain), kOk);
  // The chain runs leaf first, then intermediate, then root, which here comes from the lookup and
  // was not presented.
  EXPECT_EQ(subjects(chain), (std::vector<std::string>{
                                 CertFiles::get().cert("leaf")->subject.c_str(),
                                 "CN=Test Intermediate", "CN=Test Root,O=Nimbrel\\, Tests,C=DE"}));
  // Trusting the intermediate ends the verification there; the root is appended afterwards.
  tm = trusting({"int", "root"});
  ASSERT_EQ(verifyCode(*tm, "leaf", {}, now, &chain), kOk);
  // The root is not presented here, yet it is still appended, so the chain has three certificates.
  EXPECT_EQ(chain.size(), 3u);
  tm = trusting({"int"});
  ASSERT_EQ(verifyCode(*tm, "leaf", {}, now, &chain), kOk);
  // With only the intermediate trusted, nothing is appended above it.
  EXPECT_EQ(chain.size(), 2u);
}

TEST(SslTrustManager, DistrustedKeyIsLogged) {
  plat::test::CollectDest dest("trust-collect");
  plat::applyLogParameter("MbedTlsTrustManager:trust-collect:0");
  auto tm = trusting({"root"});
  EXPECT_EQ(verifyCode(*tm, "distrusted", {"int"}, plat::getSystemTime()), SslException::kRevoked);
  plat::applyLogParameter("");
  // Exactly one line is logged, naming the subject of the certificate that carries the distrusted
  // key.
  EXPECT_EQ(dest.takeTexts(),
            std::vector<std::string>{"Distrusted key in certificate chain: CN=localhost"});
}

class ThrowingLookup : public SslCertLookup {
 public:
  // Every lookup throws, so even a leaf whose chain is never presented reaches the failure path.
  CertPtr lookup(rdr::Span) override { throw plat::Exception("store broken"); }
};

TEST(SslTrustManager, LookupFailureFailsTheVerification) {
  plat::test::CollectDest dest("trust-collect2");
  plat::applyLogParameter("MbedTlsTrustManager:trust-collect2:30");
  auto tm = makeTrustManager(std::make_unique<ThrowingLookup>());
  try {
    tm->verify(*CertFiles::get().cert("leaf"), {}, plat::getSystemTime());
    ADD_FAILURE();
  } catch (const SslException& e) {
    EXPECT_EQ(e.code, SslException::kInvalidCertificate);
    // The lookup's own exception does not leave verify: it becomes kInvalidCertificate, and its
    // text is logged as shown below.
    EXPECT_EQ(std::string(e.str()).rfind("X.509 Error: Invalid certificate: X509 - ", 0), 0u)
        << e.str();
  }
  plat::applyLogParameter("");
  EXPECT_EQ(dest.takeTexts(), std::vector<std::string>{"ssl error: store broken"});
}

class CountingLookup : public SslCertLookup {
 public:
  // calls points at a counter owned by the test, which stays readable after the cache has taken
  // ownership of the lookup.
  explicit CountingLookup(int* calls) : calls(calls) {}
  CertPtr lookup(rdr::Span name) override {
    ++*calls;
    return inner.lookup(name);
  }
  SslCertLookupCustom inner;
  int* calls;
};

TEST(SslCertLookup, CustomAndCache) {
  SslCertLookupCustom custom;
  CertPtr first = CertFiles::get().cert("int");
  CertPtr second = CertFiles::get().cert("int");
  custom.add(first);
  custom.add(second);  // the same subject replaces
  // Compared by pointer, since both certificates have the same content; the later add wins.
  EXPECT_EQ(custom.lookup(first->subjectName).get(), second.get());
  CertPtr root = CertFiles::get().cert("root");
  EXPECT_FALSE(custom.lookup(root->subjectName));
  // A prefix of a stored name is another name.
  rdr::Span prefix = first->subjectName;
  // Drops the last byte of the encoded name; the shortened name must not match.
  --prefix.length;
  EXPECT_FALSE(custom.lookup(prefix));

  plat::ManualClock clock;
  int calls = 0;
  auto counting = std::make_unique<CountingLookup>(&calls);
  counting->inner.add(first);
  SslCertLookupCache cache(std::move(counting));
  const rdr::Span rootName = root->subjectName;
  EXPECT_TRUE(cache.lookup(first->subjectName));
  EXPECT_TRUE(cache.lookup(first->subjectName));
  EXPECT_FALSE(cache.lookup(rootName));  // misses are remembered too
  EXPECT_FALSE(cache.lookup(rootName));
  // One inner call for the hit and one for the miss; the repeated lookups were answered from the
  // cache.
  EXPECT_EQ(calls, 2);
  // One tick short of 15 minutes the entry is still cached; the next tick expires both entries, so
  // both lookups reach the inner lookup again and calls goes from 2 to 4.
  clock.advance(15 * plat::kTicksPerMinute - 1);
  EXPECT_TRUE(cache.lookup(first->subjectName));
  EXPECT_EQ(calls, 2);
  clock.advance(1);
  EXPECT_TRUE(cache.lookup(first->subjectName));
  EXPECT_FALSE(cache.lookup(rootName));
  EXPECT_EQ(calls, 4);
}

// The system store stand-in reads the bundle that SSL_CERT_FILE names.
TEST(SslCertLookup, SystemBundle) {
  const std::string bundle = CertFiles::get().bundle("system.pem", {"leaf-rsa", "root", "int"});
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string previous = saved ? saved : "";
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  auto tm = makeTrustManager(makeSystemCertLookup());
  EXPECT_EQ(verifyCode(*tm, "leaf", {}, plat::getSystemTime()), kOk);
  // The self-signed certificate is not in the bundle, so it fails with its own code rather than as
  // an unknown issuer.
  EXPECT_EQ(verifyCode(*tm, "self-signed", {}, plat::getSystemTime()),
            SslException::kSelfSignedNotTrusted);

  plat::test::CollectDest dest("bundle-collect");
  plat::applyLogParameter("BundleCertStore:bundle-collect:30");
  setenv("SSL_CERT_FILE", (CertFiles::get().folder() / "missing.pem").c_str(), 1);
  CertPtr root = CertFiles::get().cert("root");
  // A bundle that cannot be read gives no certificate and logs exactly one failure line.
  EXPECT_FALSE(makeSystemCertLookup()->lookup(root->subjectName));
  plat::applyLogParameter("");
  std::vector<std::string> logged = dest.takeTexts();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Certificate lookup failed: ", 0), 0u) << logged[0];
  // Restores SSL_CERT_FILE so that later tests see the environment they started with.
  if (saved) {
    setenv("SSL_CERT_FILE", previous.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
}  // namespace ssl
