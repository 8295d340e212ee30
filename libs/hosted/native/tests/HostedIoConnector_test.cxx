// The cloud connector end to end against the cloud stand-in and its stand-in viewer, each case
// in a network namespace of its own: peer to peer through the checks and SCTP, and the data
// relay three ways, each up to the RFB server's initialisation of the independent PSK viewer
// (psk_client.py); and the broker's and the relay's failures.

#include <hosted/native/tests/CloudRoad.h>

#include <hosted/native/HostedIo.h>

#include <plat/tests/Skip.h>
#include <plat/tests/SourceRoot.h>
#include <rfbsec/tests/PskHarness.h>
#include <svr/tests/ServerFixture.h>

#include <loc/LocaleSetter.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hosted::test {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Serves the connection with the RFB server and runs the PSK viewer through the viewer's end:
// over the viewer's SCTP end (peer to peer) or its relay port. A viewer that asks for version 6
// meets a server that offers it where the path carries datagrams.
void serveRfb(io::FdManager& loop, io::Io* hostIo, StandinViewer& viewer, SctpPeer* sctp, Result& r,
              const std::string& dir, const std::string& version) {
  loc::LocaleSetter english("en");
  rfb::registerProtoFactories();
  std::optional<rfbsec::testing::ProtoV6Registered> v6;
  if (version == "6.0") v6.emplace();
  rfbsec::testing::SecuritySetup security;
  svr::testing::FakeDesktop desktop;
  svr::SServerRfb server("cloud", &desktop, &security.secTypes, &security.ciphers,
                         &security.authProto);
  svr::testing::Listener listener;
  server.addListener(&listener);
  server.accept(hostIo);
  auto psk = viewer.waitFor(loop, "psk");
  ASSERT_TRUE(psk) << viewer.text();
  const std::string keys = std::string(" --client-psk ") + psk->getString("viewer_psk")->c_str() +
                           " --server-psk " + psk->getString("host_psk")->c_str() + " --version " +
                           version + " --sync";
  const std::string client =
      "/usr/bin/python3 " NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py";
  std::unique_ptr<io::testing::IoBridge> bridge;
  std::unique_ptr<plat::test::Child> viewerRfb;
  if (sctp) {
    ASSERT_TRUE(io::test::runUntil(loop, [&] { return sctp->up(); })) << "no SCTP at the viewer";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    bridge =
        std::make_unique<io::testing::IoBridge>(sctp->take(), new io::TcpIo(sv[0], true, false));
    viewerRfb = std::make_unique<plat::test::Child>(
        plat::test::Child::shell(client + " --fd " + std::to_string(sv[1]) + keys),
        shellOptions(dir + "/rfb.out", dir + "/rfb.err", sv[1]));
    close(sv[1]);
  } else {
    auto joined = viewer.waitFor(loop, "relay-joined");
    ASSERT_TRUE(joined) << viewer.text();
    viewerRfb = std::make_unique<plat::test::Child>(
        plat::test::Child::shell(client + " --connect 127.0.0.1:" +
                                 std::to_string(int(joined->get("tcp_port")->asNumber()->value)) +
                                 keys),
        shellOptions(dir + "/rfb.out", dir + "/rfb.err"));
  }
  int status = -1;
  EXPECT_TRUE(io::test::runUntil(
      loop, [&] { return viewerRfb->ended(&status); }, 30000));
  const std::string out = readFile(dir + "/rfb.out");
  EXPECT_EQ(status, 0) << out << readFile(dir + "/rfb.err");
  for (const std::string& line : plat::test::lines(out)) {
    if (line.rfind("OK server-version ", 0) == 0) r.serverVersion = line.substr(18);
    // Version 6's ServerInit carries the SDP answer.
    r.initialised |= line.rfind("OK server-init", 0) == 0 || line.rfind("OK answer ", 0) == 0;
    if (line.rfind("OK answer ", 0) == 0) r.mediaAnswer = line.substr(10);
  }
  // The viewer has gone: its connection ends for the reason its transport gives.
  EXPECT_TRUE(io::test::runUntil(loop, [&] { return !listener.removedReasons.empty(); }));
  if (!listener.removedReasons.empty()) r.closeReason = listener.removedReasons[0];
  server.removeListener(&listener);
}

Result drive(const Road& road) {
  if (!road.rfb) return driveRoad(road, RoadServe());
  return driveRoad(road, [&](io::FdManager& loop, io::Io* io, StandinViewer& viewer, SctpPeer* sctp,
                             Result& r, const std::string& dir) {
    serveRfb(loop, io, viewer, sctp, r, dir, road.rfbVersion);
  });
}

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("for a network namespace")

