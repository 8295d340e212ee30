/*
 * Exercises IceDgram, the engine that runs signed ICE checks and then carries data over the chosen
 * pair. It starts with the packet format (ice::writeCheck, readCheck, checkKey). It then drives
 * one engine in simulated time through FakeSender paths, with the test playing the peer: start
 * registers a handler on each sender, the fixture injects the peer's packets through that handler,
 * and it reads every sent packet back under its own key. After that, two real engines over UDP
 * loopback set up SCTP over their path, and one engine runs against a Python viewer script.
 * Successes and failure messages are collected in IceOutcome.
 */
#include <hosted/native/ConnectivityLabels.h>
#include <hosted/native/IceDgram.h>
#include <hosted/native/tests/FakeIce.h>
#include <hosted/tests/CloudStandin.h>

#include <crypto/Hmac.h>

#include <io/FdManager.h>
#include <io/SctpConnector.h>
#include <io/UdpDgram.h>
#include <io/testing/LossyLink.h>
#include <io/testing/SctpPair.h>
#include <io/tests/RunLoop.h>

#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace hosted;
using hosted::test::fakeRemote;
using hosted::test::FakeSender;
using hosted::test::IceOutcome;
using hosted::test::macFor;
using hosted::test::secret;
using hosted::test::Sent;

namespace {

constexpr int64_t kMs = plat::kTicksPerMs;

// The buffer is sized for the long form. writeCheck returns the length it used, so short types
// shrink the vector (35 against 52 bytes in the test below).
std::vector<uint8_t> packetOf(const ice::Check& check, crypto::Hmac& mac) {
  std::vector<uint8_t> out(ice::kLongLength);
  out.resize(ice::writeCheck(check, mac, out.data()));
  return out;
}

// Every id byte is set to idFill. answeredId is copied only when answered is given; otherwise it
// keeps the default of ice::Check.
ice::Check makeCheck(uint8_t type, uint8_t idFill, uint8_t flag, const uint8_t* answered = nullptr,
                     uint8_t answeredFlag = 0) {
  ice::Check c;
  c.type = type;
  memset(c.id, idFill, sizeof(c.id));
  c.flag = flag;
  if (answered) memcpy(c.answeredId, answered, sizeof(c.answeredId));
  c.answeredFlag = answeredFlag;
  return c;
}

TEST(IceCheckPacket, RoundTripAndRejection) {
  auto mac = macFor(secret(1));
  auto otherMac = macFor(secret(2));
  uint8_t answered[16];
  memset(answered, 0xa5, sizeof(answered));

  for (uint8_t type : {ice::kRequest, ice::kReply, ice::kRequestReply}) {
    SCOPED_TRACE(int(type));
    std::vector<uint8_t> p = packetOf(makeCheck(type, 7, 1, answered, 1), *mac);
    // Only the request-and-reply type carries an answered id and flag, which makes it longer.
    EXPECT_EQ(int(p.size()), type == ice::kRequestReply ? 52 : 35);
    // The first byte is the same for every type.
    EXPECT_EQ(p[0], 0x32);
    ice::Check in;
    ASSERT_TRUE(ice::readCheck(io::Packet{int(p.size()), p.data()}, *mac, in));
    EXPECT_EQ(in.type, type);
    EXPECT_EQ(in.id[15], 7);
    EXPECT_EQ(in.flag, 1);
    if (type == ice::kRequestReply) {
      EXPECT_EQ(memcmp(in.answeredId, answered, 16), 0);
      EXPECT_EQ(in.answeredFlag, 1);
    }
    // Signed under the other secret.
    EXPECT_FALSE(ice::readCheck(io::Packet{int(p.size()), p.data()}, *otherMac, in));
    // Any single changed byte, of the fields or of the MAC.
    for (size_t i = 0; i < p.size(); ++i) {
      std::vector<uint8_t> bad = p;
      bad[i] ^= 0x01;
      EXPECT_FALSE(ice::readCheck(io::Packet{int(bad.size()), bad.data()}, *mac, in)) << i;
    }
    // Cut or extended.
    for (int len : {0, 1, 2, int(p.size()) - 1, int(p.size()) + 1}) {
      std::vector<uint8_t> other = p;
      other.resize(len, 0);
      EXPECT_FALSE(ice::readCheck(io::Packet{len, other.data()}, *mac, in)) << len;
    }
  }
  // A short type with a long body, and an unknown type with a valid MAC.
  std::vector<uint8_t> longReply = packetOf(makeCheck(ice::kRequestReply, 7, 0, answered), *mac);
  // The type byte now names a short type while the packet keeps the long length, and readCheck
  // refuses it.
  longReply[1] = ice::kReply;
  ice::Check in;
  EXPECT_FALSE(ice::readCheck(io::Packet{int(longReply.size()), longReply.data()}, *mac, in));
  // Type 3 is none of the three known types. writeCheck still signs it, but readCheck rejects it.
  ice::Check unknown = makeCheck(3, 7, 0);
  std::vector<uint8_t> p(ice::kLongLength);
  p.resize(ice::writeCheck(unknown, *mac, p.data()));
  EXPECT_FALSE(ice::readCheck(io::Packet{int(p.size()), p.data()}, *mac, in));

  // Only 16-byte secrets make keys: an empty secret would give a key anyone can compute.
  for (int size : {0, 15, 17, 32}) {
    plat::MBuf<unsigned char> s = secret(1, size);
    EXPECT_THROW(ice::checkKey(rdr::Span{s.size, s.buf}), plat::Exception) << size;
  }
}

// Records a copy of each received packet and the text of each error, for later assertions.
struct Acceptor : io::PacketAcceptor {
  void packetReceived(io::Packet p) override { packets.emplace_back(p.data, p.data + p.length); }
  void receiveError(const plat::Exception& e) override { errors.push_back(e.str()); }
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::string> errors;
};

// One engine with fake senders in simulated time; the test plays the peer with packets signed
// under the peer's secret.
class IceEngineTest : public ::testing::Test {
 protected:
  // Resetting the engine first must release every sender's handler; the loop checks this. The
  // handshake and interval settings are then reset so that a test that changes them does not
  // affect the next one.
  ~IceEngineTest() override {
    dgram.reset();
    for (const IceSenderPtr& s : senders)
      EXPECT_EQ(static_cast<FakeSender&>(*s).handler, nullptr) << "left registered";
    hostedIceHandshakes.setValue(4, 10);
    hostedIceInterval.setValue(24, 10);
  }

