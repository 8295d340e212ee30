#include <io/SctpIo.h>

#include <io/testing/SctpPair.h>

#include <plat/String.h>
#include <plat/time.h>
#include <rdr/BigEndian.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace io {
namespace {

using testing::LinkConfig;
using testing::SctpPair;
using testing::SimClock;

constexpr int64_t kMs = plat::kTicksPerMs;
constexpr int64_t kSecond = plat::kTicksPerSecond;

LinkConfig delayed(int64_t ms) {
  LinkConfig c;
  c.delay = ms * kMs;
  return c;
}

// An established pair whose end a sends through a tap.
struct TappedPair {
  explicit TappedPair(const LinkConfig& link = delayed(20), bool probing = false)
      : pair(link, link), tap(pair.tapA) {
    tap.record = true;
    pair.open(true, true, probing);
  }
  bool establish() {
    return sim.runUntil([&] { return pair.established(); }, 10 * kSecond);
  }
  // Hands a packet from the peer to a, with a's ports and the tag given.
  void inject(uint32_t tag, std::vector<uint8_t> chunks) {
    std::vector<uint8_t> p = {0x26,
                              0xab,
                              0x26,
                              0xab,
                              uint8_t(tag >> 24),
                              uint8_t(tag >> 16),
                              uint8_t(tag >> 8),
                              uint8_t(tag),
                              0,
                              0,
                              0,
                              0};
    p.insert(p.end(), chunks.begin(), chunks.end());
    pair.a.io->packetReceived(Packet{static_cast<int>(p.size()), p.data()});
  }

  SimClock sim;
  SctpPair pair;
  testing::Tap& tap;
};

std::vector<uint8_t> heartbeatChunk() {
  return {4, 0, 0, 12, 0, 1, 0, 8, 1, 2, 3, 4};
}

TEST(SctpIo, SimultaneousOpenThenDataBothWays) {
  SimClock sim;
  SctpPair pair(delayed(20), delayed(20));
  pair.open();
  ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 5 * kSecond));
  SctpIo* a = pair.a.io;
  SctpIo* b = pair.b.io;
  EXPECT_EQ(a->getState(), SctpIo::kEstablished);
  EXPECT_EQ(b->getState(), SctpIo::kEstablished);
  EXPECT_EQ(a->getPeerTag(), b->getMyTag());
  EXPECT_EQ(b->getPeerTag(), a->getMyTag());

  pair.a.send(3'000'000);
  pair.b.send(1'000'000);
  ASSERT_TRUE(sim.runUntil(
      [&] { return pair.b.received == 3'000'000 && pair.a.received == 1'000'000; }, 60 * kSecond));
  EXPECT_FALSE(pair.a.corrupt);
  EXPECT_FALSE(pair.b.corrupt);
}

// 100 MB each way, intact and in order, whatever the link loses, reorders or duplicates.
TEST(SctpIo, BulkTransferSurvivesLossAndReordering) {
  for (double loss : {0.0, 0.01, 0.05}) {
    SCOPED_TRACE(loss);
    SimClock sim;
    LinkConfig link = delayed(25);
    link.rate = 20'000'000;
    link.queueBytes = 1'000'000;
    link.loss = loss;
    link.reorder = loss;
    link.reorderDelay = 5 * kMs;
    link.duplicate = loss / 5;
    SctpPair pair(link, link, 7);
    pair.open();
    ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 10 * kSecond));
    constexpr int64_t kBytes = 100'000'000;
    pair.a.send(kBytes);
    pair.b.send(kBytes);
    ASSERT_TRUE(sim.runUntil([&] { return pair.b.received == kBytes && pair.a.received == kBytes; },
                             600 * kSecond))
        << pair.b.received << " " << pair.a.received;
    EXPECT_FALSE(pair.a.corrupt);
    EXPECT_FALSE(pair.b.corrupt);
    EXPECT_FALSE(pair.a.readError || pair.b.readError);
  }
}