TEST(CloudRoad, PeerToPeerReachesServerInitOverSctp) {
  SKIP_UNLESS_ROOT();
  Result r = drive(Road{});
  ASSERT_TRUE(r.outcome.io) << r.outcome.error << "\n" << r.log;
  EXPECT_TRUE(r.initialised) << r.log;
  EXPECT_TRUE(r.hasDgramSwitch);  // the path's switch is offered to the RFB layer
  for (const char* line :
       {"Detected NAT. External address is 127.0.0.1", "Dispatching Peer-To-Peer request",
        "Starting ICE with pair ", "Activated connection ", "Received activation reply for ",
        "ICE succeeded, creating new SCTP connection to 127.0.0.1:", "SCTP connection succeeded"})
    EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
  EXPECT_FALSE(has(r.log, "Data-Relay"));
  EXPECT_TRUE(has(r.viewerEvents, "\"activated\""));
  EXPECT_EQ(r.violations, 0) << r.requests;
  EXPECT_TRUE(has(r.requests, "broker-p2p")) << r.requests;
  EXPECT_FALSE(has(r.requests, "broker-relay")) << r.requests;
  EXPECT_EQ(r.methodName.rfind("Hosted (to 127.0.0.1:", 0), 0u) << r.methodName;
  // The viewer's end of the association is its leaving.
  EXPECT_EQ(r.closeReason, "Disconnection by client|EndOfStream|3");
}

// Version 6 over the peer-to-peer road: the SDP offer and answer inside RFB, the media on a
// port of the association's path.
TEST(CloudRoad, PeerToPeerSpeaksVersion6) {
  SKIP_UNLESS_ROOT();
  Road road;
  road.rfbVersion = "6.0";
  Result r = drive(road);
  ASSERT_TRUE(r.outcome.io) << r.outcome.error << "\n" << r.log;
  EXPECT_EQ(r.serverVersion, "RFB 006.000") << r.log;
  EXPECT_EQ(r.mediaAnswer, "audio,video") << r.log;
  EXPECT_TRUE(has(r.log, "Remote offer received for video media stream")) << r.log;
  EXPECT_EQ(r.closeReason, "Disconnection by client|EndOfStream|3");
}

struct RelayRoad {
  const char* name;
  Road road;
  const char* why;  // what the host logs before it asks for the relay
};

TEST(CloudRoad, TheDataRelayReachesServerInitThreeWays) {
  SKIP_UNLESS_ROOT();
  plat::IntParameter* sctpTimeout = &hostedSctpTimeoutSecs;
  sctpTimeout->setInt(1, 90);
  // The viewers ask for version 6, which a path without datagrams cannot carry.
  Road relay;
  relay.viewerMode = "relay";
  relay.rfbVersion = "6.0";
  Road silent = relay;
  silent.viewerMode = "silent";
  Road noSctp = relay;
  noSctp.viewerMode = "p2p";
  noSctp.sctpPeer = false;
  const RelayRoad roads[] = {
      {"viewer without a peer-to-peer offer", relay,
       "No Peer-To-Peer offer, falling back to Data-Relay"},
      {"silent viewer", silent, "ICE failed: ICE timed out"},
      {"no SCTP peer", noSctp, "SCTP connection timed-out"},
  };
  for (const RelayRoad& c : roads) {
    SCOPED_TRACE(c.name);
    Result r = drive(c.road);
    ASSERT_TRUE(r.outcome.io) << r.outcome.error << "\n" << r.log;
    EXPECT_TRUE(r.initialised) << r.log;
    EXPECT_FALSE(r.hasDgramSwitch);
    EXPECT_EQ(r.serverVersion, "RFB 005.000");
    for (const char* line :
         {c.why, "Dispatching Data-Relay request", "received CHALLENGE", "received START_TRANSFER",
          "Data-Relay connection succeeded via 127.0.0.1"})
      EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
    EXPECT_EQ(r.violations, 0) << r.requests;
    EXPECT_TRUE(has(r.requests, "broker-relay")) << r.requests;
    EXPECT_EQ(r.methodName.rfind("Hosted (via 127.0.0.1", 0), 0u) << r.methodName;
    // The relay ends the connection when the viewer leaves, and would the same when it went
    // away itself: the end is named as the relay's.
    EXPECT_EQ(r.closeReason, "The data relay closed the connection|RelayClosed|3");
    // Viewers that come through one relay are told apart by their principal, not counted
    // under the relay's address.
    EXPECT_EQ(r.peerAddress, formatHostedName(r.viewerPrincipal.c_str(), nullptr, 0).c_str());
    EXPECT_EQ(r.peerAddress.find("127.0.0.1"), std::string::npos);
  }
  sctpTimeout->unset(90, false);
}

