/*
 * Tests TLS client connections from start to finish against a Python TLS server run as a child
 * process, both through the native HTTP client and with SslConnector used directly. The fixture
 * owns an FdManager loop and installs a thread IP resolver for its lifetime; runUntil pumps that
 * loop until a predicate holds or the wait cap expires. get() points SSL_CERT_FILE at a bundle
 * holding only the test root, runs one GET through an SslConnFactory over the system certificate
 * lookup, and restores the variable afterwards. Outcomes arrive through callback structs that
 * record the body or the error text and then set a flag the loop waits on.
 */
#include <ssl/SslConnector.h>
#include <ssl/SslHttp.h>
#include <ssl/SslIo.h>
#include <ssl/SslTrustManager.h>
#include <ssl/SslVerifier.h>
#include <ssl/tests/CertFiles.h>
#include <ssl/tests/TlsPeer.h>

#include <http/HttpRequest.h>
#include <http/native/NativeHttpClient.h>
#include <io/FdManager.h>
#include <io/IpResolver.h>
#include <io/TcpConnector.h>
#include <io/TcpIo.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <plat/tests/SourceRoot.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace ssl {
namespace {

using test::CertFiles;
using test::TlsPeer;

// The HTTP client over real TCP connections.
class TcpHttpClient : public http::NativeHttpClient {
 public:
  using http::NativeHttpClient::NativeHttpClient;

 protected:
  // Every connection the client opens starts as a real TCP socket to the requested host and port.
  std::unique_ptr<io::IoConnector> makeTcpConnector(const char* host, int port) override {
    return std::make_unique<io::TcpConnector>(host, port);
  }
};

// done is set by both callbacks, so runUntil stops on success and on failure alike.
struct Result : http::HttpCallback {
  bool done = false;
  std::string body, error;
  void requestComplete(http::HttpRequest* request) override {
    plat::SharedArray<> b = request->getResponseBody();
    // Copies by explicit length, so the body may hold zero bytes.
    body.assign(reinterpret_cast<const char*>(b.get()), b.length());
    done = true;
  }
  void requestFailed(http::HttpRequest*, plat::Exception* e) override {
    error = e->str();
    done = true;
  }
};

class SslConnectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::AppInfo::set("Nimbrel", "Kandrel"); }
  // Name look-ups answer on this test's loop.
  SslConnectorTest() { io::setThreadIpResolver(&resolver); }
  // Cleared here so that no later code on this thread reaches the resolver of a destroyed fixture.
  ~SslConnectorTest() override { io::setThreadIpResolver(nullptr); }

  bool runUntil(const std::function<bool()>& done, int timeoutMs = plat::test::kWaitCapMs) {
    return io::test::runUntil(manager, done, timeoutMs);
  }

  // The served chain is the named leaf plus the intermediate, with the leaf's key; mode comes
  // last, and in the http modes the rest of the mode becomes the response body, e.g. "http by
  // address" answers "by address".
  std::string server(const std::string& cert, const std::string& mode) {
    return "/usr/bin/python3 '" + std::string(NB_SOURCE_ROOT) +
           "/kdcore/libs/ssl/tests/tls_server.py' --cert '" +
           CertFiles::get().bundle(cert + "-chain.pem", {cert, "int"}) + "' --key '" +
           CertFiles::get().key(cert) + "' " + mode;
  }

  // GET url through a client over the system store stand-in that trusts the test root.
  Result get(const std::string& url) {
    // The old value is copied first because setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("SSL_CERT_FILE");
    const std::string previous = saved ? saved : "";
    setenv("SSL_CERT_FILE", CertFiles::get().bundle("system.pem", {"root"}).c_str(), 1);
    TcpHttpClient client(std::make_unique<SslConnFactory>(makeSystemCertLookup()));
    auto request = client.createRequest("GET", url.c_str());
    Result result;
    request->start(&result);
    // SSL_CERT_FILE stays set until the request has finished, since the lookup is used while the
    // request runs.
    EXPECT_TRUE(runUntil([&] { return result.done; }));
    if (saved) {
      setenv("SSL_CERT_FILE", previous.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    return result;
  }

  io::FdManager manager;
  io::IpResolverViaThread resolver;
};

TEST_F(SslConnectorTest, HttpsGetThroughTheHttpClient) {
  TlsPeer peer(server("leaf", "http hello over tls"));
  Result result = get("https://localhost:" + std::to_string(peer.port) + "/path?q=1");
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.body, "hello over tls");
  // The server reports the request line it received, so path and query must pass through
  // unchanged.
  EXPECT_EQ(peer.nextLine(), "GET /path?q=1 HTTP/1.1");
}

