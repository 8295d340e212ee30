#include <rtp/ReceptionStats.h>

#include <rtp/SdpMedia.h>

#include <gtest/gtest.h>

namespace rtp {
namespace {

constexpr int64_t kSecond = 10'000'000;

struct Feed {
  ReceptionStats stats;
  RtpDebugLog log{0};
  MediaFormat format{96, "opus", 48000};

  // A packet of SSRC 7 arriving at t ticks with the given RTP timestamp.
  void packet(uint16_t seq, int64_t t = 0, uint32_t ts = 0, int pt = 96, bool withFormat = false) {
    RtpReader p;
    p.valid = true;
    p.ssrc = 7;
    p.sequence = seq;
    p.timestamp = ts;
    p.payloadType = static_cast<uint8_t>(pt);
    stats.update(p, t, withFormat ? &format : nullptr, log);
  }
};

TEST(ReceptionStats, CountsLossAndLatePackets) {
  Feed f;
  f.packet(1000);
  EXPECT_EQ(f.stats.remoteSsrc, 7u);
  EXPECT_EQ(f.stats.pauseSeq, 999u);
  EXPECT_EQ(f.stats.extHighestSeq, 1000u);
  EXPECT_EQ(f.stats.expectedSinceReport, 1);
  f.packet(1003);
  EXPECT_EQ(f.stats.cumulativeLost, 2);
  EXPECT_EQ(f.stats.expectedSinceReport, 4);
  f.packet(1002);  // late
  EXPECT_EQ(f.stats.cumulativeLost, 1);
  EXPECT_EQ(f.stats.expectedSeq, 1004);
  EXPECT_EQ(f.stats.extHighestSeq, 1003u);

  f.packet(1004 + 1500);  // a jump: nothing counted
  EXPECT_EQ(f.stats.cumulativeLost, 1);
  EXPECT_EQ(f.stats.expectedSeq, 2505);
  EXPECT_EQ(f.stats.expectedSinceReport, 4);
}

TEST(ReceptionStats, ExtendsTheSequenceAcrossTheWrap) {
  Feed f;
  for (uint16_t s : {65534, 65535, 0, 1})
    f.packet(s);
  EXPECT_EQ(f.stats.extHighestSeq, 65537u);
  EXPECT_EQ(f.stats.cumulativeLost, 0);

  Feed reset;
  reset.stats.reset(7);
  reset.packet(40000);
  EXPECT_EQ(reset.stats.extHighestSeq, 40000u);
  reset.packet(40001);
  EXPECT_EQ(reset.stats.extHighestSeq, 40001u);

  Feed zero;
  zero.packet(0);
  EXPECT_EQ(zero.stats.pauseSeq, 0xFFFFFFFFu);
}

TEST(ReceptionStats, Jitter) {
  Feed f;
  // 48 kHz: one tick of the RTP clock per 208.33 ticks; packets 20 ms apart with timestamps
  // 960 apart arrive without jitter.
  f.packet(1, 0, 0, 96, true);
  f.packet(2, kSecond / 50, 960, 96, true);
  EXPECT_EQ(f.stats.jitter, 0u);
  // 800 units late.
  f.packet(3, 2 * kSecond / 50, 1920 - 800, 96, true);
  EXPECT_EQ(f.stats.jitter, 800u);
  // |D| of 36 moves 100 to 96.
  f.stats.jitter = 100;
  f.packet(4, 3 * kSecond / 50, 2880 - 800 - 36, 96, true);
  EXPECT_EQ(f.stats.jitter, 96u);
  // Another payload type: the transit is taken, the jitter stays.
  int32_t before = f.stats.lastTransit;
  f.packet(5, 4 * kSecond / 50, 0, 97, true);
  EXPECT_EQ(f.stats.jitter, 96u);
  EXPECT_NE(f.stats.lastTransit, before);
  EXPECT_EQ(f.stats.lastPayloadType, 97u);
}

TEST(ReceptionStats, ReportBlocks) {
  Feed f;
  f.packet(1);
  f.packet(3);  // 1 lost
  f.packet(6);  // 2 lost
  f.packet(8);  // 1 lost... 8 expected, 4 lost
  ReportBlock b = f.stats.makeReportBlock(0);
  EXPECT_EQ(b.fractionLost, 128);
  EXPECT_EQ(b.lsr, 0u);
  EXPECT_EQ(b.dlsr, 0u);
  EXPECT_EQ(f.stats.expectedSinceReport, 0);

  f.packet(10);
  f.packet(11);
  f.packet(12);
  f.packet(13);
  f.packet(14);
  f.packet(15);
  f.packet(16);  // 8 expected (9..16), 1 lost (9)
  f.packet(9);   // late: lost since report back to 0... then more late ones
  f.packet(9);
  b = f.stats.makeReportBlock(0);
  EXPECT_EQ(b.fractionLost, 0);  // more late packets than losses
  EXPECT_EQ(b.ssrc, 7u);
  EXPECT_EQ(b.extHighestSeq, 16u);

  f.stats.cumulativeLost = -9'000'000;
  EXPECT_EQ(f.stats.makeReportBlock(0).cumulativeLost, -8'388'608);
  EXPECT_EQ(f.stats.cumulativeLost, -9'000'000);

  f.stats.srReceived(0x1122334455667788ull, kSecond);
  f.stats.rrtrReceived(5, kSecond);
  f.stats.srReceived(0x1122334455667788ull, kSecond);
  EXPECT_FALSE(f.stats.haveRrtr);
  b = f.stats.makeReportBlock(kSecond + kSecond / 2);
  EXPECT_EQ(b.lsr, 0x33445566u);
  EXPECT_EQ(b.dlsr, 32768u);
}

TEST(ReceptionStats, CountersSaturate) {
  Feed f;
  f.packet(1);
  f.stats.cumulativeLost = INT32_MAX - 1;
  f.packet(100);
  EXPECT_EQ(f.stats.cumulativeLost, INT32_MAX);
}

TEST(ReceptionStats, ClockConversions) {
  EXPECT_EQ(ntpFromTicks(0), 0u);
  EXPECT_EQ(ntpFromTicks(kSecond), 0xFFFFFFFFull);
  EXPECT_EQ(ntpFromTicks(INT64_MAX), ~uint64_t(0));
  EXPECT_EQ(delayUnits(kSecond), 65536u);
  EXPECT_EQ(delayUnits(-5), 0u);

  // A report sent at 10 s, answered 100 ms later after being held 50 ms: 50 ms round trip.
  uint32_t lsr = ntpMiddle(ntpFromTicks(10 * kSecond));
  int64_t rtt = rttFromReport(10 * kSecond + kSecond / 10, lsr, delayUnits(kSecond / 20));
  EXPECT_NEAR(static_cast<double>(rtt), kSecond / 20.0, 2000.0);
  // Negative results are 0; nonsense caps at 60 s.
  EXPECT_EQ(rttFromReport(10 * kSecond, lsr, delayUnits(kSecond)), 0);
  EXPECT_EQ(rttFromReport(1000 * kSecond, 0, 0), 0x3C0000ll * kSecond / 65536);
}

}  // namespace
}  // namespace rtp