// Nothing answers: INIT goes out at 0, 0.5, 1.5, 3.5, 7.5 and 15.5 s, and at 31.5 s the
// association gives up with a time-out and sends nothing more.
// A path that refuses packets now and then (a full local queue) in the middle of a burst: the
// chunks of a refused packet, and of those built after it, were never sent, so they go out later
// as first transmissions and nothing is retransmitted.
TEST(SctpIo, RefusedPacketsInABurstStayUnsent) {
  SimClock sim;
  LinkConfig link = delayed(5);
  SctpPair pair(link, link);
  int handed = 0, refused = 0;
  pair.tapA.refuse = [&](Packet p) {
    // DATA packets only, every seventh.
    if (p.length < 13 || p.data[12] != 0 || ++handed % 7) return false;
    ++refused;
    return true;
  };
  pair.open();
  ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 10 * kSecond));
  constexpr int64_t kBytes = 3'000'000;
  pair.a.send(kBytes);
  ASSERT_TRUE(sim.runUntil([&] { return pair.b.received == kBytes; }, 120 * kSecond));
  EXPECT_FALSE(pair.b.corrupt);
  EXPECT_GT(refused, 10);
  EXPECT_EQ(pair.a.io->sendSide().chunksRetransmitted, 0u);
  EXPECT_EQ(pair.link.stats(0).lost, 0);
}

TEST(SctpIo, InitScheduleAndHandshakeTimeOut) {
  SimClock sim;
  SctpPair pair(delayed(10), delayed(10));
  std::vector<int64_t> sent;
  struct Recorder : DgramHandler {
    void dgramReadable(Dgram* from) override {
      while (from->receive().data)
        times->push_back(sim->now());
    }
    std::vector<int64_t>* times;
    SimClock* sim;
  } recorder;
  recorder.times = &sent;
  recorder.sim = &sim;
  pair.switchB.reset();
  pair.tapB.setHandler(&recorder);
  int64_t start = sim.now();
  pair.open(true, false);
  ASSERT_TRUE(sim.runUntil([&] { return pair.a.shutDown; }, 60 * kSecond));
  EXPECT_EQ(sim.now() - start, 31'500 * kMs);
  EXPECT_EQ(pair.a.errorCode, ETIMEDOUT);
  std::vector<int64_t> expected;
  for (int64_t ms : {0, 500, 1500, 3500, 7500, 15500})
    expected.push_back(start + ms * kMs + 10 * kMs);
  EXPECT_EQ(sent, expected);
  sim.runFor(60 * kSecond);
  EXPECT_EQ(sent.size(), expected.size());
  pair.tapB.setHandler(nullptr);
}

// Owner shuts down with data still in flight: everything written arrives, then the end of the
// stream; the peer's shutdown completes the exchange and both owners hear ioShutdown.
TEST(SctpIo, GracefulShutdownDeliversEverything) {
  SimClock sim;
  SctpPair pair(delayed(20), delayed(20));
  pair.open();
  ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 5 * kSecond));
  pair.a.send(1'000'000);
  pair.a.io->shutdown(true, true);
  EXPECT_EQ(pair.a.io->getState(), SctpIo::kShutdownPending);
  ASSERT_TRUE(sim.runUntil([&] { return pair.b.endOfStream; }, 30 * kSecond));
  EXPECT_EQ(pair.b.received, 1'000'000);
  EXPECT_FALSE(pair.b.corrupt);
  EXPECT_EQ(pair.b.io->getState(), SctpIo::kShutdownReceived);
  // Writing after the peer's shutdown fails with ECONNABORTED.
  pair.b.io->getOutStream()->writeU8(1);
  try {
    pair.b.io->getOutStream()->flush();
    ADD_FAILURE() << "no error";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ECONNABORTED);
  }
  pair.b.io->shutdown(true, true);
  ASSERT_TRUE(sim.runUntil([&] { return pair.a.shutDown && pair.b.shutDown; }, 30 * kSecond));
  EXPECT_EQ(pair.a.errorCode, 0) << pair.a.errorText;
  EXPECT_EQ(pair.b.errorCode, 0) << pair.b.errorText;
  // Only the side whose peer ended first hears of it.
  EXPECT_EQ(pair.a.peerClosed, 0);
  EXPECT_EQ(pair.b.peerClosed, 1);
}

// Data the peer has gap-acknowledged has reached it: while one lost chunk keeps everything
// behind it from the reader, only that chunk is still in transit.
TEST(SctpIo, GapAcknowledgedDataIsNoLongerInTransit) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  std::optional<uint32_t> lost;
  bool losing = true;
  t.tap.drop = [&](Packet p) {
    if (p.length < 20 || p.data[12] != sctp::kData) return false;
    const uint32_t tsn = rdr::loadU32(p.data + 16);
    if (!lost) lost = tsn;
    return losing && tsn == *lost;
  };
  constexpr int kBytes = 100'000;
  t.pair.a.send(kBytes);
  rdr::OutStream* out = t.pair.a.io->getOutStream();
  ASSERT_TRUE(t.sim.runUntil(
      [&] {
        return t.pair.a.written == kBytes && out->bytesPending() == 0 &&
               out->bytesInTransit() <= sctp::kMaxPacket;
      },
      5 * kSecond))
      << out->bytesInTransit();
  EXPECT_EQ(t.pair.b.received, 0);
  losing = false;
  EXPECT_TRUE(t.sim.runUntil(
      [&] { return t.pair.b.received == kBytes && out->bytesInTransit() == 0; }, 30 * kSecond));
}

