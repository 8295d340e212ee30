/*
 * Checks the certificate-name rules of SslVerifier: wildcard host patterns, a hostname against a
 * certificate's alternative names with the common name as fallback, SslHostnameVerifier on a
 * one-certificate chain, and SslPublicUsageVerifier on whole chains. The certificates come from
 * test::CertFiles by name. Each table case carries its expected outcome. Rejections are checked
 * for their SslException code and exact text.
 */
#include <ssl/SslException.h>
#include <ssl/SslVerifier.h>
#include <ssl/tests/CertFiles.h>

#include <gtest/gtest.h>

#include <string>

namespace ssl {
namespace {

using test::CertFiles;

// The table fixes these rules. A "*" matches only when it is the whole leftmost label, and it
// covers exactly one non-empty label. "*.com" matches nothing. Case is ignored for the host only
// against a wildcard pattern. "localhost" is the only bare single label accepted. Trailing dots,
// empty labels and an empty pattern never match.
TEST(SslVerifier, HostPatterns) {
  struct Case {
    const char* host;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"a.b.example.com", "*.example.com", false},
      {"A.example.com", "*.example.com", true},
      {"a.example.com", "*.Example.com", false},
      {"A.example.com", "a.example.com", false},
      {"x.com", "*.com", false},
      {"fa.example.com", "f*.example.com", false},
      {"a.example.com", "a.*.com", false},
      {"localhost", "localhost", true},
      {"intranet", "intranet", false},
      {"a.example.com.", "a.example.com.", false},
      {"a.example.com", "a.example.com", true},
      {"a.example.com", "", false},
      {".example.com", "*.example.com", false},
      {"a..com", "a..com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchHostPattern(c.host, c.pattern), c.match) << c.host << " vs " << c.pattern;
}

TEST(SslVerifier, HostNames) {
  // One DNS name, one IPv4 address and one IPv6 address written with brackets.
  const std::vector<AltName> names = {{AltName::kDns, "www.example.test", {}},
                                      {AltName::kIp, "10.0.0.1", {}},
                                      {AltName::kIp, "[2001:db8::1]", {}}};
  EXPECT_TRUE(matchHostname("www.example.test", names, nullptr));
  // Once any DNS name is present, the common name in the third argument is not consulted.
  EXPECT_FALSE(matchHostname("cn.example.test", names, "cn.example.test"));  // DNS names rule
  EXPECT_TRUE(matchHostname("10.0.0.1", names, nullptr));
  // An IPv6 host matches the bracketed entry whether or not it is itself bracketed.
  EXPECT_TRUE(matchHostname("2001:db8::1", names, nullptr));
  EXPECT_TRUE(matchHostname("[2001:db8::1]", names, nullptr));
  EXPECT_FALSE(matchHostname("10.0.0.2", names, nullptr));
  // An address matches only an address name.
  EXPECT_FALSE(matchHostname("10.0.0.1", {{AltName::kDns, "10.0.0.1", {}}}, "10.0.0.1"));
  // A certificate whose only name is an email address falls back to the common name.
  EXPECT_TRUE(
      matchHostname("cn.example.test", {{AltName::kEmail, "a@b.test", {}}}, "cn.example.test"));
  // No names and no common name: nothing can match.
  EXPECT_FALSE(matchHostname("cn.example.test", {}, nullptr));
}

// The leaf's names against the peer as dialled, host with port.
TEST(SslVerifier, HostnameVerifier) {
  // Peers are written as dialled. The host part alone is what must match the certificate.
  struct Case {
    const char* cert;
    const char* peer;
    bool ok;
  } cases[] = {
      {"leaf", "localhost::443", true},       {"leaf", "127.0.0.1::443", true},
      {"leaf", "[::1]::443", true},           {"leaf", "x.example.test:8443", true},
      {"leaf", "10.0.0.1::443", false},       {"leaf", "other.test", false},
      {"cn-only", "host.example.test", true}, {"two-cn", "a.example.test", false},
      {"upper-host", "localhost", false},
  };
  for (const Case& c : cases) {
    // Only the named certificate is in the chain: hostname checks look at the leaf alone.
    CertChain chain{CertFiles::get().cert(c.cert)};
    try {
      SslHostnameVerifier::instance.verify(chain, c.peer);
      EXPECT_TRUE(c.ok) << c.cert << " for " << c.peer;
    } catch (const SslException& e) {
      EXPECT_FALSE(c.ok) << c.cert << " for " << c.peer;
      // Every mismatch, whatever its cause, gives the same code and message.
      EXPECT_EQ(e.code, SslException::kHostMismatch);
      EXPECT_STREQ(e.str(), "SSL Error: SSL certificate does not match intended host");
    }
  }
}

// Chains are listed leaf first. The error is the suffix expected after the fixed usage-error
// prefix.
TEST(SslVerifier, PublicUsage) {
  struct Case {
    std::vector<std::string> chain;
    const char* error;  // null: accepted
  } cases[] = {
      {{"leaf", "int", "root"}, nullptr},
      {{"leaf-rsa", "int", "root"}, nullptr},
      {{"cn-only", "int"}, nullptr},  // serverAuth without key usage
      {{"no-eku", "int", "root"}, "missing serverAuth ext usage"},
      {{"client", "int", "root"}, "missing serverAuth ext usage"},
      {{"key-agreement", "int", "root"}, "missing digitalSignature/keyEncipherment usage"},
      {{"under-client-ca", "client-ca", "root"}, "missing intermediate serverAuth ext usage"},
      // The last certificate is not examined.
      {{"under-client-ca", "client-ca"}, nullptr},
      {{"chain-leaf", "chain8", "chain7", "root"}, nullptr},  // intermediates without the extension
  };
  for (const Case& c : cases) {
    CertChain chain;
    for (const std::string& name : c.chain)
      chain.push_back(CertFiles::get().cert(name));
    try {
      // The second argument is null: usage checks need no peer name.
      SslPublicUsageVerifier::instance.verify(chain, nullptr);
      EXPECT_EQ(c.error, nullptr) << c.chain[0];
    } catch (const SslException& e) {
      // ASSERT ends the whole test, so an unexpected rejection skips the cases after it.
      ASSERT_NE(c.error, nullptr) << c.chain[0] << ": " << e.str();
      EXPECT_EQ(e.code, SslException::kBadUsage);
      EXPECT_EQ(std::string(e.str()),
                std::string("X.509 Error: Certificate usage not correct: ") + c.error);
    }
  }
}

}  // namespace
}  // namespace ssl
