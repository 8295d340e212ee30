/*
 * Tests RtoEstimator, built here from an initial RTO, a lower bound, an upper bound and a factor
 * of 4, with RTO = srtt + 4 * rttVar clamped to the bounds. update takes a time and a round-trip
 * sample in ticks, while srtt, rttVar and rto read in milliseconds.
 */
#include <io/RtoEstimator.h>

#include <gtest/gtest.h>

namespace io {
namespace {

// Ticks per millisecond for update's arguments.
constexpr int64_t kMs = 10000;

RtoEstimator sctpEstimator() {
  return RtoEstimator(3000, 1000, 60000, 4);
}

TEST(RtoEstimator, FirstSample) {
  struct Case {
    int64_t rtt;
    double srtt, rttVar, rto;
  };
  // e.g. 200 ms gives srtt 200 and rttVar 100, so 200 + 4 * 100 = 600, raised to 1000. 40000 +
  // 80000 is capped at 60000.
  const Case cases[] = {
      {200 * kMs, 200, 100, 1000},  // 600 lifted to the lower bound
      {0, 0, 15, 1000},             // no variation counts as 15 ms
      {-5 * kMs, 0, 15, 1000},      // a clock that ran backwards counts as 0
      {5000 * kMs, 5000, 2500, 15000},
      {40000 * kMs, 40000, 20000, 60000},
  };
  for (const Case& c : cases) {
    RtoEstimator e = sctpEstimator();
    e.update(1000 * kMs, c.rtt);
    EXPECT_DOUBLE_EQ(e.srtt, c.srtt) << c.rtt;
    EXPECT_DOUBLE_EQ(e.rttVar, c.rttVar) << c.rtt;
    EXPECT_DOUBLE_EQ(e.rto, c.rto) << c.rtt;
    EXPECT_EQ(e.lastUpdate, 1000 * kMs);
  }
  RtoEstimator wide(1000, 0, 60000, 4);
  wide.update(1, 0);
  // With a lower bound of 0, the 15 ms floor on rttVar alone gives 4 * 15 = 60.
  EXPECT_DOUBLE_EQ(wide.rto, 60);
}

TEST(RtoEstimator, SampleWeightFollowsElapsedShareOfRoundTrip) {
  struct Case {
    int64_t elapsedMs;
    double weight;
  };
  const Case cases[] = {{1, 0.01}, {0, 0.01}, {50, 0.5}, {99, 0.99}, {100, 1}, {5000, 1}};
  for (const Case& c : cases) {
    RtoEstimator e = sctpEstimator();
    int64_t t0 = 100000 * kMs;
    e.update(t0, 100 * kMs);  // srtt 100, rttVar 50
    e.update(t0 + c.elapsedMs * kMs, 120 * kMs);
    // The usual gains 1/4 and 1/8 are scaled by elapsed time over srtt, kept between 0.01 and 1.
    double beta = c.weight * 0.25, alpha = c.weight * 0.125;
    double rttVar = (1 - beta) * 50 + beta * 20;
    double srtt = (1 - alpha) * 100 + alpha * 120;
    EXPECT_DOUBLE_EQ(e.srtt, srtt) << c.elapsedMs;
    EXPECT_DOUBLE_EQ(e.rttVar, rttVar) << c.elapsedMs;
  }
}

TEST(RtoEstimator, OutlierWidensVariation) {
  RtoEstimator e(1000, 150, 60000, 4);
  int64_t t = 1000 * kMs;
  e.update(t, 100 * kMs);
  e.update(t + 1000 * kMs, 1000 * kMs);
  // srtt 212.5, rttVar at least 1000 - 212.5
  EXPECT_DOUBLE_EQ(e.srtt, 212.5);
  // The plain blend would give 0.75 * 50 + 0.25 * 900 = 262.5, but rttVar is raised to the
  // sample's distance from the new srtt, 1000 - 212.5.
  EXPECT_DOUBLE_EQ(e.rttVar, 787.5);
  EXPECT_GE(e.rto, 1000);
}

TEST(RtoEstimator, BackOff) {
  RtoEstimator e = sctpEstimator();
  e.backOff();
  EXPECT_DOUBLE_EQ(e.rto, 6000);
  e.rto = 40000;
  e.backOff();
  EXPECT_DOUBLE_EQ(e.rto, 60000);
  e.backOff();
  EXPECT_DOUBLE_EQ(e.rto, 60000);
  // A fresh sample recomputes rto from scratch: 200 + 4 * 100 = 600, raised to 1000. Earlier
  // back-offs are dropped.
  e.update(1000 * kMs, 200 * kMs);
  EXPECT_DOUBLE_EQ(e.rto, 1000);
  for (int i = 0; i < 10; ++i)
    e.backOff();
  EXPECT_DOUBLE_EQ(e.rto, 60000);
}

}  // namespace
}  // namespace io