// An owner that has stopped reading still hears, once, that the peer has ended, by SHUTDOWN or
// ABORT, with the peer's data still unread; reading again then gives all of it and the end.
TEST(SctpIo, ThePeersEndReachesAnOwnerThatReadsNothing) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "ABORT" : "SHUTDOWN");
    TappedPair t;
    ASSERT_TRUE(t.establish());
    testing::SctpEnd& owner = t.pair.a;
    owner.io->setHandler(&owner, false);
    t.pair.b.send(100'000);
    if (abort) {
      ASSERT_TRUE(t.sim.runUntil(
          [&] { return t.pair.b.written == 100'000 && t.pair.b.io->sendSide().allAcked(); },
          10 * kSecond));
      t.inject(owner.io->getMyTag(), {sctp::kAbort, 0, 0, 4});
    } else {
      t.pair.b.io->shutdown(true, true);
    }
    ASSERT_TRUE(t.sim.runUntil([&] { return owner.peerClosed > 0; }, 10 * kSecond));
    EXPECT_EQ(owner.received, 0);
    if (abort) {
      // A read finds the abort.
      owner.ioReadable(owner.io);
      ASSERT_TRUE(owner.readError.has_value());
      EXPECT_EQ(owner.readErrorCode, ECONNRESET);
    } else {
      owner.io->setHandler(&owner, true);
      ASSERT_TRUE(t.sim.runUntil([&] { return owner.endOfStream; }, kSecond));
      EXPECT_EQ(owner.received, 100'000);
      EXPECT_FALSE(owner.corrupt);
    }
    EXPECT_EQ(owner.peerClosed, 1);
  }
}

TEST(SctpIo, SimultaneousShutdown) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  t.pair.a.io->shutdown(true, true);
  t.pair.b.io->shutdown(true, true);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.a.shutDown && t.pair.b.shutDown; }, 30 * kSecond));
  EXPECT_EQ(t.pair.a.errorCode, 0) << t.pair.a.errorText;
  EXPECT_EQ(t.pair.b.errorCode, 0) << t.pair.b.errorText;
  // Each side sent SHUTDOWN, answered the other's with SHUTDOWN ACK, and completed.
  EXPECT_EQ(t.tap.withFirstChunk(sctp::kShutdown).size(), 1u);
  EXPECT_EQ(t.tap.withFirstChunk(sctp::kShutdownAck).size(), 1u);
  EXPECT_EQ(t.tap.withFirstChunk(sctp::kShutdownComplete).size(), 1u);
  EXPECT_TRUE(t.tap.withFirstChunk(sctp::kAbort).empty());
}

// On a slow link the guard time runs out with data unsent: that data is dropped and the
// SHUTDOWN follows; a peer that then never shuts down is aborted when the guard time runs out
// again.
TEST(SctpIo, ShutdownGuardTimer) {
  LinkConfig slow = delayed(20);
  slow.rate = 200'000;
  TappedPair t(slow);
  ASSERT_TRUE(t.establish());
  t.pair.a.send(5'000'000);
  t.pair.a.io->shutdown(true, true);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.endOfStream; }, 60 * kSecond));
  EXPECT_GT(t.pair.b.received, 0);
  EXPECT_LT(t.pair.b.received, 5'000'000);
  EXPECT_FALSE(t.pair.b.corrupt);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.a.shutDown; }, 60 * kSecond));
  EXPECT_EQ(t.pair.a.errorCode, ETIMEDOUT);
  EXPECT_NE(t.pair.a.errorText.find("Shutdown timed out"), std::string::npos);
  auto aborts = t.tap.withFirstChunk(sctp::kAbort);
  ASSERT_EQ(aborts.size(), 1u);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.readError.has_value(); }, 5 * kSecond));
  EXPECT_NE(std::string(t.pair.b.readError->str()).find("Shutdown timed out"), std::string::npos);
}

