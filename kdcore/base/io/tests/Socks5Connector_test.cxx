/*
 * Tests Socks5Connector against real SOCKS5 servers (microsocks and dante, started as child
 * processes) and against a scripted proxy. The scripted proxy answers with given hex bytes and
 * logs what it received, so the exact greeting, authentication and CONNECT bytes can be compared,
 * along with how each reply maps to an error code. Every attempt goes through Socks5Test::run,
 * which drives runTunnel on the fixture's FdManager and returns an Outcome holding the tunnel or
 * the error code and message. A manual clock lets the handshake timeout fire without waiting.
 */
#include <io/Endpoint.h>
#include <io/FdManager.h>
#include <io/ProxyError.h>
#include <io/Socks5Connector.h>
#include <io/tests/Loopback.h>

#include <plat/ManualClock.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace io {
namespace {

using test::LoopbackConnector;
using test::runUntil;

using TestSocks5 = test::ViaLoopback<Socks5Connector>;
using test::Outcome;
using test::Scripted;

class Socks5Test : public ::testing::Test {
 protected:
  // With user and password left null, no credentials are offered.
  Outcome run(const char* host, int port, int proxyPort, const char* user = nullptr,
              const char* password = nullptr) {
    return io::test::runTunnel<TestSocks5>(manager, host, port, proxyPort, user, password);
  }

  FdManager manager;
};

using test::echo;

TEST_F(Socks5Test, ThroughMicrosocks) {
  Scripted destination("[\"echo\", \"echo\"]");
  {
    // A port nobody holds; the proxy is started on it, and waitListening waits until it accepts
    // connections.
    const int port = test::freePort();
    plat::test::Child proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)});
    ASSERT_TRUE(test::waitListening(port));
    Outcome outcome = run("127.0.0.1", destination.port, port);
    ASSERT_TRUE(outcome.tunnel) << outcome.message;
    // The peer name is the destination host, "::", then its port.
    EXPECT_EQ(outcome.peerName, "127.0.0.1::" + std::to_string(destination.port));
    EXPECT_EQ(echo(outcome.tunnel.get(), "through the tunnel"), "through the tunnel");
  }
  {
    const int port = test::freePort();
    plat::test::Child proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port),
                             "-u", "alice", "-P", "s3cret"});
    ASSERT_TRUE(test::waitListening(port));
    // Without credentials the proxy refuses the first greeting (05 FF); the second offers user
    // name and password, which the proxy then selects.
    Outcome required = run("127.0.0.1", destination.port, port);
    EXPECT_EQ(required.code, "AuthenticationRequired");
    EXPECT_NE(
        required.message.find("UserPass authentication selected by proxy but no password supplied"),
        std::string::npos);
    // A wrong password gives a different code than offering none.
    Outcome wrong = run("127.0.0.1", destination.port, port, "alice", "wrong");
    EXPECT_EQ(wrong.code, "AuthenticationFailed");
    Outcome right = run("127.0.0.1", destination.port, port, "alice", "s3cret");
    ASSERT_TRUE(right.tunnel) << right.message;
    EXPECT_EQ(echo(right.tunnel.get(), "authenticated"), "authenticated");
  }
}

