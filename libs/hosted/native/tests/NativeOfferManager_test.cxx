/*
 * Tests NativeOfferManager and NativeOffer: gathering host, reflexive and relayed ICE candidates,
 * handing out senders and remotes through answer, describing connection errors and building relay
 * connectors. OfferTest builds a manager whose FakeDiscovery points HostedStun at a local
 * StunPeer. gather creates an offer, spins a loop until the Owner callback fires, then answers it
 * to count the senders handed out. Some tests drive NativeOffer directly through stunComplete or
 * turnComplete to fix the sockets and mapped addresses. Others run in private network namespaces,
 * against a local cloud service or through a real HTTP proxy process, so addresses and failures
 * are known in advance.
 */
#include <hosted/native/NativeOfferManager.h>
#include <hosted/native/tests/StunPeer.h>
#include <hosted/tests/CloudStandin.h>
#include <hosted/tests/FakeDiscovery.h>

#include <http/ProxyConfig.h>

#include <io/FdManager.h>
#include <io/Io.h>
#include <io/IpInfo.h>
#include <io/TcpConnector.h>
#include <io/UdpDgram.h>
#include <io/tests/Loopback.h>
#include <io/tests/NetNamespace.h>
#include <io/tests/RunLoop.h>

#include <os/AppInfo.h>

#include <plat/Translate.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace hosted;

namespace {

// Stores the last candidate list and counts offerReady calls; the tests expect exactly one call
// per offer.
struct Owner : OfferManager::DirectOffer::Callback {
  void offerReady(const std::vector<IceCandidate>& c) override {
    ++calls;
    candidates = c;
  }
  // "host::port" of each candidate, marked "relayed" with its relay's texts.
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const IceCandidate& c : candidates) {
      // Every candidate, of any kind, must use the KRTC2-UDP transport.
      EXPECT_STREQ(c.transport.c_str(), "KRTC2-UDP");
      std::string text = c.address.text().c_str();
      // A relayed candidate reads "address relayed to X via Y transport bandwidth", which lets one
      // string comparison check the whole relay.
      if (c.kind() == IceCandidate::Relayed)
        text += std::string(" relayed to ") + c.relay.to.text().c_str() + " via " +
                c.relay.via.text().c_str() + " " + c.relay.transport.c_str() + " " +
                std::to_string(c.relay.transferBandwidth);
      else
        EXPECT_TRUE(c.relay.transport.isNull() && c.relay.transferBandwidth == -1 &&
                    c.relay.to.port == -1 && c.relay.via.port == -1);
      result.push_back(text);
    }
    return result;
  }
  int calls = 0;
  std::vector<IceCandidate> candidates;
};

std::string endpoint(const UdpDgramPtr& socket) {
  return io::IpInfo(socket->socket, true).getEndpointText();
}

UdpDgramPtr loopbackSocket() {
  return UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
}

class OfferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Sets app info only when none is present, so a value set elsewhere in the process is kept.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel");
  }
  OfferTest() { makeManager(); }
  // Restores hostedStunMaxTime to 5000 at priority 10, because gather lowers it to 300.
  ~OfferTest() override { hostedStunMaxTime.setValue(5000, 10); }

  // A manager whose discovery names the STUN responder when there is one.
  void makeManager(const test::StunPeer* peer = nullptr) {
    // The raw discovery pointer is owned by the SharedPtr inside HostedStun; the fixture keeps it
    // only to set the result.
    discovery = new test::FakeDiscovery("stun", "https://127.0.0.1/stun");
    // Without a peer the discovery has no result to give, so STUN has no responder.
    if (peer) discovery->result = test::stunResult(peer->port, peer->user, peer->password);
    stun = plat::SharedPtr<HostedStun>(new HostedStun(plat::SharedPtr<HostedDiscovery>(discovery)));
    // The null HostedTurn means createOffer never reserves a relay.
    manager = std::make_unique<NativeOfferManager>(stun, plat::SharedPtr<HostedTurn>());
  }
  void dropManager() {
    // Used inside namespace threads to release the manager and its STUN state before that thread's
    // loop goes out of scope.
    manager.reset();
    stun = {};
  }
  bool run(Owner& owner, io::FdManager& on) {
    // Gives up after 10 seconds; returns whether the owner heard anything.
    return io::test::runUntil(
        on, [&] { return owner.calls > 0; }, 10000);
  }
  bool run(Owner& owner) { return run(owner, loop); }
  // The texts of what a plain offer gathers through the STUN responder in mode, on the loop of
  // the calling thread.
  std::vector<std::string> gather(const char* mode, size_t* senders, io::FdManager& on) {
    // The responder's JSON mode picks its behaviour: "normal" answers and "silent" does not.
    test::StunPeer peer(std::string("{\"mode\": \"") + mode + "\"}");
    makeManager(&peer);
    // A 300 ms limit keeps the silent case short: gathering ends then and reports host candidates
    // only.
    hostedStunMaxTime.setValue(300, 10);
    Owner owner;
    std::unique_ptr<OfferManager::DirectOffer> offer = manager->createOffer(&owner, 1);
    EXPECT_EQ(owner.calls, 0);  // never from inside createOffer
    EXPECT_TRUE(run(owner, on));
    // An extra 20 ms would catch a second offerReady, which the next line rules out.
    io::test::runFor(on, 20);
    EXPECT_EQ(owner.calls, 1);
    std::vector<IceSenderPtr> given;
    std::vector<IceRemotePtr> remotes;
    // An answer with no peer candidates still fills given with the offer's senders; gather returns
    // only their count.
    offer->answer({}, given, remotes);
    *senders = given.size();
    return owner.texts();
  }

  io::FdManager loop;
  test::FakeDiscovery* discovery = nullptr;
  plat::SharedPtr<HostedStun> stun;
  std::unique_ptr<NativeOfferManager> manager;
};

