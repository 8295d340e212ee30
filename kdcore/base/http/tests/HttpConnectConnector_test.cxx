/*
 * Tests the HTTP CONNECT connector end to end over loopback. Each test starts a proxy: either a
 * real tinyproxy child process or a Scripted server that plays back fixed replies for each
 * connection. It then calls run, which drives runTunnel through the fixture's FdManager and
 * returns an Outcome. The Outcome holds either an open tunnel or an error code name with a
 * message. Tests compare these codes and message fragments for each kind of proxy answer, and for
 * open tunnels check the peer name and that bytes pass through.
 */
#include <http/HttpConnectConnector.h>

#include <io/FdManager.h>
#include <io/tests/Loopback.h>
#include <os/AppInfo.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {
namespace {

using io::test::Outcome;
using io::test::Scripted;
using TestConnect = io::test::ViaLoopback<HttpConnectConnector>;

class HttpConnectTest : public ::testing::Test {
 protected:
  // Runs once before any test of the suite, so application info is set for every connection that
  // run makes.
  static void SetUpTestSuite() { os::AppInfo::set("Nimbrel", "Kandrel"); }

  // User and password default to null, which runs the tunnel without credentials; they go to
  // runTunnel with the target host and port and the proxy's listening port.
  Outcome run(const char* host, int port, int proxyPort, const char* user = nullptr,
              const char* password = nullptr) {
    return io::test::runTunnel<TestConnect>(manager, host, port, proxyPort, user, password);
  }

  // Shared by every run call in a test; BytesAfterTheHeadBelongToTheTunnel also drives it directly
  // through runUntil.
  io::FdManager manager;
};

using plat::test::hex;

// tinyproxy asks for Basic credentials (407), which go out on the same connection, and refuses
// ports it does not allow (403: after credentials were sent, a refusal of them).
TEST_F(HttpConnectTest, ThroughTinyproxy) {
  // The destination only echoes, so a tunnel that reaches it returns exactly what was sent.
  Scripted destination("[\"echo\"]");
  plat::test::TempDir dir;
  auto start = [&](const char* name, const std::string& extra) {
    const int port = io::test::freePort();
    const std::string config =
        dir.write(name, "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                            "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nConnectPort " +
                            std::to_string(destination.port) + "\nLogLevel Critical\n" + extra);
    auto proxy = std::make_unique<plat::test::Child>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config});
    EXPECT_TRUE(io::test::waitListening(port));
    return std::make_pair(std::move(proxy), port);
  };
  {
    // The inner scope releases this first proxy before the authenticating one is started.
    auto [proxy, port] = start("open.conf", "");
    // destination.port + 1 is not the ConnectPort in the config, so the proxy refuses it.
    Outcome denied = run("127.0.0.1", destination.port + 1, port);
    EXPECT_EQ(denied.code, "ConnectDenied") << denied.message;
  }
  auto [proxy, port] = start("auth.conf", "BasicAuth alice s3cret\n");
  // No credentials against a BasicAuth proxy gives a 407 that the connector cannot answer.
  Outcome required = run("127.0.0.1", destination.port, port);
  EXPECT_EQ(required.code, "AuthenticationRequired") << required.message;
  Outcome deniedAfterAuth = run("127.0.0.1", destination.port + 1, port, "alice", "s3cret");
  EXPECT_EQ(deniedAfterAuth.code, "AuthenticationFailed") << deniedAfterAuth.message;
  // tinyproxy answers wrong credentials with 401, which no proxy should send.
  Outcome wrong = run("127.0.0.1", destination.port, port, "alice", "wrong");
  EXPECT_EQ(wrong.code, "BadProtocol") << wrong.message;
  Outcome right = run("127.0.0.1", destination.port, port, "alice", "s3cret");
  ASSERT_TRUE(right.tunnel) << right.message;
  // The peer name joins host and port with two colons, the same shape the IPv6 test expects.
  EXPECT_EQ(right.peerName, "127.0.0.1::" + std::to_string(destination.port));
  EXPECT_EQ(io::test::echo(right.tunnel.get(), "over CONNECT"), "over CONNECT");
}

