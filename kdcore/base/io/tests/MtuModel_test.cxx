#include <io/MtuModel.h>

#include <io/SctpLogger.h>

#include <gtest/gtest.h>

namespace io {
namespace {

TEST(MtuModel, SetUpForPath) {
  struct Case {
    int limit;
    bool probing;
    int min;
    int max;
  };
  for (Case c :
       {Case{1472, true, 500, 1472}, Case{1472, false, 1200, 1200}, Case{1001, false, 1000, 1000},
        Case{0, true, 500, 1500}, Case{3, false, 1200, 1200}}) {
    SCOPED_TRACE(::testing::Message() << c.limit << " " << c.probing);
    MtuModel m;
    m.setUpForPath(c.limit, c.probing);
    EXPECT_EQ(m.minMtu, c.min);
    EXPECT_EQ(m.maxMtu, c.max);
    EXPECT_EQ(m.nextProbe_, c.max);
    EXPECT_FALSE(m.verified);
  }
}

// The search of the probing scenario: 1472 lost twice, then 984, then 1228.
TEST(MtuModel, HalvesTheGap) {
  MtuModel m;
  m.setUpForPath(1472, true);
  m.confirm(500);
  EXPECT_EQ(m.probeSize(), 1472);
  EXPECT_FALSE(m.probeFailed(1472, false));
  EXPECT_EQ(m.probeSize(), 1472);
  EXPECT_TRUE(m.probeFailed(1472, false));
  EXPECT_EQ(m.maxMtu, 1471);
  EXPECT_EQ(m.nextProbe_, 986);
  EXPECT_EQ(m.probeSize(), 984);
  m.confirm(984);
  EXPECT_EQ(m.probeSize(), 1228);
  EXPECT_FALSE(m.isSettled());
  // A refusal by the local stack gives the size up at once.
  EXPECT_TRUE(m.probeFailed(1228, true));
  EXPECT_EQ(m.maxMtu, 1227);
}

TEST(MtuModel, Settled) {
  MtuModel m;
  m.setUpForPath(1240, true);
  m.confirm(1200);
  EXPECT_TRUE(m.isSettled()) << "a gap of 40";
  MtuModel unverified;
  unverified.setUpForPath(1200, false);
  EXPECT_FALSE(unverified.isSettled());
  unverified.confirm(1200);
  EXPECT_TRUE(unverified.isSettled());
}

// Lines opening a block ("=>", "->") indent what follows by 3, lines closing one ('<') go
// back first.
TEST(SctpLogger, Indentation) {
  SctpLogger log;
  log.level = 3;
  log.trace(1, "=> outer");
  EXPECT_EQ(log.indent, 3);
  log.trace(2, "-> inner");
  EXPECT_EQ(log.indent, 6);
  log.trace(3, "line");
  EXPECT_EQ(log.indent, 6);
  log.trace(2, "<- inner end");
  log.trace(1, "<= outer end");
  EXPECT_EQ(log.indent, 0);
  log.level = 1;
  log.trace(2, "=> not traced");
  EXPECT_EQ(log.indent, 0);
}

}  // namespace
}  // namespace io