  // role is ICE_CONTROLLER or ICE_CONTROLLED. With discovery, the engine may add remotes from
  // authentic checks sent by unknown sources (see the discovery test).
  void make(int role, bool discovery = false) {
    dgram = std::make_unique<IceDgram>(role, nullptr, discovery, &outcome);
  }
  // Every fake sender records into the shared sent list. A relay text makes it a relayed sender,
  // and that text later shows as the pair's peer text.
  IceSenderPtr sender(const std::string& local, int family = AF_INET, const char* relay = nullptr) {
    IceSenderPtr s(new FakeSender(local, sent, family, relay));
    senders.push_back(s);
    return s;
  }
  FakeSender& fake(int i) { return static_cast<FakeSender&>(*senders[i]); }
  // Call this after make and the sender calls. It passes every sender created so far, with our
  // secret first and the peer's second.
  void start(const std::vector<IceRemotePtr>& remotes) {
    dgram->start(senders, remotes, ownSecret, peerSecret);
  }

  // The peer's packet from endpoint `from` to sender i.
  void deliver(int i, const std::string& from, const std::vector<uint8_t>& bytes) {
    IceRemotePtr source = fakeRemote(from);
    // The handler exists only while the engine holds the sender registered, that is, after start
    // and before release.
    ASSERT_TRUE(fake(i).handler);
    fake(i).handler->packetReceived(senders[i].get(), io::Packet{int(bytes.size()), bytes.data()},
                                    source);
  }
  void deliver(int i, const std::string& from, const ice::Check& check) {
    deliver(i, from, packetOf(check, *peerMac));
  }
  // A sent packet read back under our key.
  ice::Check read(const Sent& s) {
    ice::Check c;
    // Only check packets read back. Calling this on a data packet fails the expectation.
    EXPECT_TRUE(ice::readCheck(io::Packet{int(s.bytes.size()), s.bytes.data()}, *ownMac, c));
    return c;
  }
  std::vector<std::string> requestsSent() {
    std::vector<std::string> out;
    for (const Sent& s : sent) {
      // Gives "from->to" for each plain request, in send order. Replies and request-replies are
      // skipped.
      if (read(s).type == ice::kRequest) out.push_back(s.from + "->" + s.to);
    }
    return out;
  }