// The replies that tinyproxy does not give: each case is the list of responses per connection.
TEST_F(HttpConnectTest, ScriptedProxy) {
  // Replies are written with hex so raw CRLFs and quotes can sit inside the bracketed script
  // strings.
  const std::string ok = hex("HTTP/1.1 200 Connection established\r\n\r\n");
  const std::string basic407 =
      hex("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"p\"\r\nContent-Length: 5\r\n\r\nnope!");
  // Each case runs against a new Scripted proxy. code names the expected error, and inMessage is a
  // fragment that must appear in the message, checked only when code is set. A script with two
  // inner lists, as in the 407 that closes its connection, expects the connector to open a second
  // connection for the retry.
  struct Case {
    const char* name;
    std::string script;
    const char* user;
    const char* code;  // null: the tunnel opens
    const char* inMessage;
  } cases[] = {
      {"407 without Proxy-Authenticate",
       "[[\"" + hex("HTTP/1.1 407 No\r\nContent-Length: 0\r\n\r\n") + "\"]]", "u", "BadProtocol",
       nullptr},
      {"Digest only",
       "[[\"" +
           hex("HTTP/1.1 407 No\r\nProxy-Authenticate: Digest realm=\"x\"\r\n"
               "Content-Length: 0\r\n\r\n") +
           "\"]]",
       "u", "AuthenticationUnsupported", "[Proxy-Authenticate:Digest realm=\"x\"]"},
      {"407 then 200 on the same connection", "[[\"" + basic407 + "\", \"" + ok + "\"]]", "u",
       nullptr, nullptr},
      {"407 twice", "[[\"" + basic407 + "\", \"" + basic407 + "\"]]", "u", "AuthenticationFailed",
       nullptr},
      {"407 closing the connection",
       "[[\"" +
           hex("HTTP/1.1 407 No\r\nProxy-Authenticate: Basic\r\nConnection: close\r\n"
               "Content-Length: 0\r\n\r\n") +
           "\"], [\"" + ok + "\"]]",
       "u", nullptr, nullptr},
      {"403", "[[\"" + hex("HTTP/1.1 403 Forbidden\r\n\r\n") + "\"]]", nullptr, "ConnectDenied",
       "HTTP status 403"},
      {"502", "[[\"" + hex("HTTP/1.1 502 Bad Gateway\r\n\r\n") + "\"]]", nullptr, "ConnectFailed",
       nullptr},
      {"500", "[[\"" + hex("HTTP/1.1 500 Oops\r\n\r\n") + "\"]]", nullptr, "BadProtocol", nullptr},
      {"broken head", "[[\"" + hex("HTTP/1.1 200 OK\r\nbroken\r\n\r\n") + "\"]]", nullptr,
       "BadProtocol", "No colon in header"},
      {"bad length on 407",
       "[[\"" +
           hex("HTTP/1.1 407 No\r\nProxy-Authenticate: Basic\r\nContent-Length: 1000001\r\n\r\n") +
           "\"]]",
       "u", "ConnectionError", "Bad Content-Length header (1000001)"},
      {"closed without an answer", "[\"close\"]", nullptr, "ConnectionError",
       "The proxy closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted proxy(c.script);
    // With a user the password is always "p"; without one no credentials are sent, so cases whose
    // proxy answers 407 pass a user.
    Outcome outcome = run("example.com", 443, proxy.port, c.user, c.user ? "p" : nullptr);
    if (c.code) {
      EXPECT_EQ(outcome.code, c.code) << outcome.message;
      if (c.inMessage) {
        EXPECT_NE(outcome.message.find(c.inMessage), std::string::npos) << outcome.message;
      }
    } else {
      EXPECT_TRUE(outcome.tunnel) << outcome.message;
    }
  }
}

// A 2xx answer has no body: bytes after its head, even with a Content-Length, are the
// destination's. The request names an IPv6 destination in brackets.
TEST_F(HttpConnectTest, BytesAfterTheHeadBelongToTheTunnel) {
  // The 200 head declares a Content-Length of 12 and is followed by 12 bytes, which must come out
  // of the tunnel rather than be skipped as a body.
  Scripted proxy("[[\"" + hex("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nfrom the far") +
                 "\"]]");
  Outcome outcome = run("[2001:db8::1]", 8443, proxy.port);
  ASSERT_TRUE(outcome.tunnel) << outcome.message;
  EXPECT_EQ(outcome.peerName, "[2001:db8::1]::8443");
  // Bounds the blocking read, so a connector that swallowed the bytes fails instead of hanging.
  outcome.tunnel->setTimeout(10000);
  std::string got(12, '\0');
  outcome.tunnel->getInStream()->readBytes(got.data(), 12);
  EXPECT_EQ(got, "from the far");
  // Closing the tunnel and running the manager with a predicate that never ends it, until the
  // limit of 50, gives the scripted proxy time to record the request before its log is read.
  outcome.tunnel.reset();
  io::test::runUntil(
      manager, [] { return false; }, 50);
  std::vector<std::string> log = proxy.log();
  ASSERT_FALSE(log.empty());
  // The first log entry holds the request, decoded with unhex after its first two characters.
  const std::string request = plat::test::unhex(log[0].substr(2));
  // rfind from position 0 can only match at the start, so this checks that the request begins with
  // the CONNECT line and Host header, both with the bracketed address.
  EXPECT_EQ(request.rfind("CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n", 0),
            0u)
      << request;
}

}  // namespace
}  // namespace http