// Host candidates for every local address, and the address the STUN server saw.
TEST_F(OfferTest, GathersThroughTheStandInsStun) {
  // Each local address yields one host candidate.
  const size_t hosts = collectLocalAddresses().size();
  size_t senders = 0;
  std::vector<std::string> texts = gather("normal", &senders, loop);
  ASSERT_EQ(texts.size(), hosts + 1);
  // The reflexive candidate comes last and shows the loopback address the responder saw.
  EXPECT_EQ(texts.back().rfind("127.0.0.1::", 0), 0u) << texts.back();
  EXPECT_EQ(senders, hosts + 1);

  // A silent server: host candidates only.
  texts = gather("silent", &senders, loop);
  EXPECT_EQ(texts.size(), hosts);
  EXPECT_EQ(senders, hosts);
}

// In a namespace of our own the interface addresses are known: each gets a host candidate in
// the order of the interfaces, then comes the reflexive one; without any address and without an
// answer there is no candidate at all.
TEST_F(OfferTest, CandidatesFollowTheInterfaces) {
  io::test::NetNamespace ns;
  // Namespaces need root; without it the test is skipped, not failed.
  if (!ns.ok()) GTEST_SKIP() << plat::test::needsRoot("for network namespaces");
  ASSERT_TRUE(ns.ip("link set lo up"));
  // A veth pair gives d0 real addresses; d1 is brought up only so that d0's link can come up.
  ASSERT_TRUE(ns.ip("link add d0 type veth peer name d1"));
  ASSERT_TRUE(ns.ip("link set d1 up"));
  ASSERT_TRUE(ns.ip("addr add 10.77.0.1/24 dev d0"));
  ASSERT_TRUE(ns.ip("addr add 10.77.0.2/24 dev d0"));
  // nodad skips duplicate address detection, so the IPv6 address is usable at once.
  ASSERT_TRUE(ns.ip("-6 addr add fd77::1/64 dev d0 nodad"));
  ASSERT_TRUE(ns.ip("link set d0 up"));
  // The lambda runs on its own thread inside the namespace, so it needs its own FdManager.
  ns.run([&] {
    io::FdManager threadLoop;
    size_t senders = 0;
    std::vector<std::string> texts = gather("normal", &senders, threadLoop);
    dropManager();
    // Two IPv4 addresses and one IPv6 address in the order added, then the reflexive candidate
    // seen from loopback.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("10.77.0.1::", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("10.77.0.2::", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2].rfind("[fd77::1]::", 0), 0u) << texts[2];
    EXPECT_EQ(texts[3].rfind("127.0.0.1::", 0), 0u) << texts[3];
    EXPECT_EQ(senders, 4u);
  });

  io::test::NetNamespace bare;
  // With only loopback up there is no host candidate, and the silent responder adds no reflexive
  // one.
  ASSERT_TRUE(bare.ip("link set lo up"));
  bare.run([&] {
    io::FdManager threadLoop;
    // Starting at 1 shows that gather really wrote 0.
    size_t senders = 1;
    EXPECT_TRUE(gather("silent", &senders, threadLoop).empty());
    dropManager();
    EXPECT_EQ(senders, 0u);
  });
}