  // Simulated time: the engine's timers fire as runFor and runUntil advance it.
  io::testing::SimClock sim;
  // The two secrets differ, so a packet signed under ownSecret but delivered as the peer's counts
  // as forged.
  plat::MBuf<unsigned char> ownSecret = secret(0x11);
  plat::MBuf<unsigned char> peerSecret = secret(0x22);
  std::unique_ptr<crypto::Hmac> ownMac = macFor(ownSecret);
  std::unique_ptr<crypto::Hmac> peerMac = macFor(peerSecret);
  std::vector<Sent> sent;
  std::vector<IceSenderPtr> senders;
  IceOutcome outcome;
  std::unique_ptr<IceDgram> dgram;
};

TEST_F(IceEngineTest, PairsArePacedInOrderUntilTheChecksTimeOut) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s0");
  sender("s1");
  sender("s6", AF_INET6);
  start({fakeRemote("r0"), fakeRemote("r1"), fakeRemote("r6", AF_INET6), fakeRemote("r2")});
  // Only the IPv4 remotes are prepared on the IPv4 sender s0, in the order given.
  EXPECT_EQ(fake(0).prepared, (std::vector<std::string>{"r0", "r1", "r2"}));
  sim.runFor(1 * kMs);
  // Pairs by (larger index, smaller index); the first request goes out at once.
  const std::vector<std::string> pass = {"s0->r0", "s0->r1", "s1->r0", "s1->r1",
                                         "s6->r6", "s0->r2", "s1->r2"};
  // At 24 ms spacing, the six requests after the first take six intervals, which covers all seven
  // pairs.
  sim.runFor(6 * 24 * kMs);
  EXPECT_EQ(requestsSent(), pass);
  // After the last pair the pass is stretched to about 500 ms: 500 - 7 x 24.
  sim.runFor((500 - 7 * 24 - 2) * kMs);
  EXPECT_EQ(requestsSent().size(), 7u);
  sim.runFor(2 * kMs);
  EXPECT_EQ(requestsSent().size(), 8u);
  // Five requests per pair with the default four handshakes, then the end.
  ASSERT_TRUE(sim.runUntil([&] { return !outcome.failures.empty(); }, 5000 * kMs));
  // 7 pairs x 5 requests = 35.
  EXPECT_EQ(requestsSent().size(), 35u);
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{"ICE timed out: no pair exchanged checks (controlling side)"});
  EXPECT_EQ(fake(0).handler, nullptr);  // released on failure
  EXPECT_TRUE(dgram->isStopped());
}

// The only sender is IPv6 and the only remote is IPv4, so no pair forms and the first tick reports
// it.
TEST_F(IceEngineTest, WithoutPairsTheFirstTickFails) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s6", AF_INET6);
  start({fakeRemote("r0")});
  sim.runFor(1 * kMs);
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"No candidate pairs available"});
}

// start rejects the empty peer secret before registering any handler, so nothing goes out even
// after a second.
TEST_F(IceEngineTest, BadSecretsStartNothing) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s0");
  EXPECT_THROW(dgram->start(senders, {fakeRemote("r0")}, ownSecret, plat::MBuf<unsigned char>()),
               plat::Exception);
  EXPECT_EQ(fake(0).handler, nullptr);
  sim.runFor(1000 * kMs);
  EXPECT_TRUE(sent.empty());
}

