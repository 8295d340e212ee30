#include <io/BbrModel.h>

#include <io/testing/LossyLink.h>

#include <plat/time.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace io {
namespace {

constexpr int64_t kMs = plat::kTicksPerMs;
constexpr int64_t kSecond = plat::kTicksPerSecond;

// A sender whose state the test sets; it sends whole packets covering each request.
struct Sender : BbrCallback {
  int32_t sendPackets(int64_t now, int32_t maxBytes) override {
    requests.emplace_back(now, maxBytes);
    return hasData ? maxBytes + extraBytes : 0;
  }
  int32_t getMaxPacketSize() override { return mss; }
  int32_t getBytesInFlight() override { return inFlight; }
  int32_t getBytesQueued() override { return queued; }
  int32_t getBytesToRetransmit() override { return 0; }
  int32_t getPacketsInFlight() override { return packetsInFlight; }
  void log(int32_t, const char* format, ...) override {
    char buf[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    lines.emplace_back(buf);
  }
  bool logged(const std::string& prefix) const {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  int32_t mss = 1172;
  int32_t inFlight = 0;
  int32_t queued = 1 << 20;
  int32_t packetsInFlight = 0;
  int32_t extraBytes = 0;  // sent beyond each request, as whole packets would
  bool hasData = true;
  std::vector<std::pair<int64_t, int32_t>> requests;
  std::vector<std::string> lines;
};

class BbrModelTest : public ::testing::Test {
 protected:
  void ack(int64_t now, int32_t inFlight, int64_t rtt, const BbrPacketState* packet = nullptr,
           int32_t acked = 1172, int32_t lost = 0, int32_t priorInFlight = -1) {
    s.inFlight = inFlight;
    BbrAck a;
    a.now = now;
    a.packet = packet;
    a.ackedBytes = acked;
    a.newlyLostBytes = lost;
    a.priorInFlight = priorInFlight < 0 ? inFlight : priorInFlight;
    a.rtt = rtt;
    m.onAck(a);
  }
  // A packet acknowledged now that starts a new round: sent elapsed ago, when all that is
  // delivered by now had been delivered.
  void growWithLoss(double loss);
  BbrPacketState roundPacket(int64_t now, int64_t elapsed) {
    BbrPacketState p;
    p.delivered = m.delivered;
    p.deliveredTime = now - elapsed;
    p.sentTime = now - m.rtProp;
    return p;
  }

  testing::SimClock sim;
  Sender s;
  BbrModel m{&s};
};

TEST_F(BbrModelTest, InitialWindow) {
  const std::pair<int, int> cases[] = {{1172, 11720}, {1460, 14600}, {1472, 14600}, {8000, 16000}};
  for (auto [mss, iw] : cases) {
    s.mss = mss;
    EXPECT_EQ(m.initialWindow(), iw) << mss;
    m.init(0, -1);
    EXPECT_EQ(m.cwnd, iw);
    EXPECT_EQ(m.inflight(2), iw) << "no round trip yet";
  }
}

TEST_F(BbrModelTest, InitWithoutRoundTripPacesOverOneMillisecond) {
  for (int64_t rtt : {int64_t(0), int64_t(-5)}) {
    BbrModel fresh(&s);
    fresh.init(rtt, -1);
    EXPECT_EQ(fresh.rtProp, BbrModel::kNoRtProp);
    EXPECT_TRUE(s.logged("BBR rtprop: no initial value"));
    EXPECT_DOUBLE_EQ(fresh.pacingRate, 11720.0 / 10000 * 2.8854) << rtt;
    EXPECT_EQ(fresh.state, BbrModel::kStartup);
  }
  BbrModel capped(&s);
  capped.init(0, 1'000'000);  // 1 MB/s = 0.1 bytes per tick
  EXPECT_DOUBLE_EQ(capped.pacingRate, 0.1);
  EXPECT_TRUE(s.logged("BBR max send rate: 976.56 KiB/s (1000000B/s)"));

  BbrModel withRtt(&s);
  withRtt.init(100 * kMs, -1);
  EXPECT_EQ(withRtt.rtProp, 100 * kMs);
  EXPECT_DOUBLE_EQ(withRtt.pacingRate, 11720.0 / (100 * kMs) * 2.8854);
  EXPECT_EQ(withRtt.sendQuantum, 2 * 1172) << "between 1.2 and 24 Mbit/s two packets";
}

TEST_F(BbrModelTest, InflightExtendsShortRoundTrips) {
  m.init(1 * kMs, -1);
  m.sendQuantum = 5000;
  m.btlBw = 10;
  EXPECT_EQ(m.inflight(1), 187500) << "15000 + 100000 + 300000 capped to the allowance";
  EXPECT_EQ(m.inflight(2), 215000) << "a plain window above the allowance is kept";
  m.btlBw = 1;
  EXPECT_EQ(m.inflight(1), 15000 + 10000 + 30000);
  m.rtProp = 100 * kMs;
  EXPECT_EQ(m.inflight(1), 15000 + 1000000);
}

TEST_F(BbrModelTest, SendQuantumSteps) {
  m.init(100 * kMs, -1);
  const std::pair<double, int> cases[] = {{0.01, 1172}, {0.015, 2344}, {0.29, 2344},
                                          {0.3, 3000},  {5, 50000},    {100, 65536}};
  for (auto [gainedRate, quantum] : cases) {
    m.filledPipe = true;
    m.state = BbrModel::kProbeBw;
    m.cycleIndex = 2;
    m.cycleStamp = sim.now();
    m.btlBw = gainedRate;
    m.pacingGain = 1;
    ack(sim.now(), 100000, 100 * kMs);
    EXPECT_EQ(m.sendQuantum, quantum) << gainedRate;
  }
}

TEST_F(BbrModelTest, AppLimitedSamplesCountOnlyUnderHeavyLoss) {
  m.init(1 * kMs, -1);
  int64_t t = sim.now();
  BbrPacketState full = roundPacket(t + 100000, 100000);
  ack(t + 100000, 50000, INT64_MAX, &full, 100000);
  EXPECT_DOUBLE_EQ(m.btlBw, 1.0);

  auto appLimitedSample = [&](int64_t at) {
    m.roundCount += 20;  // the old maximum has left the window
    BbrPacketState p = roundPacket(at, 100000);
    p.appLimited = true;
    ack(at, 50000, INT64_MAX, &p, 10000);
  };
  appLimitedSample(t + 200000);
  EXPECT_DOUBLE_EQ(m.btlBw, 1.0) << "ignored while loss is low";

  ack(t + 250000, 50000, INT64_MAX, nullptr, 100000, 60000);  // one loss sample of 37.5 %
  appLimitedSample(t + 400000);
  EXPECT_DOUBLE_EQ(m.btlBw, 0.1);
  EXPECT_TRUE(s.logged("BBR bandwidth sampling due to 22.2"));
}

TEST_F(BbrModelTest, MaxBandwidthIsTheWindowedMaximumOfTheRounds) {
  double bw = 0;
  m.init(1 * kMs, -1);
  EXPECT_FALSE(m.maxBandwidth(bw)) << "no sample yet";
  int64_t t = sim.now() + 100000;
  BbrPacketState p = roundPacket(t, 100000);
  ack(t, 50000, INT64_MAX, &p, 100000);
  ASSERT_TRUE(m.maxBandwidth(bw));
  EXPECT_DOUBLE_EQ(bw, 1.0);
  m.roundCount += 5;
  t += 100000;
  p = roundPacket(t, 100000);
  ack(t, 50000, INT64_MAX, &p, 50000);
  ASSERT_TRUE(m.maxBandwidth(bw));
  EXPECT_DOUBLE_EQ(bw, 1.0) << "the better sample is still in the window";
  m.roundCount += 20;
  EXPECT_FALSE(m.maxBandwidth(bw)) << "every sample has left the window";
}

TEST_F(BbrModelTest, DeliveryRateCappedBySendRate) {
  m.init(1 * kMs, -1);
  int64_t t = sim.now() + 100000;
  BbrPacketState p = roundPacket(t, 100000);
  p.sendRate = 0.5;
  ack(t, 50000, INT64_MAX, &p, 100000);
  EXPECT_DOUBLE_EQ(m.btlBw, 0.5);
  EXPECT_TRUE(s.logged("BBR capping delivery rate"));
}

// Rounds in which the bandwidth doubles, each acknowledgement losing the given share.
void BbrModelTest::growWithLoss(double loss) {
  m.init(1000, -1);
  int64_t t = sim.now();
  int64_t elapsed = 2'000'000;
  for (int i = 0; i < 8 && m.state == BbrModel::kStartup; ++i) {
    t += elapsed;
    BbrPacketState p = roundPacket(t, elapsed);
    int32_t acked = 150000;
    ack(t, 10 * s.mss, INT64_MAX, &p, acked, static_cast<int32_t>(acked * loss / (1 - loss)));
    elapsed /= 2;
  }
}

TEST_F(BbrModelTest, StartupEndsOnSustainedLossWhileBandwidthGrows) {
  growWithLoss(0.03);
  EXPECT_TRUE(m.filledPipe);
  EXPECT_TRUE(s.logged("BBR leaving STARTUP due to"));
  EXPECT_FALSE(s.logged("BBR leaving STARTUP due to stagnant"));
  EXPECT_NE(m.state, BbrModel::kStartup);
}

TEST_F(BbrModelTest, StartupGoesOnWithLightLossWhileBandwidthGrows) {
  growWithLoss(0.01);
  EXPECT_FALSE(m.filledPipe);
  EXPECT_FALSE(s.logged("BBR leaving STARTUP"));
  EXPECT_GT(m.btlBw, 1);
}

TEST_F(BbrModelTest, StartupEndsOnStagnantBandwidth) {
  m.init(1000, -1);
  int64_t t = sim.now();
  for (int i = 0; i < 6 && !m.filledPipe; ++i) {
    t += 100000;
    BbrPacketState p = roundPacket(t, 100000);
    ack(t, 10 * s.mss, INT64_MAX, &p, 100000);
  }
  EXPECT_TRUE(m.filledPipe);
  EXPECT_TRUE(s.logged("BBR leaving STARTUP due to stagnant bandwidth"));
  EXPECT_EQ(m.fullBwCount, 3);
}

TEST_F(BbrModelTest, ProbeBwNeverStartsDraining) {
  m.init(100 * kMs, -1);
  std::set<int> starts;
  for (int i = 0; i < 200; ++i) {
    m.state = BbrModel::kDrain;
    m.filledPipe = true;
    ack(sim.now(), 0, 100 * kMs);
    ASSERT_EQ(m.state, BbrModel::kProbeBw);
    starts.insert(m.cycleIndex);
  }
  EXPECT_EQ(starts, (std::set<int>{0, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BbrModelTest, ProbeBwPhases) {
  m.init(100 * kMs, -1);
  m.btlBw = 1;
  m.state = BbrModel::kProbeBw;
  m.filledPipe = true;
  int64_t t = sim.now();
  m.cycleIndex = 0;
  m.pacingGain = 1.25;
  m.cycleStamp = t;
  ack(t, 10 * s.mss, 100 * kMs);  // settles the quantum at this rate
  int32_t full = m.inflight(1.25);
  ack(t + 50 * kMs, 10 * s.mss, 100 * kMs, nullptr, 1172, 0, full);
  EXPECT_EQ(m.cycleIndex, 0) << "not before one round trip";
  ack(t + 150 * kMs, 10 * s.mss, 100 * kMs, nullptr, 1172, 0, full - 1);
  EXPECT_EQ(m.cycleIndex, 0) << "not before in-flight reached the gain's window";
  ack(t + 160 * kMs, 10 * s.mss, 100 * kMs, nullptr, 1172, 0, full);
  EXPECT_EQ(m.cycleIndex, 1);
  EXPECT_DOUBLE_EQ(m.pacingGain, 0.75);

  // The draining phase ends as soon as in-flight is down to the plain window.
  ack(t + 161 * kMs, 10 * s.mss, 100 * kMs, nullptr, 1172, 0, m.inflight(1) + 1);
  EXPECT_EQ(m.cycleIndex, 1);
  ack(t + 162 * kMs, 10 * s.mss, 100 * kMs, nullptr, 1172, 0, m.inflight(1));
  EXPECT_EQ(m.cycleIndex, 2);
  ack(t + 200 * kMs, 10 * s.mss, 100 * kMs);
  EXPECT_EQ(m.cycleIndex, 2);
  ack(t + 263 * kMs, 10 * s.mss, 100 * kMs);
  EXPECT_EQ(m.cycleIndex, 3);
}

TEST_F(BbrModelTest, TenShallowProbesThenADeepOne) {
  m.init(100 * kMs, -1);
  int64_t t = sim.now();
  int32_t minCwnd = 4 * s.mss;
  for (int i = 0; i < 10; ++i) {
    t += 10 * kSecond + 2 * kMs;
    ack(t, 50 * s.mss, 100 * kMs);
    ASSERT_EQ(m.state, BbrModel::kProbeRtt) << i;
    ASSERT_TRUE(m.shallowProbe);
    ack(t + kMs, minCwnd, 110 * kMs);
    ASSERT_EQ(m.state, BbrModel::kStartup) << "a met target ends it at once";
    EXPECT_EQ(m.shallowCount, i + 1);
  }
  t += 10 * kSecond + 2 * kMs;
  ack(t, 50 * s.mss, 100 * kMs);
  ASSERT_EQ(m.state, BbrModel::kProbeRtt);
  EXPECT_FALSE(m.shallowProbe);
  EXPECT_TRUE(s.logged("BBR state: deep PROBE_RTT"));
  EXPECT_LE(m.cwnd, minCwnd);
  ack(t + kMs, minCwnd, 100 * kMs);
  EXPECT_EQ(m.probeRttDoneStamp, t + kMs + 200 * kMs);
  BbrPacketState p = roundPacket(t + 100 * kMs, 50 * kMs);
  ack(t + 100 * kMs, minCwnd, 100 * kMs, &p);
  EXPECT_EQ(m.state, BbrModel::kProbeRtt) << "a round but not yet 200 ms";
  EXPECT_EQ(m.cwnd, minCwnd);
  ack(t + 202 * kMs, minCwnd, 100 * kMs);
  EXPECT_EQ(m.state, BbrModel::kStartup);
  EXPECT_EQ(m.shallowCount, 0);
  EXPECT_GE(m.cwnd, m.initialWindow()) << "the saved window is back";
}

TEST_F(BbrModelTest, ProbeRttPostponedWhileInFlightIsSmall) {
  m.init(100 * kMs, -1);
  int64_t t = sim.now();
  for (int i = 0; i < 120; ++i) {
    t += kSecond;
    ack(t, 4 * s.mss, 100 * kMs);
    ASSERT_NE(m.state, BbrModel::kProbeRtt) << i;
  }
  ack(t + kSecond, 5 * s.mss, 100 * kMs);
  EXPECT_NE(m.state, BbrModel::kProbeRtt);
}

TEST_F(BbrModelTest, BurstsAllowForLatenessAndOverrun) {
  m.init(100 * kMs, -1);
  int32_t quantum = m.sendQuantum;
  s.inFlight = 1;
  m.dataQueued(sim.now());
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].second, quantum);
  ASSERT_TRUE(m.pacingTimer.isRunning());

  int64_t late = m.nextBurstTime + 100 * kMs;
  m.checkPacingTimer(late);
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_EQ(s.requests[1].second, quantum + static_cast<int32_t>(100 * kMs * m.pacingRate));

  m.checkPacingTimer(m.nextBurstTime + 1000 * kSecond);
  EXPECT_EQ(s.requests.back().second, 384 * s.mss);
  EXPECT_TRUE(s.logged("BBR burst of"));

  // Bytes sent beyond a request come off the next one.
  s.extraBytes = s.mss;
  m.pacingTimer.stop();
  m.resumePacing(sim.now());
  EXPECT_EQ(m.burstOverrun, s.mss);
  s.extraBytes = 0;
  m.pacingTimer.stop();
  m.resumePacing(sim.now());
  EXPECT_EQ(s.requests.back().second, quantum - s.mss);
}

TEST_F(BbrModelTest, UnproductiveBurstStopsPacing) {
  m.init(100 * kMs, -1);
  s.hasData = false;
  m.dataQueued(sim.now());
  EXPECT_FALSE(m.pacingTimer.isRunning());
  s.hasData = true;
  m.resumePacing(sim.now());
  EXPECT_TRUE(m.pacingTimer.isRunning());
}

TEST_F(BbrModelTest, AllAckedBringsPacingTimerForward) {
  m.init(100 * kMs, -1);
  s.inFlight = 1;
  m.dataQueued(sim.now());
  ASSERT_TRUE(m.pacingTimer.isRunning());
  ASSERT_GT(m.pacingTimer.intervalMs(), 0);
  ack(sim.now(), 0, 100 * kMs);
  EXPECT_TRUE(m.pacingTimer.isRunning());
  EXPECT_EQ(m.pacingTimer.intervalMs(), 0);
  size_t before = s.requests.size();
  sim.runFor(1);
  EXPECT_GT(s.requests.size(), before);
}

TEST_F(BbrModelTest, PacingTimerDrivesBursts) {
  m.init(100 * kMs, -1);
  s.inFlight = 1;
  m.dataQueued(sim.now());
  sim.runFor(kSecond);
  // About pacingRate x 1 s in quanta; late firings add their share.
  double sent = 0;
  for (auto& r : s.requests)
    sent += r.second;
  EXPECT_NEAR(sent, m.pacingRate * kSecond, m.sendQuantum * 3.0);
}

TEST_F(BbrModelTest, RecoveryKeepsTheSavedWindow) {
  m.init(100 * kMs, -1);
  int32_t before = m.cwnd;
  m.onRetransmissionTimeout(1000);
  EXPECT_EQ(m.cwnd, s.mss);
  EXPECT_EQ(m.priorCwnd, before);
  m.onRetransmissionTimeout(2000);
  EXPECT_EQ(m.priorCwnd, before) << "saved once";
  EXPECT_EQ(m.lossLostBytes, 3000);
  m.exitRecovery();
  EXPECT_EQ(m.cwnd, before);
  EXPECT_EQ(m.recovery, BbrModel::kNoRecovery);

  s.inFlight = 5000;
  m.enterFastRecovery(100);
  EXPECT_EQ(m.cwnd, 5000 + s.mss);
  EXPECT_TRUE(m.packetConservation);
  ack(sim.now(), 6000, 100 * kMs, nullptr, 3000);
  EXPECT_EQ(m.cwnd, 9000) << "conservation: in flight plus acknowledged";
  m.enterFastRecovery(100);
  EXPECT_EQ(m.cwnd, 9000) << "ignored while recovering";
  m.restoreCwndGrowth();
  EXPECT_FALSE(m.packetConservation);
  m.exitRecovery();
  EXPECT_EQ(m.cwnd, before);
}

TEST_F(BbrModelTest, RecoveryRoundPackets) {
  m.init(0, -1);
  s.inFlight = 0;
  EXPECT_EQ(m.recoveryRoundPackets(), 1);
  s.inFlight = 20000;
  s.packetsInFlight = 20;
  EXPECT_EQ(m.recoveryRoundPackets(), 20 * 8790 / 20000) << "0.75 of the initial window";
  m.rtProp = 100 * kMs;
  m.btlBw = 1;
  EXPECT_EQ(m.recoveryRoundPackets(), 20);
  m.btlBw = 1e-7;
  EXPECT_EQ(m.recoveryRoundPackets(), 1);
}

TEST_F(BbrModelTest, MaxLossOverTenSeconds) {
  m.init(100 * kMs, -1);
  double loss = 0;
  EXPECT_FALSE(m.getMaxLoss(sim.now(), loss));
  int64_t t = sim.now();
  ack(t, 10000, 100 * kMs, nullptr, 100000, 60000);
  ASSERT_TRUE(m.getMaxLoss(t, loss));
  EXPECT_DOUBLE_EQ(loss, 0.375);
  EXPECT_FALSE(m.getMaxLoss(t + 11 * kSecond, loss));
}

// A sender paced by the model over a 1 MB/s link with 50 ms each way: the model finds the
// link's rate and round trip, and keeps the link busy once it cruises.
class LinkSender : public BbrCallback, public DgramHandler {
 public:
  explicit LinkSender(testing::LossyLink& link) : link(link), model(this) {
    link.a()->setHandler(this);
    link.b()->setHandler(&echo);
  }
  ~LinkSender() override {
    link.a()->setHandler(nullptr);
    link.b()->setHandler(nullptr);
  }

  int32_t sendPackets(int64_t now, int32_t maxBytes) override {
    int32_t sent = 0;
    while (sent < maxBytes && inFlight + kMss <= model.cwnd) {
      uint8_t packet[kMss] = {};
      memcpy(packet, &nextSeq, sizeof(nextSeq));
      Packet p{kMss, packet};
      link.a()->send(PacketBufs{1, &p});
      model.onPacketSent(unacked[nextSeq++], now, kMss);
      inFlight += kMss;
      sent += kMss;
    }
    return sent;
  }
  int32_t getMaxPacketSize() override { return kMss; }
  int32_t getBytesInFlight() override { return inFlight; }
  int32_t getBytesQueued() override { return 1 << 30; }
  int32_t getBytesToRetransmit() override { return 0; }
  int32_t getPacketsInFlight() override { return inFlight / kMss; }
  void log(int32_t, const char*, ...) override {}

  // Acknowledgements: the first 8 bytes of each packet, echoed by the receiver.
  void dgramReadable(Dgram* from) override {
    int64_t now = plat::monotonicNow();
    for (Packet p = from->receive(); p.data; p = from->receive()) {
      uint64_t seq;
      memcpy(&seq, p.data, sizeof(seq));
      auto it = unacked.find(seq);
      if (it == unacked.end()) continue;
      BbrAck ack;
      ack.now = now;
      ack.packet = &it->second;
      ack.ackedBytes = kMss;
      ack.priorInFlight = inFlight;
      inFlight -= kMss;
      ackedBytes += kMss;
      model.onAck(ack);
      unacked.erase(it);
    }
    model.resumePacing(now);
  }

  struct Echo : DgramHandler {
    void dgramReadable(Dgram* from) override {
      for (Packet p = from->receive(); p.data; p = from->receive()) {
        Packet ack{8, p.data};
        from->send(PacketBufs{1, &ack});
      }
    }
  } echo;

  static constexpr int32_t kMss = 1172;
  testing::LossyLink& link;
  BbrModel model;
  std::map<uint64_t, BbrPacketState> unacked;
  uint64_t nextSeq = 0;
  int32_t inFlight = 0;
  int64_t ackedBytes = 0;
};

TEST(BbrOverLink, FindsRateAndRoundTrip) {
  testing::SimClock sim;
  testing::LinkConfig forward;
  forward.rate = 1'000'000;
  forward.delay = 50 * kMs;
  testing::LinkConfig back;
  back.delay = 50 * kMs;
  testing::LossyLink link(forward, back);
  LinkSender sender(link);
  sender.model.init(0, -1);
  sender.model.dataQueued(sim.now());
  sim.runFor(20 * kSecond);
  EXPECT_EQ(sender.model.state, BbrModel::kProbeBw);
  EXPECT_NEAR(sender.model.btlBw * kSecond, 1'000'000, 100'000);
  EXPECT_GE(sender.model.rtProp, 100 * kMs);
  EXPECT_LE(sender.model.rtProp, 104 * kMs);
  int64_t before = sender.ackedBytes;
  sim.runFor(10 * kSecond);
  EXPECT_GT(sender.ackedBytes - before, 10 * 1'000'000 * 85 / 100) << "the link stays busy";
}

TEST(WindowedFilter, KeepsTheBestOfTheWindow) {
  WindowedFilter<uint32_t, double, true> f(10);
  EXPECT_FALSE(f.hasSamples());
  f.update(1, 5);
  f.update(2, 3);
  EXPECT_DOUBLE_EQ(f.best(), 5);
  f.update(3, 7);
  EXPECT_DOUBLE_EQ(f.best(), 7);
  f.update(9, 2);
  f.update(14, 1);
  EXPECT_DOUBLE_EQ(f.best(), 2) << "7 left the window; the later sample took over";
  f.update(30, 1.5);
  EXPECT_DOUBLE_EQ(f.best(), 1.5);
  // Counter keys wrap.
  WindowedFilter<uint32_t, double, false> g(4);
  g.update(0xfffffffeu, 0.5);
  g.update(1, 0.7);
  double v = 0;
  ASSERT_TRUE(g.firstWithin(2, v));
  EXPECT_DOUBLE_EQ(v, 0.5);
  ASSERT_TRUE(g.firstWithin(4, v));
  EXPECT_DOUBLE_EQ(v, 0.7);
}

}  // namespace
}  // namespace io