// A SACK or SHUTDOWN acknowledging a TSN never sent is a protocol violation: ABORT, and
// nothing unsent is taken for delivered.
TEST(SctpIo, AcknowledgingUnsentDataAborts) {
  for (uint8_t type : {sctp::kSack, sctp::kShutdown}) {
    SCOPED_TRACE(int(type));
    TappedPair t;
    ASSERT_TRUE(t.establish());
    std::vector<uint8_t> chunk = {type, 0, 0, 8, 0, 0, 0, 5};
    if (type == sctp::kSack) chunk = {type, 0, 0, 16, 0, 0, 0, 5, 0, 1, 0, 0, 0, 0, 0, 0};
    t.inject(t.pair.a.io->getMyTag(), chunk);
    EXPECT_EQ(t.pair.a.io->getState(), SctpIo::kClosed);
    // The error names the state the association failed in.
    ASSERT_NE(t.pair.a.io->getError(), nullptr);
    EXPECT_TRUE(std::string(t.pair.a.io->getError()->str()).ends_with("(in state ESTABLISHED)"))
        << t.pair.a.io->getError()->str();
    auto aborts = t.tap.withFirstChunk(sctp::kAbort);
    ASSERT_EQ(aborts.size(), 1u);
    std::string text(aborts[0].begin(), aborts[0].end());
    EXPECT_NE(text.find("Protocol Violation"), std::string::npos);
    ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.readError.has_value(); }, 5 * kSecond));
  }
}

// DATA that reaches an owner who has shut down is never acknowledged as delivered: the
// association aborts.
TEST(SctpIo, DataAfterOwnerShutdownAborts) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  t.pair.a.io->shutdown(true, false);
  t.pair.b.send(100'000);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.readError.has_value(); }, 10 * kSecond));
  EXPECT_EQ(t.pair.b.readErrorCode, ECONNRESET);
  EXPECT_NE(std::string(t.pair.b.readError->str()).find("Data received after shutdown"),
            std::string::npos);
}

// Unknown chunks: bit 0x40 asks for an ERROR, bit 0x80 to go on with the rest of the packet
// (here a HEARTBEAT, which gets its HEARTBEAT ACK).
TEST(SctpIo, UnknownChunkTypes) {
  struct Case {
    uint8_t type;
    bool reported;
    bool restProcessed;
  };
  for (Case c : {Case{0x40, true, false}, Case{0xc0, true, true}, Case{0x80, false, true},
                 Case{0x3f, false, false}}) {
    SCOPED_TRACE(int(c.type));
    TappedPair t;
    ASSERT_TRUE(t.establish());
    std::vector<uint8_t> chunks = {c.type, 0, 0, 8, 9, 9, 9, 9};
    auto hb = heartbeatChunk();
    chunks.insert(chunks.end(), hb.begin(), hb.end());
    size_t errorsBefore = t.tap.withFirstChunk(sctp::kError).size();
    size_t acksBefore = t.tap.withFirstChunk(sctp::kHeartbeatAck).size();
    t.inject(t.pair.a.io->getMyTag(), chunks);
    EXPECT_EQ(t.tap.withFirstChunk(sctp::kError).size() - errorsBefore, c.reported ? 1u : 0u);
    EXPECT_EQ(t.tap.withFirstChunk(sctp::kHeartbeatAck).size() - acksBefore,
              c.restProcessed ? 1u : 0u);
    EXPECT_EQ(t.pair.a.io->getState(), SctpIo::kEstablished);
  }
}

// An ABORT counts with the own tag, or with the T bit and the peer's tag; anything after it in
// the packet is not processed.
TEST(SctpIo, AbortNeedsTheRightTag) {
  struct Case {
    bool reflected;
    bool ownTag;
    bool accepted;
  };
  for (Case c : {Case{false, true, true}, Case{true, false, true}, Case{false, false, false},
                 Case{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.reflected << c.ownTag);
    TappedPair t;
    ASSERT_TRUE(t.establish());
    uint32_t tag = c.ownTag ? t.pair.a.io->getMyTag() : t.pair.a.io->getPeerTag();
    std::vector<uint8_t> chunks = {sctp::kAbort, uint8_t(c.reflected ? 1 : 0), 0, 4};
    auto hb = heartbeatChunk();
    chunks.insert(chunks.end(), hb.begin(), hb.end());
    t.inject(tag, chunks);
    EXPECT_EQ(t.pair.a.io->getState(), c.accepted ? SctpIo::kClosed : SctpIo::kEstablished);
    bool acked = !t.tap.withFirstChunk(sctp::kHeartbeatAck).empty();
    EXPECT_EQ(acked, !c.accepted && c.ownTag);
    if (c.accepted) {
      ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.a.readError.has_value(); }, kSecond));
      EXPECT_EQ(t.pair.a.readErrorCode, ECONNRESET);
    }
  }
}