TEST_F(IceEngineTest, ControllerExchangesActivatesAndCarriesData) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s0");
  start({fakeRemote("r0")});
  // These names come back from getPeerName and getPeerAddress once a pair is active.
  dgram->setPeerNames("peer", "peer-address");
  sim.runFor(1 * kMs);
  ASSERT_EQ(sent.size(), 1u);
  const ice::Check request = read(sent[0]);
  // Flag 0 marks an ordinary check; flag 1 marks the activation below.
  EXPECT_EQ(request.flag, 0);

  Acceptor acceptor;
  // Data starts with two big-endian 16-bit ports, here 0x26ab = 9899 for both, which matches this
  // acceptor's pair.
  dgram->addAcceptor(&acceptor, 9899, 9899, true);
  // Before activation nothing passes: no data, no sending.
  const std::vector<uint8_t> data = {0x26, 0xab, 0x26, 0xab, 'x'};
  deliver(0, "r0", data);
  EXPECT_TRUE(acceptor.packets.empty());
  io::Packet piece{1, data.data()};
  // Before activation, send is an assertion failure, receive and setHandler throw, and the getters
  // report 0, -1 and null.
  EXPECT_THROW(dgram->send(io::PacketBufs{1, &piece}), plat::AssertionFail);
  EXPECT_THROW(dgram->receive(), plat::Exception);
  EXPECT_THROW(dgram->setHandler(nullptr), plat::Exception);
  EXPECT_EQ(dgram->getMaxPayload(), 0);
  EXPECT_EQ(dgram->getBandwidth(), -1);
  EXPECT_EQ(dgram->getPairPeerText(), nullptr);

  // A reply before the peer's request, and replies to other ids, change nothing.
  deliver(0, "r0", makeCheck(ice::kReply, 0, 0));
  uint8_t wrong[16] = {};
  deliver(0, "r0", makeCheck(ice::kReply, request.id[0] ^ 1, 0));
  // This reply has the right id, but the peer has not yet sent its own request, so it completes
  // nothing.
  deliver(0, "r0",
          packetOf(
              [&] {
                ice::Check c = makeCheck(ice::kReply, 0, 0);
                memcpy(c.id, request.id, 16);
                return c;
              }(),
              *peerMac));
  // Forged: signed under our own secret, or from an endpoint without a pair.
  deliver(0, "r0", packetOf(makeCheck(ice::kRequestReply, 9, 0, request.id), *ownMac));
  deliver(0, "elsewhere", makeCheck(ice::kRequestReply, 9, 0, request.id));
  // None of these got an answer: sent still holds only the first request.
  EXPECT_EQ(sent.size(), 1u);

  // The peer's request with an answer to another id: answered, no exchange yet.
  deliver(0, "r0", makeCheck(ice::kRequestReply, 9, 0, wrong));
  ASSERT_EQ(sent.size(), 2u);
  ice::Check reply = read(sent[1]);
  EXPECT_EQ(reply.type, ice::kReply);
  // The reply echoes the peer's id.
  EXPECT_EQ(reply.id[0], 9);
  // The right answer completes the exchange and the pair is activated at once.
  ice::Check answer = makeCheck(ice::kReply, 0, 0);
  memcpy(answer.id, request.id, 16);
  // Both directions are now done: our request was answered and the peer's was answered. The
  // controller therefore sends the activation, a request with flag 1, and connects the sender to
  // r0.
  deliver(0, "r0", answer);
  ASSERT_EQ(sent.size(), 3u);
  ice::Check activation = read(sent[2]);
  EXPECT_EQ(activation.type, ice::kRequest);
  EXPECT_EQ(activation.flag, 1);
  EXPECT_EQ(fake(0).connectedTo, "r0");
  // succeeded stays 0 until the activation itself is answered.
  EXPECT_EQ(outcome.succeeded, 0);
  // The activation reply confirms it.
  answer.flag = 1;
  deliver(0, "r0", answer);
  EXPECT_EQ(outcome.succeeded, 1);
  // A repeated activation reply does not count twice.
  deliver(0, "r0", answer);
  EXPECT_EQ(outcome.succeeded, 1);

  // Data of a registered port pair reaches its acceptor, other data does not.
  deliver(0, "r0", data);
  // Ports 9899 -> 1 match no registered pair, so this packet is dropped.
  deliver(0, "r0", std::vector<uint8_t>{0x26, 0xab, 0x00, 0x01});
  EXPECT_EQ(acceptor.packets, std::vector<std::vector<uint8_t>>{data});
  // A check from the peer is still answered.
  deliver(0, "r0", makeCheck(ice::kRequest, 9, 1));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(read(sent[3]).type, ice::kReply);
  // Sending goes through the active pair.
  dgram->send(io::PacketBufs{1, &piece});
  EXPECT_EQ(sent.back().to, "r0");
  EXPECT_EQ(sent.back().bytes, std::vector<uint8_t>{data[0]});
  EXPECT_EQ(dgram->getMaxPayload(), 1200);
  EXPECT_EQ(dgram->getBandwidth(), 5000);
  EXPECT_STREQ(dgram->getPeerName(), "peer");
  EXPECT_STREQ(dgram->getPeerAddress(), "peer-address");
  EXPECT_STREQ(dgram->getPairPeerText(), "r0");
  EXPECT_EQ(dgram->getPairViaText(), nullptr);
  dgram->setPayloadEstimate(900);
  dgram->setPayloadEstimate(500);
  // The estimate keeps the larger value set: 900 and then 500 leaves 900.
  EXPECT_EQ(dgram->getPayloadEstimate(), 900);

  // Errors of the path go to the acceptors; stopping keeps the path.
  fake(0).handler->receiveFailed(senders[0].get(), plat::Exception("late"));  // grace period
  EXPECT_TRUE(acceptor.errors.empty());
  // Once kGraceMs has passed, the next receive failure is passed on to the acceptors.
  sim.runFor(IceDgram::kGraceMs * kMs);
  fake(0).handler->receiveFailed(senders[0].get(), plat::Exception("broken"));
  EXPECT_EQ(acceptor.errors, std::vector<std::string>{"broken"});
  // After stop, data still reaches the acceptor, which brings its count to 2.
  dgram->stop();
  deliver(0, "r0", data);
  EXPECT_EQ(acceptor.packets.size(), 2u);
  dgram->addAcceptor(&acceptor, 9899, 9899, false);
  EXPECT_TRUE(outcome.failures.empty());
}

