/*
 * Tests SslIo, the TLS layer over a TcpIo, against real servers run as child processes: the Python
 * test server, openssl s_server and gnutls-serv. An Owner handler records what the connection
 * reports: ioWritable marks the handshake done, ioReadable drains the plaintext stream, and
 * ioShutdown keeps the error text and drops the pointer. The fixture builds a trust manager over
 * the test root; connect() wraps a connected TcpIo in an SslIo, and handshake() pumps the
 * FdManager loop until the owner sees establishment or shutdown. A replacement for
 * mbedtls_pk_verify_ext counts certificate signature checks by forwarding to the library's
 * definition, and tests that set TlsProfile or TlsLogging unset them again.
 */
#include <ssl/SslException.h>
#include <ssl/SslIo.h>
#include <ssl/SslParameters.h>
#include <ssl/SslTrustManager.h>
#include <ssl/SslVerifier.h>
#include <ssl/tests/CertFiles.h>
#include <ssl/tests/TlsPeer.h>

#include <io/FdManager.h>
#include <io/TcpIo.h>
#include <io/tests/RunLoop.h>
#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/SourceRoot.h>
#include <plat/time.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <mbedtls/pk.h>
#include <mbedtls/ssl_ciphersuites.h>

#include <dlfcn.h>

#include <atomic>

#include <functional>
#include <string>

// Counts the signature checks of certificates: the library's X.509 code makes each through
// mbedtls_pk_verify_ext, which this program interposes.
namespace {
// Atomic because the interposed function may be called from whatever thread runs verification;
// tests zero it right before the handshake they measure.
std::atomic<int> certSignatureChecks{0};
}  // namespace

extern "C" int mbedtls_pk_verify_ext(mbedtls_pk_type_t type, const void* options,
                                     mbedtls_pk_context* ctx, mbedtls_md_type_t md,
                                     const unsigned char* hash, size_t hashLength,
                                     const unsigned char* sig, size_t sigLength) {
  using Verify = decltype(&mbedtls_pk_verify_ext);
  // RTLD_NEXT finds the next definition in lookup order, which is the library's own, and the
  // static local resolves it only once.
  static const auto real = reinterpret_cast<Verify>(dlsym(RTLD_NEXT, "mbedtls_pk_verify_ext"));
  ++certSignatureChecks;
  return real(type, options, ctx, md, hash, hashLength, sig, sigLength);
}

namespace ssl {
namespace {

using test::CertFiles;
using test::TlsPeer;

// The owner of a TLS connection: what it was told, what it read and how the input ended.
struct Owner : io::IoHandler {
  // readInput false leaves incoming plaintext unread in the stream, so a test can inspect how much
  // was buffered.
  bool established = false, shut = false, readInput = true;
  std::string received, ended, error;
  SslIo* io = nullptr;

  void ioReadable(io::Io* c) override {
    if (!readInput) return;
    rdr::InStream* is = c->getInStream();
    try {
      // Each pass takes all the plaintext that is buffered and commits it with setCheckpoint; the
      // loop ends only by exception: BlockException when nothing more is ready, EndOfStream on an
      // orderly end, and any other plat::Exception is kept as its text.
      for (;;) {
        const int n = is->available(1 << 30, true);
        received.append(reinterpret_cast<const char*>(is->getPtr()), n);
        is->skip(n);
        is->setCheckpoint();
      }
    } catch (const rdr::BlockException&) {
    } catch (const rdr::EndOfStream&) {
      ended = "end";
    } catch (const plat::Exception& e) {
      ended = e.str();
    }
  }
  // Being told that the connection is writable counts as a completed handshake.
  void ioWritable(io::Io*) override { established = true; }
  void ioShutdown(io::Io* c) override {
    shut = true;
    error = static_cast<SslIo*>(c)->getError().str();
    // Clearing the pointer keeps the fixture destructor from shutting the connection down a second
    // time.
    io = nullptr;
  }
};

// Bytes cycle through 0 to 250, e.g. index 251 holds 0 again and index 252 holds 1; because the
// period is 251, lost or repeated blocks of a power-of-two size change the content. The pattern
// includes zero bytes, so it is built and compared as a sized string.
std::string pattern(int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; ++i)
    s[i] = static_cast<char>(i % 251);
  return s;
}

class SslIoTest : public ::testing::Test {
 protected:
  SslIoTest() {
    auto lookup = std::make_unique<SslCertLookupCustom>();
    lookup->add(CertFiles::get().cert("root"));
    trust = makeTrustManager(std::move(lookup));
  }
  ~SslIoTest() override {
    // A connection still open at the end of a test is shut down here and the loop runs until
    // ioShutdown has been received.
    if (owner.io) {
      owner.io->shutdown(false, true);
      runUntil([&] { return owner.shut; });
    }
    // Undoes any profile a test set with TlsProfile.setInt(..., 10).
    TlsProfile.unset(10, false);
  }