// A DATA chunk larger than a queue slot cannot wait out of order; in order it is delivered.
TEST(SctpIo, OversizedDataChunk) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  auto dataChunk = [](uint32_t tsn, uint16_t ssn, int length) {
    std::vector<uint8_t> c = {sctp::kData,
                              3,
                              uint8_t((length + 16) >> 8),
                              uint8_t(length + 16),
                              uint8_t(tsn >> 24),
                              uint8_t(tsn >> 16),
                              uint8_t(tsn >> 8),
                              uint8_t(tsn),
                              0,
                              0,
                              uint8_t(ssn >> 8),
                              uint8_t(ssn),
                              0,
                              0,
                              0,
                              0};
    for (int i = 0; i < length; ++i)
      c.push_back(testing::SctpEnd::patternByte(i));
    return c;
  };
  SctpInStream& in = t.pair.a.io->receiveSide();
  uint32_t next = in.nextTsn;
  t.inject(t.pair.a.io->getMyTag(), dataChunk(next + 1, 1, 3000));
  EXPECT_TRUE(in.queue.empty());
  t.inject(t.pair.a.io->getMyTag(), dataChunk(next, 0, 3000));
  EXPECT_EQ(in.nextTsn, next + 1);
  // Read before its acknowledgement of TSNs b never sent reaches b (which would abort).
  t.sim.runFor(1 * kMs);
  EXPECT_EQ(t.pair.a.received, 3000);
  EXPECT_FALSE(t.pair.a.corrupt);
}

// The first DATA packet is acknowledged at once; afterwards a lone packet after 40 ms, and a
// second one within that time at once.
TEST(SctpIo, SackTiming) {
  TappedPair t(delayed(100));
  ASSERT_TRUE(t.establish());
  testing::Tap& tapB = t.pair.tapB;
  tapB.record = true;
  std::vector<int64_t> sackAt;
  tapB.drop = [&](Packet p) {
    if (p.length > 12 && p.data[12] == sctp::kSack) sackAt.push_back(t.sim.now());
    return false;
  };
  auto sendAndTime = [&](int bytes) {
    int64_t sent = t.sim.now();
    t.pair.a.send(bytes);
    t.sim.runFor(150 * kMs);
    return sent;
  };
  int64_t first = sendAndTime(100);
  ASSERT_EQ(sackAt.size(), 1u);
  EXPECT_EQ(sackAt[0] - first, 100 * kMs);
  int64_t lone = sendAndTime(100);
  ASSERT_EQ(sackAt.size(), 2u);
  EXPECT_EQ(sackAt[1] - lone, 140 * kMs);
  int64_t two = sendAndTime(2000);  // two packets
  ASSERT_EQ(sackAt.size(), 3u);
  EXPECT_EQ(sackAt[2] - two, 100 * kMs);
}

// A short unsent chunk shares its packet with the start of the next write; once it has gone,
// the next write starts with a full chunk.
TEST(SctpIo, WritesAreCutToShareAPacket) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  SctpOutStream& out = t.pair.a.io->sendSide();
  ASSERT_EQ(out.getMaxPacketSize(), 1172);
  auto lengths = [&] {
    std::vector<int> l;
    for (size_t i = 0; i < out.queue.size(); ++i)
      l.push_back(out.queue[i].length);
    return l;
  };
  uint8_t data[5000] = {};
  out.peerRwnd = 0;  // a zero-window probe is all that may go
  out.writeBytes(data, 10);
  out.flush();
  out.writeBytes(data, 100);
  out.flush();
  out.writeBytes(data, 5000);
  out.flush();
  // 10 went as the probe; 100 waits, so 5000 starts with 1172 - 100 - 16 = 1056 bytes.
  EXPECT_EQ(lengths(), (std::vector<int>{10, 100, 1056, 1172, 1172, 1172, 428}));
  EXPECT_EQ(out.bytesPending(), 5100);
}