TEST_F(IceEngineTest, ActivationIsRetriedThenGivenUp) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s0");
  start({fakeRemote("r0")});
  sim.runFor(1 * kMs);
  ice::Check request = read(sent[0]);
  // The peer's request in state 1, then its reply in state 2.
  deliver(0, "r0", makeCheck(ice::kRequest, 9, 0));
  ice::Check answer = makeCheck(ice::kReply, 0, 0);
  memcpy(answer.id, request.id, 16);
  deliver(0, "r0", answer);
  ASSERT_TRUE(sim.runUntil([&] { return !outcome.failures.empty(); }, 5000 * kMs));
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"ICE activation timed out"});
  int activations = 0;
  for (const Sent& s : sent)
    activations += read(s).type == ice::kRequest && read(s).flag == 1;
  EXPECT_EQ(activations, 5);  // the first and four retries, 200 ms apart
  EXPECT_EQ(outcome.succeeded, 0);
}

// A relayed pair that completes first waits up to a second for a direct one.
TEST_F(IceEngineTest, RelayedPairWaitsForDirectOnes) {
  for (bool directCompletes : {true, false}) {
    SCOPED_TRACE(directCompletes);
    // Each pass clears sent and senders and builds a fresh engine. dgram.reset at the end releases
    // the handlers before the next pass replaces the senders.
    sent.clear();
    senders.clear();
    make(IceDgram::ICE_CONTROLLER);
    sender("direct");
    sender("turn", AF_INET, "turn-server:3478");
    start({fakeRemote("r0")});
    // Pairs: (direct, r0) then (turn, r0).
    ASSERT_TRUE(sim.runUntil([&] { return sent.size() == 2; }, 100 * kMs));
    ice::Check relayedRequest = read(sent[1]);
    // The peer completes the relayed pair with a single request-and-reply that answers the
    // engine's request.
    deliver(1, "r0", makeCheck(ice::kRequestReply, 8, 0, relayedRequest.id));
    const int64_t exchangedAt = sim.now();
    const size_t before = sent.size();
    if (directCompletes) {
      // 300 ms is less than kDirectWaitMs, so the relayed pair is still waiting when the direct
      // pair completes.
      sim.runFor(300 * kMs);
      const ice::Check directRequest = read(sent[0]);
      deliver(0, "r0", makeCheck(ice::kRequestReply, 9, 0, directRequest.id));
      EXPECT_EQ(fake(0).connectedTo, "r0");  // at once, and the better pair
      EXPECT_EQ(sent.back().from, "direct");
    } else {
      ASSERT_TRUE(sim.runUntil([&] { return !fake(1).connectedTo.empty(); }, 2000 * kMs));
      // With no direct exchange, the relayed pair is activated exactly kDirectWaitMs after it
      // exchanged.
      EXPECT_EQ(sim.now() - exchangedAt, IceDgram::kDirectWaitMs * kMs);
      // For a relayed pair, the peer text is the relay server, the to text is the remote, and the
      // via text names the relayed sender.
      EXPECT_STREQ(dgram->getPairPeerText(), "turn-server:3478");
      EXPECT_STREQ(dgram->getPairToText(), "r0");
      EXPECT_STREQ(dgram->getPairViaText(), "relayed:1");
    }
    // Either way, the last packet sent is an activation.
    EXPECT_EQ(read(sent.back()).flag, 1);
    EXPECT_GT(sent.size(), before);
    dgram.reset();
  }
}