// One sender per socket, even when the socket gives both a host and a mapped address.
TEST_F(OfferTest, SocketsShareTheirSender) {
  Owner owner;
  auto offer = std::make_unique<NativeOfferManager::NativeOffer>(&owner, 1, 1, stun,
                                                                 plat::SharedPtr<HostedTurn>());
  EXPECT_TRUE(offer->gathering());
  UdpDgramPtr a = loopbackSocket(), b = loopbackSocket();
  // Socket a is listed both as a host and with a mapped address, while b is a host only.
  offer->stunComplete({a, b}, {{a, io::IpInfo::fromNumericText("203.0.113.5", 4000)}});
  EXPECT_FALSE(offer->gathering());
  // Host candidates come in socket order, followed by the mapped ones.
  EXPECT_EQ(owner.texts(),
            (std::vector<std::string>{endpoint(a), endpoint(b), "203.0.113.5::4000"}));
  std::vector<IceSenderPtr> senders;
  std::vector<IceRemotePtr> remotes;
  offer->answer({}, senders, remotes);
  // Three candidates but only two sockets, so two senders.
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_STREQ(senders[0]->getLocalEndpoint(), endpoint(a).c_str());
  // Handed over once.
  offer->answer({}, senders, remotes);
  // The second answer appends nothing.
  EXPECT_EQ(senders.size(), 2u);
}

// Builds a candidate from a numeric IP in binary form; relay defaults to an empty relay.
IceCandidate peerCandidate(const char* ip, int port, const char* transport = "KRTC2-UDP",
                           IceRelayInfo relay = {}) {
  io::IpInfo info = io::IpInfo::fromNumericText(ip, port);
  rdr::Span bytes = info.getBinaryAddress();
  return IceCandidate(IceAddress(bytes.data, bytes.length, port), transport, std::move(relay));
}

// Which of the peer's candidates become remotes, by the kinds the offer accepts.
TEST_F(OfferTest, AnswerKeepsAcceptableCandidates) {
  IceRelayInfo relay(peerCandidate("198.51.100.7", 7000).address, IceAddress("turn.example", 3478),
                     "TURN/UDP", 250000);
  const std::vector<IceCandidate> peer = {
      peerCandidate("192.0.2.1", 5000),
      peerCandidate("2001:db8::1", 5001),
      peerCandidate("192.0.2.9", 49152, "KRTC2-UDP", relay),
      peerCandidate("192.0.2.2", 5002, "TURN/UDP"),                      // another transport
      IceCandidate(IceAddress("peer.example", 5003), "KRTC2-UDP"),       // a name only
      IceCandidate(IceAddress("\xc0\x00\x02\x03", 4, -1), "KRTC2-UDP"),  // no port
  };
  const std::string direct1 = "192.0.2.1::5000 - - -1";
  const std::string direct2 = "[2001:db8::1]::5001 - - -1";
  const std::string relayed = "192.0.2.9::49152 198.51.100.7::7000 turn.example::3478 250000";
  // Bit 1 accepts direct candidates and bit 2 relayed ones. In every case the other transport, the
  // name-only and the portless candidates are dropped.
  const struct {
    int acceptKinds;
    std::vector<std::string> remotes;
  } kCases[] = {
      {1, {direct1, direct2}},
      {2, {relayed}},
      {3, {direct1, direct2, relayed}},
      {0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.acceptKinds);
    Owner owner;
    std::unique_ptr<OfferManager::DirectOffer> offer = manager->createOffer(&owner, c.acceptKinds);
    std::vector<IceSenderPtr> senders;
    std::vector<IceRemotePtr> remotes;
    offer->answer(peer, senders, remotes);
    std::vector<std::string> texts;
    // Formats each remote as "endpoint to via bandwidth", with "-" for a missing text.
    for (const IceRemotePtr& r : remotes)
      texts.push_back(
          std::string(r->getEndpoint()) + " " + (r->getToText() ? r->getToText() : "-") + " " +
          (r->getViaText() ? r->getViaText() : "-") + " " + std::to_string(r->getBandwidth()));
    EXPECT_EQ(texts, c.remotes);
  }
}