// The count of bytes sent wraps like every stream position once an association has carried
// 2 GiB, and the data still goes through.
TEST(SctpIo, LengthWrapsPastTheIntRange) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  SctpOutStream& out = t.pair.a.io->sendSide();
  out.chunkedBytes = INT_MAX - 99;  // as after 2 GiB less 100 bytes
  t.pair.a.send(3000);
  EXPECT_EQ(out.length(), INT_MIN + 2900);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.received == 3000; }, 10 * kSecond));
  EXPECT_FALSE(t.pair.b.corrupt);
}

// Nothing gets through any more: T3 expiries back off, and the eleventh in a row times the
// association out.
TEST(SctpIo, RetransmissionTimeOut) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  t.pair.link.config(0).loss = 1;
  t.pair.link.config(1).loss = 1;
  t.pair.a.send(10'000);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.a.readError.has_value(); }, 3600 * kSecond));
  EXPECT_EQ(t.pair.a.readErrorCode, ETIMEDOUT);
  EXPECT_EQ(t.pair.a.io->errors(), SctpIo::kMaxErrors + 1);
}

// Path-MTU probing: the INIT probes the smallest size; heartbeats with PAD chunks look for
// larger ones, halving the gap, two silent losses giving a size up.
TEST(SctpIo, PathMtuProbing) {
  TappedPair t(delayed(20), true);
  t.tap.drop = [](Packet p) { return p.length > 1400; };
  ASSERT_TRUE(t.establish());
  auto inits = t.tap.withFirstChunk(sctp::kInit);
  ASSERT_FALSE(inits.empty());
  EXPECT_EQ(inits[0].size(), 500u);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.a.io->getMtuModel().isSettled(); }, 60 * kSecond));
  std::vector<size_t> probes;
  for (const auto& p : t.tap.withFirstChunk(sctp::kHeartbeat))
    probes.push_back(p.size());
  ASSERT_GE(probes.size(), 4u);
  EXPECT_EQ(std::vector<size_t>(probes.begin(), probes.begin() + 4),
            (std::vector<size_t>{1472, 1472, 984, 1228}));
  const MtuModel& model = t.pair.a.io->getMtuModel();
  EXPECT_LE(model.minMtu, 1400);
  EXPECT_LE(model.maxMtu - model.minMtu, 50);
  EXPECT_EQ(t.pair.link.a()->getPayloadEstimate(), model.minMtu);
  // Data then flows in packets of the size found.
  t.pair.a.send(200'000);
  ASSERT_TRUE(t.sim.runUntil([&] { return t.pair.b.received == 200'000; }, 30 * kSecond));
  size_t largest = 0;
  for (const auto& p : t.tap.withFirstChunk(sctp::kData))
    largest = std::max(largest, p.size());
  EXPECT_LE(largest, size_t(model.minMtu));
  EXPECT_GT(largest, size_t(model.minMtu) - 40);
}

// Keep-alive heartbeats: 30 s after the last one a heartbeat is queued; an outgoing data packet
// within a second carries it, else it goes out alone.
TEST(SctpIo, QueuedHeartbeatRidesInADataPacket) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  t.sim.runFor(30'500 * kMs);
  EXPECT_TRUE(t.tap.withFirstChunk(sctp::kHeartbeat).empty());
  t.pair.a.send(100);
  t.sim.runFor(10 * kMs);
  auto beats = t.tap.withFirstChunk(sctp::kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  ASSERT_GT(beats[0].size(), 12u + 16u);
  EXPECT_EQ(beats[0][12 + 16], sctp::kData);
  // The next one (30 s after the answer, then queued for 1 s) finds no data packet.
  t.sim.runFor(32 * kSecond);
  beats = t.tap.withFirstChunk(sctp::kHeartbeat);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].size(), 12u + 16u);
  EXPECT_EQ(t.pair.a.io->getState(), SctpIo::kEstablished);
  EXPECT_EQ(t.pair.a.io->errors(), 0);
}

TEST(SctpIo, WithoutProbingTheFallbackSizeIsSettledAtOnce) {
  TappedPair t;
  ASSERT_TRUE(t.establish());
  auto inits = t.tap.withFirstChunk(sctp::kInit);
  ASSERT_FALSE(inits.empty());
  EXPECT_EQ(inits[0].size(), 1200u);
  EXPECT_TRUE(t.pair.a.io->getMtuModel().isSettled());
  t.sim.runFor(20 * kSecond);
  EXPECT_TRUE(t.tap.withFirstChunk(sctp::kHeartbeat).empty());
}

}  // namespace
}  // namespace io
