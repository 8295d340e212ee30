/*
 * Tests the reporting contract of IoConnectorBase. PairConnector's attempt either fails with a
 * "refused" exception or connects at once to one end of an in-memory pair. Result counts the
 * reports it receives and keeps the error text.
 */
#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/testing/MemIo.h>

#include <gtest/gtest.h>

namespace io {
namespace {

// Connects at once from startAttempt to one end of an in-memory pair.
class PairConnector : public IoConnectorBase {
 public:
  explicit PairConnector(bool fail) : fail(fail) {}
  // Shuts down the other end of the pair, if a connection was made.
  ~PairConnector() override {
    if (peer) peer->shutdown(false, false);
  }
  testing::MemIo* peer = nullptr;

 private:
  void startAttempt() override {
    if (fail) {
      plat::Exception error("refused");
      // Reports failure synchronously; the test checks that it reaches the caller only after a
      // turn.
      reportFailure(error);
      return;
    }
    auto pair = testing::MemIo::makePair();
    peer = pair.b;
    reportConnected(pair.a);
  }
  void cancel() override {}
  const bool fail;
};

struct Result : IoConnected {
  int connects = 0, failures = 0;
  std::string message;
  void connected(IoConnector*, Io* io) override {
    ++connects;
    // Shuts down the connection it received, once it has been counted.
    io->shutdown(false, false);
  }
  void connectFailed(IoConnector*, plat::Exception& e) override {
    ++failures;
    message = e.str();
  }
};

TEST(IoConnector, ReportsOnALaterTurnNeverInsideStart) {
  plat::TimerManager timers;
  for (bool fail : {false, true}) {
    PairConnector connector(fail);
    Result result;
    // Nothing is reported inside start, for success or failure; the report comes on the following
    // MemIo::turn.
    connector.start(&result);
    EXPECT_EQ(result.connects + result.failures, 0);
    testing::MemIo::turn();
    EXPECT_EQ(result.connects, fail ? 0 : 1);
    EXPECT_EQ(result.failures, fail ? 1 : 0);
    if (fail) {
      EXPECT_EQ(result.message, "refused");
    }
  }
}

TEST(IoConnector, DefaultsOfTheInterface) {
  PairConnector connector(false);
  // Without overrides, the method name is "<unknown method>" and connect throws plat::Exception.
  EXPECT_STREQ(connector.getMethodName(true).c_str(), "<unknown method>");
  EXPECT_THROW(connector.connect(), plat::Exception);
}

}  // namespace
}  // namespace io
