/*
 * Tests HostedIo: its formatted names and path descriptions, its HKDF secret hash, its offer and
 * answer states, its audit events, and whole connections. HostedIoTest drives the offer path with
 * FakeOffers standing in for the OfferManager and Calls recording every callback. close() shuts a
 * connection down and turns the loop briefly so deferred work completes. The audit tests run
 * against CloudTest's CloudStandin service with the principal's name and password, counting
 * discovery lookups on a ManualClock. The road tests need root and run whole connections through
 * driveRoad.
 */
#include <hosted/native/HostedIo.h>

#include <hosted/HostedConnType.h>
#include <hosted/native/ConnectivityLabels.h>
#include <hosted/native/tests/CloudRoad.h>
#include <hosted/tests/CloudStandin.h>
#include <hosted/tests/FakeDiscovery.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <loc/LocaleSetter.h>

#include <plat/Base64.h>
#include <plat/ManualClock.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace hosted {
namespace {

// The principal is percent-escaped inside brackets, and an address, when given, replaces it. A
// number above 0 is appended as :n. IPv6 and non-plain hosts are bracketed, and ']' becomes %5D,
// so "a]b" gives "[a%5Db]".
TEST(HostedIoNames, FormatHostedName) {
  struct Case {
    const char* principal;
    const char* address;
    int number;
    const char* text;
  } cases[] = {
      {"abc", nullptr, 2, "[kivcloud:abc]:2"},
      {"abc", nullptr, 0, "[kivcloud:abc]"},
      {"a:b@c/d", nullptr, 0, "[kivcloud:a%3Ab%40c%2Fd]"},
      {"abc", "10.0.0.5", 0, "10.0.0.5"},
      {"abc", "::1", 3, "[::1]:3"},
      {"abc", "relay host", 1, "[relay host]:1"},
      {"abc", "a]b", 0, "[a%5Db]"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(formatHostedName(c.principal, c.address, c.number).c_str(), c.text);
}

// Translations are registered before the English locale is set, so describe(true) finds the
// localised wording; to and via are each optional, giving four forms.
TEST(HostedIoNames, PathDescription) {
  registerHostedTranslations();
  loc::LocaleSetter english("en");
  struct Case {
    const char* to;
    const char* via;
    const char* plain;
    const char* localised;
  } cases[] = {
      {"1.2.3.4:5", "relay:6", "Hosted (via relay:6 to 1.2.3.4:5)",
       "Cloud connection relayed via relay:6 to 1.2.3.4:5"},
      {"1.2.3.4:5", nullptr, "Hosted (to 1.2.3.4:5)", "Cloud connection to 1.2.3.4:5"},
      {nullptr, "relay:6", "Hosted (via relay:6)", "Cloud connection relayed via relay:6"},
      {nullptr, nullptr, "Hosted", "Cloud connection"},
  };
  for (const Case& c : cases) {
    HostedPathDescription d;
    d.to = c.to;
    d.via = c.via;
    EXPECT_STREQ(d.describe(false).c_str(), c.plain);
    EXPECT_STREQ(d.describe(true).c_str(), c.localised);
  }
}

// The expected hash comes from Python's cryptography HKDF: SHA-256, 16 output bytes,
// kSecretHashLabel as the salt and empty info.
TEST(HostedIoNames, SecretHashIsHkdfWithTheSharedLabel) {
  const std::string secret = plat::test::unhex("00112233445566778899aabbccddeeff");
  plat::MBuf<unsigned char> hash = HostedIo::secretHash(
      rdr::Span{int(secret.size()), reinterpret_cast<const uint8_t*>(secret.data())});
  const std::string expected = plat::test::python(
      "import sys\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "from cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
      "k = HKDF(hashes.SHA256(), 16, sys.argv[1].encode(), "
      "b'').derive(bytes.fromhex(sys.argv[2]))\n"
      "print(k.hex())\n",
      {}, std::string(kSecretHashLabel) + " 00112233445566778899aabbccddeeff");
  // print() in the script adds the newline that is appended here.
  EXPECT_EQ(plat::test::hex(std::string(reinterpret_cast<char*>(hash.buf), hash.size)) + "\n",
            expected);
}

// --- the connection with a fake offer manager ----------------------------------------------

class FakeOffer : public OfferManager::DirectOffer {
 public:
  // Keeps the peer candidates that answer() receives so a test can count what got past the limit.
  // It creates no senders or remotes, so the checks that follow have no pairs.
  explicit FakeOffer(std::vector<IceCandidate>* answered) : answered_(answered) {}
  void answer(const std::vector<IceCandidate>& peer, std::vector<IceSenderPtr>&,
              std::vector<IceRemotePtr>&) override {
    *answered_ = peer;
  }

 private:
  std::vector<IceCandidate>* answered_;
};

// Offers follow the offering flag. createOffer counts its calls and keeps the kinds it is given.
// createRelayConnector records host:port and returns a real TCP connector, so a relay attempt
// dials the network.
class FakeOffers : public OfferManager {
 public:
  bool canOffer() override { return offering; }
  std::unique_ptr<DirectOffer> createOffer(DirectOffer::Callback* owner, int kinds) override {
    ++offers;
    acceptKinds = kinds;
    return std::make_unique<FakeOffer>(&answered);
  }
  std::unique_ptr<DirectOffer> createTurnOffer(const TurnOffer&) override { return nullptr; }
  std::unique_ptr<io::IoConnector> createRelayConnector(const char* host, int port,
                                                        rdr::Span) override {
    relayEndpoint = std::string(host) + ":" + std::to_string(port);
    return io::makeTcpConnector(host, port);
  }
  const char* describeError(bool, const plat::Exception&) override { return nullptr; }

  bool offering = true;
  int offers = 0;
  int acceptKinds = -1;
  std::vector<IceCandidate> answered;
  std::string relayEndpoint;
};

// One recorder for the connection callbacks, the offer lifecycle and the Io handler; its counters
// and strings show how often each callback fired and with what.
struct Calls : HostedIoCallback, HostedOfferCallback, io::IoHandler {
  void candidatesReady(HostedIo*, bool have) override { candidates.push_back(have); }
  void applicationDataReady(HostedIo*, rdr::Span data) override {
    appData.assign(reinterpret_cast<const char*>(data.data), data.length);
  }
  void relayNeeded(HostedIo*) override { ++relays; }
  void ioFailed(HostedIo*, const HostedException& e) override {
    failures.push_back(std::string(e.errorId()) + ": " + e.str());
  }
  void ioConnected(HostedIo*) override { ++connects; }
  void offerCreated(HostedAppDataCallback*) override {}
  void offerAnswered(HostedAppDataCallback*, io::Io*, rdr::Span) override {}
  void offerRemoved(HostedAppDataCallback*) override { ++removed; }
  void ioReadable(io::Io*) override {}
  void ioShutdown(io::Io*) override { ++shutdowns; }

  std::vector<bool> candidates;
  std::string appData;
  int relays = 0, connects = 0, removed = 0, shutdowns = 0;
  std::vector<std::string> failures;
};

class HostedIoTest : public ::testing::Test {
 protected:
  // Uses the fixture's FakeOffers through keepOffers; the last mask is the one passed on to
  // createOffer, as the acceptKinds check shows.
  HostedIo* make(const char* own = "host", const char* target = "viewer") {
    auto* io = new HostedIo({}, &calls, &calls, {}, {}, keepOffers, true, own, nullptr,
                            kConnPeerToPeer | kConnTcpRelay,
                            kConnPeerToPeer | kConnUdpRelay | kConnTcpRelay);
    io->setNames(target, nullptr);
    return io;
  }
  // Shutdown without flush or notification, then 20 ms of the loop so the deferred work of the
  // shutdown runs before the test goes on.
  void close(HostedIo* io) {
    io->shutdown(false, false);
    io::test::runFor(loop, 20);
  }
  static IceCandidate candidate(int port) {
    unsigned char ip[4] = {127, 0, 0, 1};
    return IceCandidate(IceAddress(ip, 4, port), "KRTC2-UDP");
  }
  static BedPtr offerMap(int secretLength, int ports) {
    BedPtr map(new BedMap);
    BedMap& m = map->asMap();
    BedPtr seq(new BedSeq);
    for (int i = 0; i < ports; ++i) {
      BedPtr c(new BedMap);
      candidate(4000 + i).write(c->asMap());
      seq->asSeq().add(c);
    }
    m.set("rns/peer-addresses", seq);
    BedPtr secret(new BedOpaque);
    secret->asOpaque().bytes.resize(secretLength);
    m.set("rns/shared-secret", secret);
    return map;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  io::FdManager loop;
  // Raw pointer kept for inspection; keepOffers holds the shared ownership.
  FakeOffers* offers = new FakeOffers;
  plat::SharedPtr<OfferManager> keepOffers{offers};
  Calls calls;
};

// Numbers count per pair of principals: a second host-to-viewer connection gets :2, host to
// another viewer starts again at :1, and the peer's name carries no number.
TEST_F(HostedIoTest, ConnectionsBetweenTheSamePrincipalsAreNumbered) {
  HostedIo* first = make();
  HostedIo* second = make();
  EXPECT_STREQ(first->getLocalEndpoint(), "[kivcloud:host]:1");
  EXPECT_STREQ(second->getLocalEndpoint(), "[kivcloud:host]:2");
  for (io::Io* io : {static_cast<io::Io*>(first), static_cast<io::Io*>(second)}) {
    EXPECT_STREQ(io->getPeerName(), "[kivcloud:viewer]");
    EXPECT_STREQ(io->getPeerAddress(), "[kivcloud:viewer]");
    EXPECT_STREQ(io->getDescription(), "[kivcloud:viewer]");
  }
  HostedIo* other = make("host", "v:1@x");
  EXPECT_STREQ(other->getLocalEndpoint(), "[kivcloud:host]:1");
  EXPECT_STREQ(other->getPeerName(), "[kivcloud:v%3A1%40x]");
  EXPECT_TRUE(first->hasProperty("requiresEnc") && first->hasProperty("requiresKeepAlive"));

  close(first);
  // With the first closed and the second still open, the next connection is numbered 1 again.
  HostedIo* third = make();
  EXPECT_EQ(third->connectionNumber(), 1);
  close(second);
  close(third);
  close(other);
}

// startOffer calls createOffer once. offerReady then reports candidatesReady(true) and turns each
// candidate into a BED map in peerAddresses, alongside a secure 16-byte local secret.
TEST_F(HostedIoTest, CandidatesBecomeTheOffersAddresses) {
  HostedIo* io = make();
  io->startOffer();
  EXPECT_EQ(offers->offers, 1);
  EXPECT_EQ(offers->acceptKinds, kConnPeerToPeer | kConnUdpRelay | kConnTcpRelay);
  io->offerReady({candidate(1), candidate(2)});
  EXPECT_EQ(calls.candidates, std::vector<bool>{true});
  ASSERT_TRUE(io->peerAddresses());
  ASSERT_EQ(io->peerAddresses()->elements.size(), 2u);
  const BedMap& first = io->peerAddresses()->elements[0]->asMap();
  EXPECT_EQ(first.get("any/port").asInt().value, 1);
  EXPECT_EQ(first.find("rns/transient"), first.end());  // accepting side
  EXPECT_EQ(io->localSecret().size, 16);
  EXPECT_TRUE(io->localSecret().secure);
  close(io);
  // Closing the offering connection tells the offer callback once.
  EXPECT_EQ(calls.removed, 1);

  // When canOffer is false, startOffer reports candidatesReady(false) at once, and an empty
  // offerReady then fails with P2PNoAddresses.
  offers->offering = false;
  HostedIo* none = make();
  none->startOffer();
  EXPECT_EQ(calls.candidates, (std::vector<bool>{true, false}));
  none->offerReady({});
  ASSERT_EQ(calls.failures.size(), 1u);
  EXPECT_EQ(calls.failures[0],
            "P2PNoAddresses: Hosted Peer-to-Peer error: The machine has no IP addresses");
  close(none);
}

TEST_F(HostedIoTest, AnAnswerIsCheckedBeforeTheChecksStart) {
  HostedIo* io = make();
  io->startOffer();
  io->offerReady({candidate(1)});
  // An 8-byte secret is refused before anything moves: the state stays Offering and the offer
  // manager sees no candidates.
  EXPECT_THROW(io->peerToPeerAnswer(offerMap(8, 1)->asMap(), {}), BedException);
  EXPECT_EQ(io->state(), HostedIo::Offering);
  EXPECT_TRUE(offers->answered.empty());

  // Candidates beyond the limit are dropped; checks without any pair fail into the relay.
  io->peerToPeerAnswer(offerMap(16, 25)->asMap(), {});
  // 25 candidates were offered and 20 reach the offer manager; FakeOffer makes no pairs, so
  // relayNeeded follows within 2 s.
  EXPECT_EQ(offers->answered.size(), 20u);
  EXPECT_EQ(io->state(), HostedIo::Checking);
  ASSERT_TRUE(io::test::runUntil(
      loop, [&] { return calls.relays == 1; }, 2000));
  close(io);
}

TEST_F(HostedIoTest, TheRelayTakesOverFromTheChecksAndItsFailureEndsTheAttempt) {
  int port = 0;
  // The socket is bound but not listening, so a connect to its port is refused.
  int closed = test::loopbackSocket(SOCK_STREAM, &port);  // a port nobody listens on

  HostedIo* io = make();
  io->startOffer();
  io->offerReady({candidate(1)});
  io->peerToPeerAnswer(offerMap(16, 1)->asMap(), {});
  BedMap address;
  address.set("any/port", BedPtr(new BedInt(port)));
  unsigned char ip[4] = {127, 0, 0, 1};
  address.set("any/ip-address", BedPtr(new BedOpaque(ip, 4)));
  address.set("rly/shared-secret", BedPtr(new BedOpaque(ip, 4)));
  address.set("rly/session-id", BedPtr(new BedOpaque(ip, 4)));
  // A relay answer during the checks moves the connection to RelayConnecting. The 4-byte secret
  // and session id are accepted here; only the dialled host and port matter for this test.
  io->dataRelayAnswer(address, {});
  EXPECT_EQ(io->state(), HostedIo::RelayConnecting);
  EXPECT_EQ(offers->relayEndpoint, "127.0.0.1:" + std::to_string(port));
  EXPECT_STREQ(io->description()->via.c_str(), "127.0.0.1");

  ASSERT_TRUE(io::test::runUntil(
      loop, [&] { return !calls.failures.empty(); }, 5000));
  EXPECT_EQ(calls.relays, 0);  // the stopped checks report nothing
  // The refused relay connect ends the whole attempt with P2PNoConnectivity.
  EXPECT_EQ(calls.failures[0],
            "P2PNoConnectivity: Hosted Peer-to-Peer error: Connectivity could not be established");
  ::close(closed);
  close(io);
}

TEST_F(HostedIoTest, ShutdownBeforeConnectingEndsOnTheNextTurn) {
  // A shutdown before connecting does not call the handler from inside shutdown(). After 20 ms of
  // the loop, ioShutdown has come once when tell is true and not at all otherwise.
  for (bool tell : {false, true}) {
    SCOPED_TRACE(tell);
    calls.shutdowns = 0;
    HostedIo* io = make();
    io->setHandler(&calls, true);
    io->shutdown(false, tell);
    EXPECT_EQ(calls.shutdowns, 0);
    io::test::runFor(loop, 20);
    EXPECT_EQ(calls.shutdowns, tell ? 1 : 0);
  }
}

TEST_F(HostedIoTest, TheApplicationsAnswerReachesTheConnector) {
  HostedIo* io = make();
  // The application's bytes are handed on to applicationDataReady unchanged.
  io->applicationData(rdr::Span{3, reinterpret_cast<const uint8_t*>("psk")});
  EXPECT_EQ(calls.appData, "psk");
  io->applicationDataFailed(plat::Exception("No key"));
  ASSERT_EQ(calls.failures.size(), 1u);
  // The failure carries the AppData error id and the application error prefix.
  EXPECT_EQ(calls.failures[0], "AppData: Hosted Application error: No key");
  io->applicationDataFailed(plat::Exception("again"));  // one outcome per attempt
  EXPECT_EQ(calls.failures.size(), 1u);
  close(io);
}

// --- extended auditing ------------------------------------------------------------------------

using AuditEvents = std::vector<test::CloudStandin::AuditEvent>;

// A whole connection's record: its start, at least one continuation, then its end, in that order,
// each through the broker (this side, the acceptor, came through it).
void expectAuditedInOrder(const AuditEvents& stored) {
  // Each event's first parameter holds its name, such as conn-success-v1; every event must come
  // through the broker service.
  std::vector<std::string> names;
  for (const auto& event : stored) {
    EXPECT_EQ(event.service, "connection-broker");
    names.push_back(event.parameters.at(0).second);
  }
  const std::string all = ::testing::PrintToString(names);
  ASSERT_GE(names.size(), 3u) << all;
  EXPECT_EQ(names.front(), "conn-success-v1") << all;
  EXPECT_EQ(names.back(), "conn-end-v1") << all;
  for (size_t i = 1; i + 1 < names.size(); ++i)
    EXPECT_EQ(names[i], "conn-continue-v1") << all;
}

// An owner that takes the stored events when it hears of the shutdown.
struct AuditOwner : io::IoHandler {
  explicit AuditOwner(test::CloudStandin& standin) : standin(standin) {}
  void ioReadable(io::Io*) override {}
  // Takes a copy at the moment of notification, which shows whether the last event was stored
  // before the owner was told.
  void ioShutdown(io::Io*) override {
    storedAtShutdown = standin.auditEvents();
    shutDown = true;
  }
  test::CloudStandin& standin;
  AuditEvents storedAtShutdown;
  bool shutDown = false;
};

// Connections with lasting credentials (the principal's name and password, no token) against the
// stand-in, which then takes the audit events with basic credentials.
class HostedIoAuditTest : public test::CloudTest {
 protected:
  // Lasting credentials and no bearer check, so the audit PUTs can use basic credentials.
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    config->setPrincipal(standin.session("host_principal").c_str(),
                         standin.session("host_password").c_str(), nullptr, nullptr);
    standin.configure(R"({"check_bearer": false})");
  }
  // Unlike HostedIoTest::make, this uses the real config and context and the discovery given.
  HostedIo* make(plat::SharedPtr<HostedDiscovery> discovery) {
    auto* io = new HostedIo(config, &calls, &calls, context, std::move(discovery), keepOffers, true,
                            config->principalName(), nullptr, kConnPeerToPeer | kConnTcpRelay,
                            kConnPeerToPeer | kConnUdpRelay | kConnTcpRelay);
    io->setNames("viewer1", nullptr);
    return io;
  }

  plat::SharedPtr<OfferManager> keepOffers{new FakeOffers};
  Calls calls;
};

// The continuing events come after the initial interval, then after twice the last one up to the
// maximum. A failed event reaches the owner as the failure of its next read; a shutdown that
// waits for the last event completes when that fails too.
TEST_F(HostedIoAuditTest, EventsFollowTheirTimerAndFailuresReachTheReader) {
  // Time moves only through advanceMs, and processTimers fires what has come due.
  plat::ManualClock clock;
  auto* discovery = new test::FakeDiscovery("connection-broker", "");
  // Every lookup fails, and that failure later comes back to the reader as CBAudit.
  discovery->failure = HostedException(kStageDiscovery, "DSYNoService");
  // Kept here too: the connection's last reference goes with it, inside the discovery's report.
  plat::SharedPtr<HostedDiscovery> keepDiscovery(discovery);
  HostedIo* io = make(keepDiscovery);
  io->setHandler(&calls, true);
  io->startAuditing();  // not enabled: nothing
  EXPECT_EQ(discovery->lookups, 0);
  // Initial interval 1000 ms, maximum 2500 ms; starting sends the success event at once, which is
  // lookup 1.
  io->setAuditing(true, 1000, 2500);
  io->startAuditing();
  EXPECT_EQ(io->auditStage(), HostedIo::AuditContinue);
  EXPECT_EQ(discovery->lookups, 1);
  auto after = [&](int ms) {
    clock.advanceMs(ms);
    plat::TimerManager::current().processTimers();
    return discovery->lookups;
  };
  const struct {
    int ms;
    int events;
  } steps[] = {{999, 1}, {1, 2}, {1999, 2}, {1, 3}, {2499, 3}, {1, 4}, {2500, 5}};
  for (const auto& step : steps)
    EXPECT_EQ(after(step.ms), step.events) << step.ms;

  // The discovery's failure has come back: the next read throws the audit's failure.
  after(0);
  try {
    io->getInStream()->readU8();
    ADD_FAILURE() << "the read did not fail";
  } catch (const HostedException& e) {
    EXPECT_STREQ(e.errorId(), "CBAudit");
  }

  // The last event fails as well: the shutdown completes all the same.
  io->shutdown(true, true);
  EXPECT_EQ(io->auditStage(), HostedIo::AuditFinal);
  EXPECT_EQ(discovery->lookups, 6);
  EXPECT_EQ(calls.shutdowns, 0);
  after(0);
  EXPECT_EQ(calls.shutdowns, 1);
}

// From the start to the end of a connection its events reach the broker's audit path in order,
// naming the initiator (the viewer) first and hashing the initiator's secret followed by this
// side's. The last event waits for one the audit service still holds, and the owner hears of
// the shutdown only once the last is stored.
TEST_F(HostedIoAuditTest, EventsReachTheAuditServiceUntilTheEnd) {
  // A real HostedDiscovery, so the events go to the CloudStandin broker's audit route.
  plat::SharedPtr<HostedDiscovery> discovery(new HostedDiscovery(config, context));
  HostedIo* io = make(discovery);
  io->startOffer();
  unsigned char ip[4] = {127, 0, 0, 1};
  io->offerReady({IceCandidate(IceAddress(ip, 4, 1), "KRTC2-UDP")});
  BedMap offer;
  BedPtr addresses(new BedSeq);
  offer.set("rns/peer-addresses", addresses);
  // The secret that is hashed is the initiator's 16 bytes followed by this side's local secret.
  std::string peerSecret(16, '\x5a');
  offer.set("rns/shared-secret",
            BedPtr(new BedOpaque(reinterpret_cast<const unsigned char*>(peerSecret.data()), 16)));
  // An empty candidate list is accepted, so the connection counts as peer-to-peer without any
  // checks reaching a peer.
  io->peerToPeerAnswer(offer, {});
  const std::string secret =
      peerSecret + std::string(reinterpret_cast<const char*>(io->localSecret().buf), 16);
  const plat::MBuf<unsigned char> hash = HostedIo::secretHash(
      rdr::Span{int(secret.size()), reinterpret_cast<const uint8_t*>(secret.data())});

  AuditOwner owner(standin);
  io->setHandler(&owner, true);
  standin.addFault(R"({"route": "audit", "skip": 1, "delay": 1})");  // the first continuation
  // An interval of 500 ms with a maximum of 100000 ms, so only the first continuation is normally
  // due before the shutdown.
  io->setAuditing(true, 500, 100000);
  io->startAuditing();
  // Two requests mean the success event and the continuation the fault is holding.
  ASSERT_TRUE(io::test::awaited(loop, "a continuation reaching the audit service",
                                [&] { return standin.log("?route=audit")->size() >= 2; }));
  io->shutdown(true, true);
  ASSERT_TRUE(io::test::awaited(loop, "the shutdown", [&] { return owner.shutDown; }));

  const AuditEvents& stored = owner.storedAtShutdown;
  expectAuditedInOrder(stored);
  // The parameters in the order expected: the event name, the method, the hash, then the
  // initiator's principal before this side's.
  const std::vector<std::pair<std::string, std::string>> first = {
      {"event", "conn-success-v1"},
      {"conn-method", "peer-to-peer"},
      {"conn-secret-hash", rdr::base64Encode(hash.buf, hash.size).c_str()},
      {"conn-rns-principal", "viewer1"},
      {"conn-cnn-principal", config->principalName()}};
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.front().parameters, first);
  for (const auto& event : stored)
    EXPECT_EQ(event.parameters.size(), 5u);  // no relay session on a direct path
  // Every audit request is a PUT to the same versioned path, answered 200.
  for (const std::string& line : standin.requests()) {
    if (line.rfind("audit ", 0) == 0) {
      EXPECT_EQ(line, "audit PUT /cb/1.6/audit 200");
    }
  }
}

// A connection through the data relay, audited with lasting credentials: its events name the
// relay, the relay's session and the hash of the relay's secret; a shutdown with flush shuts the
// relayed path down and completes once the last event is stored.
TEST(HostedIoAuditRoad, ARelayedConnectionIsAuditedToItsEnd) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("for a network namespace");
  test::Road road;
  road.viewerMode = "relay";
  road.settings = ", \"check_bearer\": false";
  AuditEvents stored;
  std::string sessionId, secretHash;
  test::Result result = test::driveRoad(road, [&](io::FdManager& loop, io::Io* io,
                                                  test::StandinViewer&, test::SctpPeer*,
                                                  test::Result& r, const std::string&) {
    // The road hands over a plain io::Io; the cast gives access to the audit controls.
    auto* hosted = dynamic_cast<HostedIo*>(io);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(hosted->pathType(), kAuditDataRelay);
    // Credentials are set after the connection exists, before auditing starts.
    r.config->setPrincipal(r.standin->session("host_principal").c_str(),
                           r.standin->session("host_password").c_str(), nullptr, nullptr);
    AuditOwner owner(*r.standin);
    io->setHandler(&owner, false);
    // 100 ms interval: two events are stored quickly, with continuations still due when the
    // shutdown comes.
    hosted->setAuditing(true, 100, 100000);
    hosted->startAuditing();
    ASSERT_TRUE(io::test::awaited(loop, "two events stored",
                                  [&] { return r.standin->auditEvents().size() >= 2; }));
    io->shutdown(true, true);
    ASSERT_TRUE(io::test::awaited(loop, "the shutdown", [&] { return owner.shutDown; }));
    stored = owner.storedAtShutdown;

    // The broker's record of the session gives the relay's session id and secret, as base64
    // $bytes, to compare with the events.
    plat::JsonPtr broker = r.standin->callJson("GET", "/_test/broker/123456789");
    plat::JsonObject* relay = broker->asObject()->get("relay")->asObject();
    sessionId = relay->get("session_id")->asObject()->getString("$bytes")->c_str();
    plat::MBuf<unsigned char> secret;
    ASSERT_TRUE(plat::base64Decode(
        relay->get("shared_secret")->asObject()->getString("$bytes")->c_str(), secret));
    // On the relay path, the hash covers the relay's shared secret alone.
    const plat::MBuf<unsigned char> hash = HostedIo::secretHash(rdr::Span{secret.size, secret.buf});
    secretHash = rdr::base64Encode(hash.buf, hash.size).c_str();
  });
  ASSERT_FALSE(stored.empty()) << result.log;
  expectAuditedInOrder(stored);
  for (const auto& event : stored) {
    const auto& p = event.parameters;
    // The five peer-to-peer parameters plus the relay session id at index 5.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[1].second, "data-relay");
    EXPECT_EQ(p[2].second, secretHash);
    EXPECT_EQ(p[3].second, result.viewerPrincipal);
    EXPECT_EQ(p[5], (std::pair<std::string, std::string>("conn-rly-session-id", sessionId)));
  }
  EXPECT_TRUE(result.requests.find("audit PUT /cb/1.6/audit 200") != std::string::npos)
      << result.requests;
}

// A viewer that sends and leaves while its owner reads nothing: on both roads the owner is told
// the viewer has gone, with the viewer's bytes still unread.
TEST(HostedIoRoad, AViewersEndReachesAnOwnerThatReadsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("for a network namespace");
  constexpr int kBytes = 16384;  // a burst of input well inside the receive windows
  for (const char* mode : {"p2p", "relay"}) {
    SCOPED_TRACE(mode);
    test::Road road;
    road.viewerMode = mode;
    struct Owner : io::IoHandler {
      void ioReadable(io::Io*) override { ++readable; }
      void ioPeerClosed(io::Io*) override { ++peerClosed; }
      void ioShutdown(io::Io*) override { gone = true; }
      int readable = 0;
      int peerClosed = 0;
      bool gone = false;
    } owner;
    test::Result result =
        test::driveRoad(road, [&](io::FdManager& loop, io::Io* io, test::StandinViewer& viewer,
                                  test::SctpPeer* sctp, test::Result&, const std::string&) {
          // The owner never reads: ioReadable only counts.
          io->setHandler(&owner, false);
          const std::vector<uint8_t> burst(kBytes, 'k');
          if (std::string(mode) == "p2p") {
            ASSERT_NE(sctp, nullptr);
            ASSERT_TRUE(io::test::runUntil(loop, [&] { return sctp->up(); }));
            io::Io* end = sctp->take();
            struct Quiet : io::IoHandler {
              void ioReadable(io::Io*) override {}
            } quiet;
            end->setHandler(&quiet, false);
            // Peer to peer: the viewer's SCTP end sends the burst, flushes, and shuts down with
            // flush.
            end->getOutStream()->writeBytes(burst.data(), kBytes);
            end->getOutStream()->flush();
            end->shutdown(true, false);
          } else {
            auto joined = viewer.waitFor(loop, "relay-joined");
            ASSERT_TRUE(joined) << viewer.text();
            // The technician's side: connects through the viewer, sends and closes.
            int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(joined->get("tcp_port")->asNumber()->value));
            EXPECT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            EXPECT_EQ(send(tcp, burst.data(), kBytes, MSG_NOSIGNAL), kBytes);
            close(tcp);
          }
          // The peer's close must arrive while the burst is still unread, with no ioReadable in
          // between.
          EXPECT_TRUE(io::test::runUntil(loop, [&] { return owner.peerClosed > 0; }));
          EXPECT_EQ(owner.readable, 0);
          // The closing exchange takes its time on a busy machine; nothing of the connection
          // may outlive the loop.
          io->shutdown(false, true);
          EXPECT_TRUE(io::test::awaited(loop, "the connection's end", [&] { return owner.gone; }));
        });
    ASSERT_TRUE(result.outcome.io) << result.outcome.error << "\n" << result.log;
    // The peer's close is reported exactly once on each road.
    EXPECT_EQ(owner.peerClosed, 1) << result.viewerEvents;
  }
}

}  // namespace
}  // namespace hosted