// The TURN offer's candidates: hosts, the allocation socket's external address and the relayed
// address with the relay's details; a plain offer kind leaves the relay out.
TEST_F(OfferTest, TurnCandidates) {
  // Kinds 3 include the relay and kinds 1 leave it out; the same sockets are offered both times.
  for (int kinds : {3, 1}) {
    SCOPED_TRACE(kinds);
    Owner owner;
    auto offer = std::make_unique<NativeOfferManager::NativeOffer>(&owner, kinds, 3, stun,
                                                                   plat::SharedPtr<HostedTurn>());
    UdpDgramPtr host = loopbackSocket();
    TurnMuxPtr mux(new TurnMux(loopbackSocket(), io::IpInfo::fromNumericText("127.0.0.1", 3478)));
    const unsigned char token[4] = {1, 2, 3, 4};
    TurnDgramPtr relay(new TurnDgram(mux, rdr::Span{4, token}, "user", rdr::Span{4, token}, 600,
                                     io::IpInfo::fromNumericText("10.0.0.2", 5555),
                                     io::IpInfo::fromNumericText("192.0.2.9", 49152), 250000));
    // A set server name replaces the server address in the via text.
    relay->setServerName("turn.example");
    offer->turnComplete({host}, {{mux, io::IpInfo::fromNumericText("198.51.100.7", 5555)}}, relay);
    std::vector<std::string> expected = {endpoint(host), "198.51.100.7::5555"};
    if (kinds == 3)
      expected.push_back(
          "192.0.2.9::49152 relayed to 198.51.100.7::5555 via turn.example::3478 TURN/UDP 250000");
    EXPECT_EQ(owner.texts(), expected);
    std::vector<IceSenderPtr> senders;
    std::vector<IceRemotePtr> remotes;
    offer->answer({}, senders, remotes);
    ASSERT_EQ(senders.size(), expected.size());
    // The relay sender comes last and only exists when kinds includes relayed candidates.
    EXPECT_EQ(kinds == 3, senders.back()->getRelayServerEndpoint() != nullptr);
  }
  // Without a NAT the relay is reached from the allocation's local address; a server given by
  // address is named by it.
  Owner owner;
  NativeOfferManager::NativeOffer offer(&owner, 2, 3, stun, plat::SharedPtr<HostedTurn>());
  TurnMuxPtr mux(new TurnMux(loopbackSocket(), io::IpInfo::fromNumericText("127.0.0.1", 3478)));
  TurnDgramPtr relay(new TurnDgram(mux, rdr::Span{}, "user", rdr::Span{}, 600,
                                   io::IpInfo::fromNumericText("10.0.0.2", 5555),
                                   io::IpInfo::fromNumericText("192.0.2.9", 49152), -1));
  // With no mapped address, "to" falls back to the TurnDgram's local address. With no server name,
  // "via" is the mux's server address, as the expected text shows.
  offer.turnComplete({}, {}, relay);
  EXPECT_EQ(owner.texts(), std::vector<std::string>{"192.0.2.9::49152 relayed to 10.0.0.2::5555 "
                                                    "via 127.0.0.1::3478 TURN/UDP -1"});
}

// A TURN offer against the stand-in: no completion task gives no candidates; any other
// reservation failure falls back to STUN.
TEST_F(OfferTest, TurnOfferFallsBackToStun) {
  // Runs a local cloud service for the TURN reservation requests.
  test::CloudStandin standin{{"--session", "123456789"}};
  ASSERT_TRUE(standin.running());
  plat::SharedPtr<HostedClientConfig> config = standin.clientConfig();
  plat::SharedPtr<HostedRequestContext> context(new HostedRequestContext(config, nullptr));
  test::StunPeer peer("{}");
  makeManager(&peer);
  NativeOfferManager turnManager(stun,
                                 plat::SharedPtr<HostedTurn>(new HostedTurn(config, context)));
  for (int status : {409, 500}) {
    SCOPED_TRACE(status);
    // Makes the POST to any path ending in /turn fail with this status.
    standin.addFault(R"({"method": "POST", "path": "*/turn", "status": )" + std::to_string(status) +
                     "}");
    Owner owner;
    OfferManager::TurnOffer args;
    args.owner = &owner;
    std::string uri = standin.baseUrl();
    args.serviceUri = uri.c_str();
    args.correlationId = 42;
    std::unique_ptr<OfferManager::DirectOffer> offer = turnManager.createTurnOffer(args);
    ASSERT_TRUE(run(owner));
    std::vector<std::string> texts = owner.texts();
    // A 409 gives an empty candidate list; a 500 falls back to STUN, whose reflexive loopback
    // candidate comes last.
    if (status == 409) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().rfind("127.0.0.1::", 0), 0u) << texts.back();
    }
  }
}