  // A connection to the peer; host null dials by address.
  void connect(TlsPeer& peer, const char* host, std::unique_ptr<SslCredentials> credentials = {}) {
    auto* tcp = new io::TcpIo(peer.connect(), true, true);
    std::string endpoint;
    // Without a host, neither a host name nor an endpoint string is set, so the peer is checked by
    // address.
    if (host) {
      tcp->setHostName(host);
      endpoint = std::string(host) + "::" + std::to_string(peer.port);
    }
    owner.io = new SslIo(tcp, &SslPublicHttpsVerifier::instance, trust.get(),
                         host ? endpoint.c_str() : nullptr, std::move(credentials));
    owner.io->setHandler(&owner, true);
  }

  bool runUntil(const std::function<bool()>& done, int timeoutMs = plat::test::kWaitCapMs) {
    return io::test::runUntil(manager, done, timeoutMs);
  }

  // Connects and waits for the end of the handshake: "" when established, else the error.
  std::string handshake(TlsPeer& peer, const char* host,
                        std::unique_ptr<SslCredentials> credentials = {}) {
    connect(peer, host, std::move(credentials));
    // The loop stops at the first of the two outcomes; a failed handshake shows up as a shutdown.
    EXPECT_TRUE(runUntil([&] { return owner.established || owner.shut; }));
    if (owner.established) return "";
    // "?" still marks a failure when the shutdown carried no error text.
    return owner.error.empty() ? "?" : owner.error;
  }

  void write(const std::string& data) {
    rdr::OutStream* os = owner.io->getOutStream();
    os->writeBytes(data.data(), static_cast<int>(data.size()));
    // Without the flush, the bytes could stay in the plaintext stream and never be encrypted and
    // sent.
    os->flush();
  }

  std::string server(const std::string& cert, const std::string& mode,
                     const std::string& extra = {}) {
    return "/usr/bin/python3 '" + std::string(NB_SOURCE_ROOT) +
           "/kdcore/libs/ssl/tests/tls_server.py' --cert '" +
           CertFiles::get().bundle(cert + "-chain.pem", {cert, "int"}) + "' --key '" +
           CertFiles::get().key(cert) + "' " + extra + " " + mode;
  }