TEST_F(IceEngineTest, TransportErrorsClearTheirPairsExceptRefusals) {
  make(IceDgram::ICE_CONTROLLER);
  sender("s0");
  sender("s1");
  start({fakeRemote("r0")});
  sim.runFor(1 * kMs);
  // A refusal on s0 keeps its pair, while ENETDOWN on s1 removes s1's pair. From then on only
  // s0->r0 requests go out.
  fake(0).handler->receiveFailed(senders[0].get(),
                                 plat::SystemException("recvfrom()", ECONNREFUSED));
  fake(0).handler->receiveFailed(senders[1].get(), plat::SystemException("recvfrom()", ENETDOWN));
  sim.runFor(1000 * kMs);
  for (const std::string& r : requestsSent())
    EXPECT_EQ(r, "s0->r0");
  EXPECT_TRUE(outcome.failures.empty());
  // The last pair gone: the checks are done at once.
  fake(0).handler->packetTooLarge(senders[0].get(), io::DgramFragException());
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{"ICE timed out: no pair exchanged checks (controlling side)"});
}

TEST_F(IceEngineTest, DiscoveryAddsAuthenticSourcesUpToTheLimit) {
  make(IceDgram::ICE_CONTROLLED, true);
  sender("s0");
  start({fakeRemote("r0")});
  // Unsigned or forged checks from a new source add nothing.
  deliver(0, "new", packetOf(makeCheck(ice::kRequest, 1, 0), *ownMac));
  EXPECT_TRUE(sent.empty());
  // i runs from 1 to kMaxRemotes + 2. Only kMaxRemotes - 1 new sources fit beside r0, and each
  // gets one request-and-reply.
  for (int i = 1; i < IceDgram::kMaxRemotes + 3; ++i)
    deliver(0, "new" + std::to_string(i), makeCheck(ice::kRequest, 1, 0));
  // Answered with request and reply, up to 20 remotes in all.
  ASSERT_EQ(int(sent.size()), IceDgram::kMaxRemotes - 1);
  EXPECT_EQ(sent[0].to, "new1");
  EXPECT_EQ(read(sent[0]).type, ice::kRequestReply);
  // r0 plus the added remotes makes kMaxRemotes prepared remotes.
  EXPECT_EQ(fake(0).prepared.size(), size_t(IceDgram::kMaxRemotes));
}

TEST_F(IceEngineTest, ControlledSideActivatesOnTheActivationRequest) {
  make(IceDgram::ICE_CONTROLLED);
  sender("s0");
  start({fakeRemote("r0")});
  sim.runFor(74 * kMs);
  EXPECT_TRUE(sent.empty());  // the controlled side waits 75 ms
  sim.runFor(1 * kMs);
  ASSERT_EQ(sent.size(), 1u);
  ice::Check request = read(sent[0]);
  // The controller's request and reply completes the pair.
  deliver(0, "r0", makeCheck(ice::kRequestReply, 5, 0, request.id));
  EXPECT_EQ(outcome.succeeded, 0);
  // Its activation request is answered with the flag echoed and activates.
  deliver(0, "r0", makeCheck(ice::kRequest, 5, 1));
  EXPECT_EQ(outcome.succeeded, 1);
  ice::Check echo = read(sent.back());
  EXPECT_EQ(echo.type, ice::kReply);
  EXPECT_EQ(echo.flag, 1);
  EXPECT_EQ(fake(0).connectedTo, "r0");
  // A repeated activation request is not counted again.
  deliver(0, "r0", makeCheck(ice::kRequest, 5, 1));
  EXPECT_EQ(outcome.succeeded, 1);
  // Once activated, no timeout fires later.
  sim.runFor(10000 * kMs);
  EXPECT_TRUE(outcome.failures.empty());
}

// Nothing came back: the controlled side gives up when its checks end.
TEST_F(IceEngineTest, ControlledSideWithoutAnExchangeTimesOut) {
  make(IceDgram::ICE_CONTROLLED);
  sender("s0");
  start({fakeRemote("r0")});
  ASSERT_TRUE(sim.runUntil([&] { return !outcome.failures.empty(); }, 10000 * kMs));
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{"ICE timed out: no pair exchanged checks (controlled side)"});
}