// dante refuses a destination its rules block with reply 02, which is ConnectDenied (also on the
// retry that offers user name and password); other destinations pass.
TEST_F(Socks5Test, DanteRulesDenyAConnection) {
  Scripted destination("[\"echo\"]");
  const int port = test::freePort();
  // A second free port with nothing behind it; the rules refuse it before any connect is made.
  const int blocked = test::freePort();
  plat::test::TempDir dir;
  // Dante wants its users before its rules.
  std::string config =
      "logoutput: stderr\n"
      "internal: 127.0.0.1 port = " +
      std::to_string(port) +
      "\n"
      "external: 127.0.0.1\n"
      "clientmethod: none\n"
      "socksmethod: none\n";
  // Only when running as root are the privileged and unprivileged users named.
  if (geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
  config +=
      "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
      "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
      std::to_string(blocked) +
      " }\n"
      "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
  plat::test::Child proxy({"/usr/sbin/danted", "-f", dir.write("danted.conf", config), "-p",
                           dir / "danted.pid", "-N", "1"});
  ASSERT_TRUE(test::waitListening(port));
  Outcome denied = run("127.0.0.1", blocked, port);
  EXPECT_EQ(denied.code, "ConnectDenied") << denied.message;
  Outcome passed = run("127.0.0.1", destination.port, port);
  ASSERT_TRUE(passed.tunnel) << passed.message;
  EXPECT_EQ(echo(passed.tunnel.get(), "past the rules"), "past the rules");
}

// What goes out for each kind of destination, and what each reply code means.
TEST_F(Socks5Test, ScriptedReplies) {
  struct Case {
    const char* name;
    const char* host;
    const char* user;
    // One bracketed list per proxy connection, each holding the hex replies for that connection in
    // order. The denied case has two lists because the connector retries.
    std::string script;
    const char* code;  // null: the tunnel opens
    std::vector<std::string> sent;
  } cases[] = {
      {"IPv4 destination",
       "10.1.2.3",
       nullptr,
       R"([["0500", "05000001000000000000"]])",
       nullptr,
       {"0 050100", "0 050100010a0102030050"}},
      {"IPv6 literal in brackets",
       "[::1]",
       nullptr,
       R"([["0500", "05000001000000000000"]])",
       nullptr,
       {"0 050100", "0 05010004000000000000000000000000000000010050"}},
      {"host name",
       "example.com",
       nullptr,
       R"([["0500", "05000001000000000000"]])",
       nullptr,
       {"0 050100", "0 050100030b6578616d706c652e636f6d0050"}},
      {"credentials offered at once, refused",
       "10.1.2.3",
       "u",
       R"([["05ff"]])",
       "AuthenticationUnsupported",
       {"0 0502020"
        "0"}},
      {"user name and password",
       "10.1.2.3",
       "u",
       R"([["0502", "0100", "05000004)" + std::string(32 + 4, '0') + R"("]])",
       nullptr,
       {"0 05020200",
        "0 01017501"
        "70",
        "0 050100010a0102030050"}},
      {"password refused",
       "10.1.2.3",
       "u",
       R"([["0502", "0101"]])",
       "AuthenticationFailed",
       {"0 05020200", "0 0101750170"}},
      {"connection refused by the host",
       "10.1.2.3",
       nullptr,
       R"([["0500", "0505"]])",
       "ConnectFailed",
       {"0 050100", "0 050100010a0102030050"}},
      {"refused by the rules twice",
       "10.1.2.3",
       nullptr,
       R"([["0500", "0502"], ["0500", "0502"]])",
       "ConnectDenied",
       {"0 050100", "0 050100010a0102030050", "1 05020200", "1 050100010a0102030050"}},
      {"bound address as a name",
       "10.1.2.3",
       nullptr,
       R"([["0500", "0500000300"]])",
       "BadProtocol",
       {"0 050100", "0 050100010a0102030050"}},
      {"not SOCKS 5", "10.1.2.3", nullptr, R"([["0400"]])", "BadProtocol", {"0 050100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    {
      Scripted proxy(c.script);
      // Password "p" is offered only with a user, matching the bytes in the sent lines.
      outcome = run(c.host, 80, proxy.port, c.user, c.user ? "p" : nullptr);
      // The tunnel is dropped here so that its connection closes before the log is read.
      outcome.tunnel.reset();
      // Closed connections go on the loop's next turns.
      runUntil(
          manager, [] { return false; }, 50);
      std::vector<std::string> log = proxy.log();
      std::vector<std::string> sent;
      for (const std::string& line : log)
        if (line.find("closed") == std::string::npos) sent.push_back(line);
      // Lines about closing are left out so that only the bytes sent are compared.
      EXPECT_EQ(sent, c.sent);
    }
    // Without a code the tunnel must open, and then no message is set.
    if (c.code) {
      EXPECT_EQ(outcome.code, c.code) << outcome.message;
    } else {
      EXPECT_EQ(outcome.message, "");
    }
  }
}

TEST_F(Socks5Test, SilentProxyTimesOut) {
  plat::ManualClock clock;
  // One connection with no replies: the proxy accepts but never answers.
  Scripted proxy(R"([[]])");
  Outcome outcome;
  TestSocks5 connector("10.1.2.3", 80, ("127.0.0.1:" + std::to_string(proxy.port)).c_str());
  connector.start(&outcome);
  // The clock stands still: count turns instead.
  auto turns = [&](int n) {
    for (int i = 0; i < n && outcome.reports == 0; ++i)
      manager.getMessage(nullptr, 10);
  };
  turns(30);
  EXPECT_EQ(outcome.reports, 0);
  // Just past the handshake limit; only the manual clock's time moves.
  clock.advanceMs(ProxyTcpConnector::kHandshakeMs + 1);
  turns(100);
  ASSERT_EQ(outcome.reports, 1);
  // The timeout is reported as BadProtocol.
  EXPECT_EQ(outcome.code, "BadProtocol");
  EXPECT_NE(outcome.message.find("Connecting to Proxy Server timed out"), std::string::npos);
}

TEST_F(Socks5Test, ProxyNotListening) {
  // Nothing listens on a free port, so even the connection to the proxy fails.
  Outcome outcome = run("10.1.2.3", 80, test::freePort());
  EXPECT_EQ(outcome.code, "BadConnection");
}

}  // namespace
}  // namespace io