// Deleting an offer while it gathers withdraws it: no result arrives.
TEST_F(OfferTest, DeletedOfferHearsNothing) {
  test::StunPeer peer("{}");
  makeManager(&peer);
  Owner owner;
  std::unique_ptr<OfferManager::DirectOffer> offer = manager->createOffer(&owner, 1);
  // Resetting the offer right after creation withdraws it before it finishes gathering.
  offer.reset();
  Owner other;
  offer = manager->createOffer(&other, 1);
  ASSERT_TRUE(run(other));
  // The second offer ran to completion on the same manager; 50 ms more lets any stale callback to
  // the first owner show up.
  io::test::runFor(loop, 50);
  EXPECT_EQ(owner.calls, 0);
}

TEST_F(OfferTest, DescribesConnectionErrors) {
  const std::string unreachable = plat::translate("io_error_ip_nethostunreach");
  const std::string reset = plat::translate("io_error_tcp_connreset");
  const std::string timedOut = plat::translate("io_error_tcp_timedout");
  // refusedAsReset only affects ECONNREFUSED: true maps it to the reset text and false to none.
  // EPERM never gets a text.
  const struct {
    int code;
    bool refusedAsReset;
    std::string text;  // empty: none
  } kCases[] = {
      {ENETUNREACH, false, unreachable}, {EHOSTDOWN, false, unreachable},
      {EHOSTUNREACH, true, unreachable}, {ECONNRESET, false, reset},
      {ETIMEDOUT, true, timedOut},       {ECONNREFUSED, true, reset},
      {ECONNREFUSED, false, ""},         {EPERM, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const char* text =
        manager->describeError(c.refusedAsReset, plat::SystemException("connect", c.code));
    EXPECT_EQ(text ? text : "", c.text);
  }
  // A plain exception without a system code gets no text.
  EXPECT_EQ(manager->describeError(true, plat::Exception("connect")), nullptr);
}

// The relay's TCP connection follows the proxy settings; settings that cannot be used fail it
// rather than going around the proxy.
TEST_F(OfferTest, RelayConnectorFollowsTheProxy) {
  // Only getProxyServer matters to these cases; the other members are no-ops.
  struct Proxy : http::ProxyConfig {
    void setOption(int) override {}
    int getOption() override { return 0; }
    plat::String getProxyServer() override { return server.c_str(); }
    void setProxyServer(const char*) override {}
    plat::String getUserName() override { return {}; }
    void setUserName(const char*) override {}
    plat::SecureString getPassword() override { return {}; }
    void setPassword(const char*) override {}
    std::string server;
  } proxy;
  // Replaces the global proxy settings with this object; the saved pointer is put back at the end.
  http::ProxyConfig* saved = http::ProxyConfig::current;
  http::ProxyConfig::current = &proxy;

  io::test::Scripted destination("[\"echo\", \"echo\"]");
  plat::test::TempDir dir;
  const int proxyPort = io::test::freePort();
  // The proxy allows CONNECT only to the destination's port, so port + 1 is refused.
  const std::string config = dir.write(
      "tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(proxyPort) +
                            "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nConnectPort " +
                            std::to_string(destination.port) + "\nLogLevel Critical\n");
  // Runs the proxy in the foreground as a child process with that config.
  plat::test::Child tinyproxy({"/usr/bin/tinyproxy", "-d", "-c", config});
  ASSERT_TRUE(io::test::waitListening(proxyPort));

  const std::string through = "http://127.0.0.1:" + std::to_string(proxyPort);
  const struct {
    const char* name;
    std::string server;
    int port;
    const char* code;  // null: connected
  } kCases[] = {
      {"through the proxy", through, destination.port, nullptr},
      {"a port the proxy refuses", through, destination.port + 1, "ConnectDenied"},
      {"unusable settings", "http://[::1", destination.port, "BadProtocol"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.server = c.server;
    std::unique_ptr<io::IoConnector> connector =
        manager->createRelayConnector("127.0.0.1", c.port, rdr::Span{});
    // In every case, including the unusable settings, the connector is not a plain TcpConnector.
    EXPECT_EQ(dynamic_cast<io::TcpConnector*>(connector.get()), nullptr);
    io::test::Outcome outcome;
    connector->start(&outcome);
    // start reports on the loop; outcome records either an error code or the tunnel.
    ASSERT_TRUE(io::test::runUntil(loop, [&] { return outcome.reports > 0; }));
    if (c.code) {
      EXPECT_EQ(outcome.code, c.code) << outcome.message;
      continue;
    }
    ASSERT_TRUE(outcome.tunnel) << outcome.message;
    // A round trip through the tunnel must echo the case's name back.
    EXPECT_EQ(io::test::echo(outcome.tunnel.get(), c.name), c.name);
  }
  http::ProxyConfig::current = saved;
}

}  // namespace