TEST_F(IceEngineTest, ControlledSideWaitsForTheActivationThenTimesOut) {
  make(IceDgram::ICE_CONTROLLED);
  sender("s0");
  start({fakeRemote("r0")});
  sim.runFor(75 * kMs);
  ice::Check request = read(sent[0]);
  deliver(0, "r0", makeCheck(ice::kRequestReply, 5, 0, request.id));
  const int64_t exchangedAt = sim.now();
  ASSERT_TRUE(sim.runUntil([&] { return !outcome.failures.empty(); }, 10000 * kMs));
  // Worked: (4 + 25) x 200 ms = 5800 ms, the figure in the message.
  EXPECT_EQ(sim.now() - exchangedAt, (4 + 25) * 200 * kMs);
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{
                "ICE timed out: the controlling side activated no pair (waited 5800 ms)"});
}

// Two engines over UDP on loopback, controlling and controlled, then SCTP over the chosen path.
struct SctpResult : io::IoConnected {
  void connected(io::IoConnector*, io::Io* io) override { this->io = static_cast<io::SctpIo*>(io); }
  void connectFailed(io::IoConnector*, plat::Exception& e) override { error = e.str(); }
  io::SctpIo* io = nullptr;
  std::string error;
};

// Builds an IpInfo from d's socket. It serves as the remote for the other engine and as the
// expected endpoint text.
io::IpInfo addressOf(io::UdpDgram& d) {
  return io::IpInfo(d.socket, true);
}