struct Failure {
  const char* name;
  Road road;
  const char* errorId;
  const char* message;  // part of the reported message
  const char* logged;   // part of the host's log
};

TEST(CloudRoad, FailuresOfTheBrokerAndTheRelayEndTheAttempt) {
  SKIP_UNLESS_ROOT();
  auto road = [](const std::string& mode, std::vector<std::string> faults, std::string settings) {
    Road r;
    r.viewerMode = mode;
    r.faults = std::move(faults);
    r.settings = std::move(settings);
    r.rfb = false;
    return r;
  };
  Road noStun = road("p2p", {}, ", \"stun\": {\"mode\": \"silent\"}");
  const Failure cases[] = {
      {"broker 409", road("p2p", {R"({"route": "broker-p2p", "status": 409})"}, ""),
       "CBPrincipalHasLeft", "The target principal has left", "Starting connection from"},
      {"bad BED",
       road(
           "p2p",
           {R"({"route": "broker-p2p", "status": 200, "body_b64": "AAA=", "content_type": "application/vnd.kandrel.bed"})"},
           ""),
       "BED", "Hosted Connection-Broker error: ", "Invalid peer-to-peer response: "},
      {"relay FAILED 2", road("relay", {}, ", \"relay\": {\"fail_reason\": 2}"),
       "P2PNoConnectivity", "Connectivity could not be established",
       "Data-Relay connection failed: Session rejected: Invalid response to challenge"},
      {"relay never starts", road("relay", {}, ", \"relay\": {\"no_start\": true}"),
       "P2PNoConnectivity", "Connectivity could not be established",
       "Peer did not join Data-Relay session"},
      {"short challenge", road("relay", {}, ", \"relay\": {\"challenge_len\": 9}"),
       "P2PNoConnectivity", "Connectivity could not be established", "Server protocol error"},
      {"no candidates", noStun, "P2PNoAddresses", "The machine has no IP addresses",
       "Starting connection from"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = drive(c.road);
    EXPECT_FALSE(r.outcome.io);
    EXPECT_EQ(r.outcome.errorId, c.errorId) << r.outcome.error;
    EXPECT_TRUE(has(r.outcome.error, c.message)) << r.outcome.error;
    EXPECT_TRUE(has(r.log, c.logged)) << r.log;
    EXPECT_EQ(r.violations, 0) << r.requests;
    if (std::string(c.errorId) == "CBPrincipalHasLeft") {
      // Not a failure of the service: the broker request is not repeated.
      size_t offers = 0;
      for (size_t at = 0; (at = r.requests.find("broker-p2p", at)) != std::string::npos; ++at)
        ++offers;
      EXPECT_EQ(offers, 1u) << r.requests;
    }
  }
}

TEST(CloudRoad, TheAllowedTypesDecideTheRequests) {
  SKIP_UNLESS_ROOT();
  Road relayOnly;
  relayOnly.viewerMode = "relay";
  relayOnly.types = kConnTcpRelay;
  Result r = drive(relayOnly);
  EXPECT_TRUE(r.initialised) << r.outcome.error << "\n" << r.log;
  EXPECT_TRUE(has(r.log, "Using Data-Relay for initial offer")) << r.log;
  EXPECT_FALSE(has(r.log, "STUN")) << r.log;  // no candidates gathered
  EXPECT_FALSE(has(r.requests, "broker-p2p")) << r.requests;
  EXPECT_EQ(r.violations, 0) << r.requests;

  // Without the data relay, peer to peer is all there is.
  Road directOnly;
  directOnly.viewerMode = "relay";
  directOnly.types = kConnPeerToPeer;
  directOnly.rfb = false;
  r = drive(directOnly);
  EXPECT_EQ(r.outcome.errorId, "CBRelayNotAllowed") << r.outcome.error;
  EXPECT_TRUE(has(r.outcome.error, "Attempted data-relay connection, but data-relay not allowed"));
  EXPECT_TRUE(has(r.log, "No Peer-To-Peer offer, falling back to Data-Relay")) << r.log;

  // UdpRelay alone asks for a TURN offer and accepts only the peer's relayed candidates.
  Road turnOnly;
  turnOnly.types = kConnUdpRelay;
  turnOnly.rfb = false;
  r = drive(turnOnly);
  EXPECT_TRUE(has(r.requestLog, "rns/turn-offer")) << r.requestLog;
  EXPECT_TRUE(has(r.log, "ICE failed: No candidate pairs available")) << r.log;
  EXPECT_EQ(r.outcome.errorId, "CBRelayNotAllowed") << r.outcome.error;
  EXPECT_EQ(r.violations, 0) << r.requests;
}

}  // namespace
}  // namespace hosted::test