  io::FdManager manager;
  std::unique_ptr<SslTrustManager> trust;
  Owner owner;
};

// The sleep keeps s_server's standard input open so that it stays up; -naccept 1 serves a single
// connection, and -cert_chain adds the intermediate to the leaf.
std::string opensslServer(const std::string& cert, const std::string& options) {
  // s_server ends the connection when its standard input ends.
  return "sleep 600 | openssl s_server -accept 127.0.0.1:0 -naccept 1 -cert '" +
         CertFiles::get().pem(cert) + "' -key '" + CertFiles::get().key(cert) + "' -cert_chain '" +
         CertFiles::get().pem("int") + "' " + options + " 2>/dev/null";
}

// Handshakes against openssl s_server: versions, suites of the two profiles, names and
// addresses, certificates the trust manager or the verifier refuse, client certificates.
TEST_F(SslIoTest, HandshakeMatrix) {
  struct Case {
    const char* name;
    const char* cert;
    std::string options;
    const char* host;  // null: dialled by address
    int profile;
    const char* error;  // "" when the connection is established; else the start of the error
    bool clientCert = false;
  } cases[] = {
      {"ecdsa", "leaf", "", "localhost", 0, ""},
      {"rsa", "leaf-rsa", "", "localhost", 0, ""},
      {"ecdsa high", "leaf", "", "localhost", 1, ""},
      {"rsa high", "leaf-rsa", "", "localhost", 1, ""},
      {"by address", "leaf", "", nullptr, 0, ""},
      {"aes128 only, high", "leaf", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", "localhost", 1,
       "ssl_handshake: SSL - "},
      {"tls 1.3 only", "leaf", "-tls1_3", "localhost", 0, "ssl_handshake: SSL - "},
      {"tls 1.1 only", "leaf-rsa", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", "localhost", 0,
       "ssl_handshake: SSL - "},
      {"other host by name", "other-host", "", "localhost", 0, "X.509 Error: Invalid certificate"},
      {"other host by address", "other-host", "", nullptr, 0,
       "SSL Error: SSL certificate does not match intended host"},
      {"name in other case", "upper-host", "", "localhost", 0,
       "SSL Error: SSL certificate does not match intended host"},
      {"expired", "expired", "", "localhost", 0, "X.509 Error: Certificate expired"},
      {"sha1", "sha1", "-cipher DEFAULT:@SECLEVEL=0", "localhost", 0,
       "X.509 Error: Signature does not meet minimum strength requirements"},
      {"not for servers", "no-eku", "", "localhost", 0,
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage"},
      {"client certificate wanted", "leaf",
       "-Verify 1 -CAfile '" + CertFiles::get().pem("root") + "'", "localhost", 0, "ssl_"},
      {"client certificate given", "leaf",
       "-Verify 1 -CAfile '" + CertFiles::get().pem("root") + "'", "localhost", 0, "", true},
  };
  // Each case starts a fresh server and resets the owner; the profile number selects the suite
  // set, 1 being the AES-256 one that ProfileSuites checks.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsProfile.setInt(c.profile, 10);
    TlsPeer peer(opensslServer(c.cert, c.options));
    owner = Owner();
    std::unique_ptr<SslCredentials> credentials;
    if (c.clientCert) {
      credentials = std::make_unique<SslCredentials>();
      credentials->certificate = CertFiles::get().cert("client");
      credentials->key = loadPrivateKeyPem(CertFiles::get().keyText("client").c_str());
    }
    const std::string result = handshake(peer, c.host, std::move(credentials));

    if (*c.error) {
      // rfind with position 0 is a starts-with test, so "ssl_" accepts any handshake error, for
      // example when the server wants a client certificate and none is given.
      EXPECT_EQ(result.rfind(c.error, 0), 0u) << result;
      EXPECT_FALSE(owner.established);
      continue;
    }
    ASSERT_EQ(result, "");
    // Successful cases are shut down with a flush and waited for, so the next case starts with no
    // connection left open.
    EXPECT_TRUE(owner.io->hasProperty("secureTransport"));
    owner.io->shutdown(true, true);
    EXPECT_TRUE(runUntil([&] { return owner.shut; }));
  }
}

TEST_F(SslIoTest, GnutlsEcho) {
  const int port = TlsPeer::freePort();
  // gnutls-serv is given a port chosen in advance, and the same port is passed to TlsPeer so that
  // it knows where to connect.
  TlsPeer peer("gnutls-serv --echo --port " + std::to_string(port) + " --x509certfile '" +
                   CertFiles::get().bundle("gnutls-chain.pem", {"leaf-rsa", "int"}) +
                   "' --x509keyfile '" + CertFiles::get().key("leaf-rsa") + "' >/dev/null 2>&1",
               port);
  ASSERT_EQ(handshake(peer, "localhost"), "");
  write("ping\n");
  EXPECT_TRUE(runUntil([&] { return owner.received == "ping\n"; })) << owner.received;
}

// One write far beyond the plaintext stream's size goes out whole; shutdown with flush sends
// what is buffered, then close_notify.
TEST_F(SslIoTest, EchoAndOrderlyClose) {
  TlsPeer peer(server("leaf", "echo"));
  ASSERT_EQ(handshake(peer, "localhost"), "");
  // 40000 bytes plus the 100 written below give the 40100 bytes the server reports having echoed.
  const std::string data = pattern(40000);
  write(data);
  ASSERT_TRUE(runUntil([&] { return owner.received.size() >= data.size(); }));
  EXPECT_EQ(owner.received, data);
  write(std::string(100, 'x'));
  // The 100 bytes are still buffered at this point; shutting down with a flush sends them before
  // close_notify.
  owner.io->shutdown(true, true);
  EXPECT_TRUE(runUntil([&] { return owner.shut; }));
  EXPECT_EQ(peer.nextLine(), "echoed 40100 notify");
}

TEST_F(SslIoTest, HowTheInputEnds) {
  struct Case {
    const char* mode;
    const char* ended;
  } cases[] = {
      {"notify 1000", "end"},
      {"truncate 1000", "SSL Error: Underlying stream truncated"},
      {"trailing 1000", "Assertion '!closed' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    owner = Owner();
    TlsPeer peer(server("leaf", c.mode));
    ASSERT_EQ(handshake(peer, "localhost"), "");
    // Bytes after close_notify may come after the reader met the end: it then meets the
    // error on its next read.
    runUntil([&] { return owner.ended.rfind(c.ended, 0) == 0; }, 5000);
    EXPECT_EQ(owner.received, pattern(1000));
    EXPECT_EQ(owner.ended.rfind(c.ended, 0), 0u) << owner.ended;
    // Each case has to close its connection before owner is reset for the next case.
    owner.io->shutdown(false, true);
    EXPECT_TRUE(runUntil([&] { return owner.shut; }));
  }
}

// A burst while the owner does not read: only what the plaintext stream holds is decrypted,
// the rest as the owner makes room.
TEST_F(SslIoTest, BurstToAnOwnerThatDoesNotRead) {
  TlsPeer peer(server("leaf", "send 50000"));
  owner.readInput = false;
  ASSERT_EQ(handshake(peer, "localhost"), "");
  // The predicate never holds, so the loop runs 500 ms while the burst arrives and the owner reads
  // nothing.
  runUntil([] { return false; }, 500);
  rdr::InStream* is = owner.io->getInStream();
  is->check(false, 1);
  int buffered = 0;
  // Counts what is decrypted so far by skipping through the stream; rewind then returns to the
  // last checkpoint, so every byte is still there for the comparison below.
  while (is->check(false, 1)) {
    buffered += is->nUnread();
    is->skip(is->nUnread());
  }
  is->rewind();
  EXPECT_GT(buffered, 0);
  // Decryption stops near the plaintext stream's size, with 2048 bytes of slack, even though 50000
  // bytes were sent.
  EXPECT_LE(buffered, SslIo::kStreamSize + 2048);
  owner.readInput = true;
  // Called by hand to drain what is already buffered; this frees room, and the rest of the burst
  // is decrypted and delivered through later events.
  owner.ioReadable(owner.io);
  ASSERT_TRUE(runUntil([&] { return owner.received.size() >= 50000; }));
  EXPECT_EQ(owner.received, pattern(50000));
}

TEST_F(SslIoTest, LibraryDebugOutput) {
  plat::test::CollectDest dest("engine-collect");
  plat::applyLogParameter("SslEngine:engine-collect:100");
  // At level 4, the library's own debug lines reach the SslEngine log with a "DEBUG<" prefix;
  // turning it off before taking the texts stops further lines from arriving.
  TlsLogging.setInt(4, 10);
  TlsPeer peer(opensslServer("leaf", ""));
  EXPECT_EQ(handshake(peer, "localhost"), "");
  TlsLogging.setInt(0, 10);
  plat::applyLogParameter("");
  int debugLines = 0;
  bool established = false;
  for (const std::string& line : dest.takeTexts()) {
    debugLines += line.rfind("DEBUG<", 0) == 0;
    // With the default profile and an ECDSA leaf, s_server negotiates TLS 1.2 with the ECDHE-ECDSA
    // AES-128-GCM suite.
    established = established || line ==
                                     "Established TLS 1.2 connection using "
                                     "TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256";
  }
  EXPECT_GT(debugLines, 20);
  EXPECT_TRUE(established);
  TlsLogging.unset(10, false);
}

// The server offers every group and takes the client's first choice: X25519. Each signature of
// the server's chain (leaf by intermediate, intermediate by root) is checked once.
TEST_F(SslIoTest, FastGroupAndOneCheckPerSignature) {
  plat::test::CollectDest dest("engine-collect");
  plat::applyLogParameter("SslEngine:engine-collect:100");
  TlsLogging.setInt(2, 10);
  TlsPeer peer(opensslServer("leaf", "-groups P-521:P-384:P-256:X25519"));
  // Reset after the server starts, so only this handshake's checks are counted; the root is an
  // anchor, so it is not checked.
  certSignatureChecks = 0;
  EXPECT_EQ(handshake(peer, "localhost"), "");
  EXPECT_EQ(certSignatureChecks, 2);
  TlsLogging.unset(10, false);
  plat::applyLogParameter("");
  bool x25519 = false;
  for (const std::string& line : dest.takeTexts())
    x25519 = x25519 || line.find("ECDH curve: x25519") != std::string::npos;
  EXPECT_TRUE(x25519);
}

// The High suites are AES-256 ones; a 3DES suite is never offered, although this mbed TLS
// still implements them.
TEST(SslEngine, ProfileSuites) {
  // The default profile has 32 suites.
  EXPECT_EQ(tlsProfileSuites(0).size(), 32u);
  for (int id : tlsProfileSuites(1)) {
    const mbedtls_ssl_ciphersuite_t* suite = mbedtls_ssl_ciphersuite_from_id(id);
    ASSERT_NE(suite, nullptr);
    EXPECT_NE(std::string(suite->name).find("AES-256"), std::string::npos) << suite->name;
  }
}

TEST_F(SslIoTest, NoTripleDes) {
  const int port = TlsPeer::freePort();
  TlsPeer peer("gnutls-serv --port " + std::to_string(port) +
                   " --priority NONE:+VERS-TLS1.2:+3DES-CBC:+RSA:+SHA1:+COMP-NULL:+SIGN-ALL "
                   "--x509certfile '" +
                   CertFiles::get().bundle("gnutls-chain.pem", {"leaf-rsa", "int"}) +
                   "' --x509keyfile '" + CertFiles::get().key("leaf-rsa") + "' >/dev/null 2>&1",
               port);
  // The server allows only 3DES suites, so no suite is shared and the handshake fails.
  EXPECT_EQ(handshake(peer, "localhost").rfind("ssl_handshake: SSL - ", 0), 0u);
}

}  // namespace
}  // namespace ssl