TEST(IceDgramLoopback, BothRolesActivateAndCarrySctp) {
  io::FdManager loop;
  // Port 0 lets the system choose a free port.
  UdpDgramPtr socketA(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
  UdpDgramPtr socketB(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
  IceOutcome outcomeA, outcomeB;
  plat::SharedPtr<IceDgram> a(new IceDgram(IceDgram::ICE_CONTROLLER, nullptr, false, &outcomeA));
  plat::SharedPtr<IceDgram> b(new IceDgram(IceDgram::ICE_CONTROLLED, nullptr, false, &outcomeB));
  plat::MBuf<unsigned char> secretA = secret(0x5a), secretB = secret(0xa5);
  // Each engine's own secret is the other's peer secret, so each side's checks verify on the
  // other.
  a->start({IceSenderPtr(makeUdpIceSender(socketA).release())},
           {makeIpIceRemote(addressOf(*socketB), nullptr, nullptr, -1)}, secretA, secretB);
  b->start({IceSenderPtr(makeUdpIceSender(socketB).release())},
           {makeIpIceRemote(addressOf(*socketA), nullptr, nullptr, -1)}, secretB, secretA);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return outcomeA.succeeded && outcomeB.succeeded; }));
  // The activated pair sets socketA's peer to B's endpoint.
  EXPECT_STREQ(socketA->getPeerName(), addressOf(*socketB).getEndpointText());
  EXPECT_STREQ(b->getPairPeerText(), addressOf(*socketA).getEndpointText());

  // The engines serve as the datagram transport under SCTP, with port 9899 on both ends.
  auto connectorA = std::make_unique<io::SctpConnector>(a, 9899, 9899);
  auto connectorB = std::make_unique<io::SctpConnector>(b, 9899, 9899);
  SctpResult resultA, resultB;
  connectorA->start(&resultA);
  connectorB->start(&resultB);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return resultA.io && resultB.io; }));
  // The connectors are dropped once each side holds its SctpIo.
  connectorA.reset();
  connectorB.reset();
  io::testing::SctpEnd endA, endB;
  endA.io = resultA.io;
  endB.io = resultB.io;
  resultA.io->setHandler(&endA, true);
  resultB.io->setHandler(&endB, true);
  // 200,000 bytes each way; each SctpEnd counts what arrives and flags corruption.
  endA.send(200'000);
  endB.send(200'000);
  ASSERT_TRUE(io::test::runUntil(
      loop, [&] { return endA.received == 200'000 && endB.received == 200'000; }));
  EXPECT_FALSE(endA.corrupt || endB.corrupt);
  EXPECT_TRUE(outcomeA.failures.empty() && outcomeB.failures.empty());
  // The associations shut down gracefully over the path and then let it go.
  resultA.io->shutdown(false, false);
  resultB.io->shutdown(false, false);
  EXPECT_TRUE(io::test::runUntil(loop, [&] { return a.unique() && b.unique(); }));
}

// The stand-in viewer's side of the checks (its ControlledIce) against the engine over UDP: the
// viewer's script echoes every data datagram after the activation.
class IceViewerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(IceViewerTest, AgainstTheStandinViewer) {
  const std::string mode = GetParam();
  io::FdManager loop;
  plat::test::TempDir dir;
  UdpDgramPtr socket(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
  // The script receives peer as its own secret and own as its peer secret, since the two sides are
  // mirrored.
  plat::MBuf<unsigned char> own = secret(0x31), peer = secret(0x42);
  const std::string script = R"(
import asyncio, sys, json, viewer
host_port, out, mode, own_hex, peer_hex, label = sys.argv[1:7]
async def main():
    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    log = open(out + ".events", "w")
    def events(name, **fields):
        log.write(json.dumps(dict(event=name, **fields)) + "\n"); log.flush()
        if name == "ice-failed": done.set()
    holder = {}
    def echo(data):
        holder["ice"].send_data(data)
        events("data", length=len(data))
        done.set()
    ice = viewer.ControlledIce(viewer.mac_key(label.encode(), bytes.fromhex(own_hex)),
                               viewer.mac_key(label.encode(), bytes.fromhex(peer_hex)),
                               events, on_data=echo, answer=(mode == "p2p"))
    holder["ice"] = ice
    transport, _ = await loop.create_datagram_endpoint(lambda: ice, local_addr=("127.0.0.1", 0))
    with open(out + ".tmp", "w") as f:
        f.write(str(transport.get_extra_info("sockname")[1]))
    import os; os.rename(out + ".tmp", out)
    ice.start([("127.0.0.1", int(host_port))])
    try:
        await asyncio.wait_for(done.wait(), 20 if mode == "p2p" else 6)
    except asyncio.TimeoutError:
        pass
    await asyncio.sleep(0.2)
    ice.close()
asyncio.run(main())
)";
  // The script writes the port to a .tmp file and renames it, so a read of portFile never sees a
  // partial number.
  const std::string portFile = dir / "port";
  // Joined on every way out, also when an assertion ends the test early.
  std::jthread viewer([&] {
    test::standinPython(script, std::to_string(addressOf(*socket).getPort()) + " '" + portFile +
                                    "' " + mode + " " + plat::hexEncode(peer).c_str() + " " +
                                    plat::hexEncode(own).c_str() + " " + kIceCheckLabel);
  });
  std::string portText;
  // Polls until the script's port number can be read.
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    std::ifstream in(portFile);
    return bool(std::getline(in, portText));
  }));
  IceOutcome outcome;
  plat::SharedPtr<IceDgram> dgram(new IceDgram(IceDgram::ICE_CONTROLLER, nullptr, false, &outcome));
  dgram->start({IceSenderPtr(makeUdpIceSender(socket).release())},
               {makeIpIceRemote(io::IpInfo::fromNumericText("127.0.0.1", std::stoi(portText)),
                                nullptr, nullptr, -1)},
               own, peer);
  ASSERT_TRUE(
      io::test::runUntil(loop, [&] { return outcome.succeeded || !outcome.failures.empty(); }));
  Acceptor acceptor;
  // In p2p mode the script answers checks, so the engine activates and the echoed data returns to
  // the acceptor. In silent mode nothing is answered and the controller times out.
  if (mode == "p2p") {
    EXPECT_EQ(outcome.succeeded, 1);
    dgram->addAcceptor(&acceptor, 2000, 1000, true);
    const uint8_t data[] = {0x03, 0xe8, 0x07, 0xd0, 'h', 'i'};  // ports 1000 -> 2000
    io::Packet p{int(sizeof(data)), data};
    dgram->send(io::PacketBufs{1, &p});
    EXPECT_TRUE(io::test::runUntil(
        loop, [&] { return !acceptor.packets.empty(); }, 5000));
  } else {
    EXPECT_EQ(outcome.failures, std::vector<std::string>{
                                    "ICE timed out: no pair exchanged checks (controlling side)"});
  }
  // Joined before the events are read, since the script writes them until it exits.
  viewer.join();
  std::ifstream in(dir / "port.events");
  std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (mode == "p2p") {
    EXPECT_NE(events.find("\"activated\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"data\""), std::string::npos) << events;
  }
}

// Runs the viewer test once for each mode.
INSTANTIATE_TEST_SUITE_P(Modes, IceViewerTest, ::testing::Values("p2p", "silent"));

}  // namespace
