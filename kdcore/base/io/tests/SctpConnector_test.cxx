/*
 * Tests SctpConnector on an SctpPair whose link delays 20 ms each way. Both connectors use the
 * same ports and start together. Result records what each reports: the SctpIo on success, the
 * error number and text on failure, and the number and time of progress calls.
 * peerStopsAfterInitAck stalls the handshake on b's side. The connectors are reset before the pair
 * and clock are destroyed.
 */
#include <io/SctpConnector.h>

#include <io/testing/SctpPair.h>

#include <plat/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace io {
namespace {

using testing::LinkConfig;
using testing::SctpPair;
using testing::SimClock;

constexpr int64_t kMs = plat::kTicksPerMs;
constexpr int64_t kSecond = plat::kTicksPerSecond;

struct Result : IoConnected {
  void connected(IoConnector*, Io* io) override { this->io = static_cast<SctpIo*>(io); }
  void connectFailed(IoConnector*, plat::Exception& e) override {
    failed = true;
    // Only a SystemException carries an error number; any other failure leaves code at 0.
    if (auto* sys = dynamic_cast<plat::SystemException*>(&e)) code = sys->errorCode;
    text = e.str();
  }
  void connectProgress(IoConnector*) override {
    ++progress;
    // The time-out test subtracts this from sim.now(), so it must read the same simulated clock.
    progressAt = plat::monotonicNow();
  }
  SctpIo* io = nullptr;
  bool failed = false;
  int code = 0;
  std::string text;
  int progress = 0;
  int64_t progressAt = 0;
};

struct ConnectorTest : ::testing::Test {
  ConnectorTest() {
    LinkConfig link;
    link.delay = 20 * kMs;
    pair = std::make_unique<SctpPair>(link, link);
    // Records a's outgoing packets so tests can look for ABORT chunks or for no traffic at all.
    pair->tapA.record = true;
  }
  ~ConnectorTest() override {
    connectorA.reset();
    connectorB.reset();
  }
  void makeConnectors() {
    connectorA = std::make_unique<SctpConnector>(pair->switchA, 9899, 9899);
    connectorB = std::make_unique<SctpConnector>(pair->switchB, 9899, 9899);
  }
  // b answers INIT but nothing after it arrives.
  void peerStopsAfterInitAck() {
    // Byte 12 is the type of the first chunk after the 12-byte common header. Packets of 12 bytes
    // or less are let through.
    pair->tapB.drop = [](Packet p) { return p.length > 12 && p.data[12] != sctp::kInitAck; };
  }

  SimClock sim;
  std::unique_ptr<SctpPair> pair;
  std::unique_ptr<SctpConnector> connectorA;
  std::unique_ptr<SctpConnector> connectorB;
  Result resultA;
  Result resultB;
};

TEST_F(ConnectorTest, BothEndsConnectAndTheConnectionCarriesData) {
  makeConnectors();
  connectorA->getIo()->pmtuProbing = true;
  connectorA->start(&resultA);
  connectorB->start(&resultB);
  ASSERT_TRUE(sim.runUntil([&] { return resultA.io && resultB.io; }, 10 * kSecond));
  EXPECT_EQ(resultA.progress, 1);
  EXPECT_EQ(resultB.progress, 1);
  // On success the connector hands its Io over and no longer holds one.
  EXPECT_FALSE(connectorA->getIo());
  // The connectors are gone; the connections go on.
  connectorA.reset();
  connectorB.reset();
  pair->a.io = resultA.io;
  pair->b.io = resultB.io;
  resultA.io->setHandler(&pair->a, true);
  // The pair's ends take over as handlers so their send and receive counters drive the new
  // connections.
  resultB.io->setHandler(&pair->b, true);
  pair->a.send(100'000);
  pair->b.send(100'000);
  ASSERT_TRUE(sim.runUntil(
      [&] { return pair->a.received == 100'000 && pair->b.received == 100'000; }, 10 * kSecond));
  EXPECT_FALSE(pair->a.corrupt || pair->b.corrupt);
}

// The cookie exchange never completes: progress, then about 31.5 s later a time-out.
TEST_F(ConnectorTest, PeerThatNeverCompletesTimesOut) {
  makeConnectors();
  peerStopsAfterInitAck();
  connectorA->start(&resultA);
  connectorB->start(&resultB);
  ASSERT_TRUE(sim.runUntil([&] { return resultA.failed; }, 60 * kSecond));
  EXPECT_EQ(resultA.progress, 1);
  EXPECT_EQ(resultA.code, ETIMEDOUT);
  // The measured span runs from the progress report to the failure, not from start.
  EXPECT_EQ(sim.now() - resultA.progressAt, 31'500 * kMs);
  EXPECT_FALSE(resultA.io);
  EXPECT_FALSE(connectorA->getIo());
}

TEST_F(ConnectorTest, CancelAfterProgressAbortsAndReportsNothing) {
  makeConnectors();
  peerStopsAfterInitAck();
  connectorA->start(&resultA);
  connectorB->start(&resultB);
  ASSERT_TRUE(sim.runUntil([&] { return resultA.progress == 1; }, 10 * kSecond));
  connectorA->cancel();
  sim.runFor(60 * kSecond);
  EXPECT_FALSE(resultA.failed || resultA.io);
  // Cancelling a started attempt sends one ABORT, with the reason in its text, and reports nothing
  // to the owner.
  auto aborts = pair->tapA.withFirstChunk(sctp::kAbort);
  ASSERT_EQ(aborts.size(), 1u);
  std::string text(aborts[0].begin(), aborts[0].end());
  EXPECT_NE(text.find("Abandoning connection attempt"), std::string::npos);
}

// Deleted before its start timer fired: the association never sends and ends by itself
// (the sanitizer would report it otherwise).
TEST_F(ConnectorTest, DeletedBeforeStartSendsNothing) {
  makeConnectors();
  connectorA->start(&resultA);
  // Destroyed before the clock has run at all, so the association's start timer has not fired yet.
  connectorA.reset();
  sim.runFor(10 * kSecond);
  EXPECT_TRUE(pair->tapA.sent.empty());
  EXPECT_FALSE(resultA.failed || resultA.io || resultA.progress);
}

}  // namespace
}  // namespace io