TEST_F(SslConnectorTest, HttpsByAddress) {
  TlsPeer peer(server("leaf", "http by address"));
  EXPECT_EQ(get("https://127.0.0.1:" + std::to_string(peer.port) + "/").body, "by address");
}

TEST_F(SslConnectorTest, RefusedServerFailsTheRequest) {
  TlsPeer peer(server("other-host", "http never"));
  Result result = get("https://localhost:" + std::to_string(peer.port) + "/");
  // The certificate does not name localhost, and the connector's failure wraps the X.509 error in
  // the request error text.
  EXPECT_EQ(result.error, "Error connecting: X.509 Error: Invalid certificate");
}

// Connectors report once: a connection refused at the TCP level and a handshake failure, each
// with its own error; a connector over a connection that is already up.
TEST_F(SslConnectorTest, ConnectorResults) {
  auto lookup = std::make_unique<SslCertLookupCustom>();
  lookup->add(CertFiles::get().cert("root"));
  auto trust = makeTrustManager(std::move(lookup));

  // reports counts both callbacks, so the tests can check that a connector reports exactly once.
  struct Outcome : io::IoConnected {
    io::Io* io = nullptr;
    std::string error;
    int reports = 0;
    void connected(io::IoConnector*, io::Io* c) override {
      io = c;
      ++reports;
    }
    void connectFailed(io::IoConnector*, plat::Exception& e) override {
      error = e.str();
      ++reports;
    }
  };

  {
    Outcome outcome;
    // freePort gives a port with nothing listening, so the TCP connect itself is refused before
    // any TLS starts.
    SslConnector connector(std::make_unique<io::TcpConnector>("127.0.0.1", TlsPeer::freePort()),
                           &SslPublicHttpsVerifier::instance, trust.get(), nullptr, nullptr);
    connector.start(&outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.reports > 0; }));
    EXPECT_EQ(outcome.reports, 1);
    EXPECT_FALSE(outcome.error.empty());
  }
  {
    TlsPeer peer(server("self-signed", "echo"));
    Outcome outcome;
    SslConnector connector(std::make_unique<io::TcpConnector>("localhost", peer.port),
                           &SslPublicHttpsVerifier::instance, trust.get(), "localhost", nullptr);
    connector.start(&outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.reports > 0; }));
    EXPECT_EQ(outcome.error, "X.509 Error: Self-signed certificate not trusted");
  }
  {
    TlsPeer peer(server("leaf", "echo"));
    // The connector is handed a socket that is already connected, so it only runs the handshake.
    auto* tcp = new io::TcpIo(peer.connect(), true, true);
    Outcome outcome;
    SslConnector connector(tcp, &SslPublicHttpsVerifier::instance, trust.get(), nullptr, nullptr);
    connector.start(&outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.reports > 0; }));
    ASSERT_TRUE(outcome.io) << outcome.error;
    EXPECT_TRUE(static_cast<SslIo*>(outcome.io)->isEstablished());
    outcome.io->shutdown(true, false);
    // "echoed 0 notify" means the server echoed no bytes and then received close_notify.
    EXPECT_EQ(peer.nextLine(), "echoed 0 notify");
    // The predicate never holds, so this only runs the loop for 300 ms before the connector and
    // the peer go out of scope.
    runUntil([] { return false; }, 300);  // the connection finishes its shutdown
  }
}

}  // namespace
}  // namespace ssl
