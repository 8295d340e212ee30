// The connectivity wait against the cloud stand-in, whose broker answers the long polls through
// fault rules; the wait's own timers run on a manual clock, so 45-s poll spacing and the wait
// limit are tested without waiting. The bundle of cloud services, over the same stand-in, too.

#include <hosted/native/HostedConnectivity.h>

#include <hosted/native/HostedServices.h>
#include <hosted/native/RfbOfferCallback.h>

#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace hosted;

namespace {

struct Outcome : HostedConnectivityCallback {
  void connectivityAvailable(const BedSeq& options) override {
    ++calls;
    count = int(options.elements.size());
  }
  void connectivityFailed(const HostedException& e) override {
    ++calls;
    errorId = e.errorId();
    message = e.str();
  }
  int calls = 0;
  int count = -1;
  std::string errorId;
  std::string message;
};

const char* const kOptions =
    R"({"route": "unknown", "path": "/cb/1.6/connectivity/*", "status": 200, )"
    R"("content_type": "application/vnd.kandrel.bed", )"
    R"("body": {"cnn/connectivity-options": [{"any/name": "a"}, {"any/name": "b"}]}})";

std::string connectivityFault(const std::string& action) {
  return R"({"route": "unknown", "path": "/cb/1.6/connectivity/*", )" + action + "}";
}

class HostedConnectivityTest : public test::CloudDiscoveryTest {
 protected:
  void start(int limitMs) {
    wait = std::make_unique<HostedConnectivity>(standin.session("viewer_principal").c_str(), config,
                                                &out, context, discovery, limitMs);
    wait->start();
  }
  bool spin(const std::function<bool()>& done, int realMs = 15000) {
    return io::test::runUntilReal(loop, done, realMs);
  }
  int polls() {
    int n = 0;
    for (const std::string& r : standin.requests())
      n += r.find(" GET /cb/1.6/connectivity/") != std::string::npos;
    return n;
  }

  plat::ManualClock clock;
  Outcome out;
  std::unique_ptr<HostedConnectivity> wait;
};

TEST_F(HostedConnectivityTest, OptionsAreHandedOver) {
  standin.addFault(kOptions);
  start(60000);
  ASSERT_TRUE(spin([&] { return out.calls > 0; }));
  EXPECT_EQ(out.count, 2) << out.message;
  const std::vector<std::string> log = standin.requests();
  EXPECT_EQ(log.back(), "unknown GET /cb/1.6/connectivity/" + standin.session("viewer_principal") +
                            "?wait=45 200");
}

TEST_F(HostedConnectivityTest, FailuresEndTheWait) {
  struct Case {
    const char* name;
    std::string fault;
    const char* errorId;
    const char* message;
  } cases[] = {
      {"no options",
       connectivityFault(R"("status": 200, "content_type": "application/vnd.kandrel.bed", )"
                         R"("body": {"any/other": 1})"),
       "BED", "Hosted Connection-Broker error: BED key 'cnn/connectivity-options' not found"},
      {"left", connectivityFault(R"("status": 409)"), "CBPrincipalHasLeft",
       "Hosted Connection-Broker error: The target principal has left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.addFault(c.fault);
    out = Outcome();
    start(60000);
    ASSERT_TRUE(spin([&] { return out.calls > 0; }));
    EXPECT_EQ(out.errorId, c.errorId);
    EXPECT_EQ(out.message, c.message);
    // Nothing further, whatever the clock does.
    clock.advanceMs(100000);
    spin([] { return false; }, 100);
    EXPECT_EQ(out.calls, 1);
    wait.reset();
  }
}

// An early 204 leaves the next poll to the 45-s timer.
TEST_F(HostedConnectivityTest, EarlyNoOfferWaitsForThePollTimer) {
  standin.addFault(connectivityFault(R"("status": 204)"));
  standin.addFault(kOptions);
  start(600000);
  ASSERT_TRUE(spin([&] { return polls() == 1; }));
  clock.advanceMs(44999);
  spin([] { return false; }, 300);
  EXPECT_EQ(polls(), 1);
  clock.advanceMs(1);
  ASSERT_TRUE(spin([&] { return out.calls > 0; }));
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(polls(), 2);
}

// A poll that the broker held past the poll timer is followed at once.
TEST_F(HostedConnectivityTest, HeldNoOfferPollsAtOnce) {
  standin.addFault(connectivityFault(R"("status": 204, "delay": 0.5)"));
  standin.addFault(kOptions);
  start(600000);
  clock.advanceMs(45000);
  ASSERT_TRUE(spin([&] { return out.calls > 0; }));
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(polls(), 2);
}

// A limit of 0 still sends the first poll; the next one is not sent.
TEST_F(HostedConnectivityTest, LimitEndsTheWait) {
  standin.addFault(connectivityFault(R"("status": 204, "times": null)"));
  start(0);
  ASSERT_TRUE(spin([&] { return polls() == 1; }));
  spin([] { return false; }, 200);
  EXPECT_EQ(out.calls, 0);
  clock.advanceMs(45000);
  ASSERT_TRUE(spin([&] { return out.calls > 0; }));
  EXPECT_EQ(out.errorId, "CBPrincipalWaitTimeout");
  EXPECT_EQ(out.message, "Hosted Connection-Broker error: Timed out waiting for target principal");
  EXPECT_EQ(polls(), 1);

  HostedConnectivity capped("x", config, &out, context, discovery, 5000000);
  EXPECT_EQ(capped.limitMs(), HostedConnectivity::kMaxLimitMs);
}

// The bundle of cloud services hands its connectors the objects they share.
TEST(HostedServices, ConnectorCarriesTheSharedObjects) {
  io::FdManager loop;
  test::CloudStandin standin;
  ASSERT_TRUE(standin.running());
  RfbOfferCallback offers;
  HostedServices services(standin.clientConfig(), &offers, nullptr);
  std::unique_ptr<HostedIoConnector> connector =
      services.makeConnector("viewer1", nullptr, nullptr, 5, -1, -1);
  EXPECT_STREQ(connector->target(), "viewer1");
  EXPECT_EQ(connector->types(), 5);
  ASSERT_TRUE(connector->hostedIo());
  EXPECT_STREQ(connector->hostedIo()->getPeerName(), "[kivcloud:viewer1]");
  EXPECT_STREQ(connector->getMethodName(false).c_str(), "Hosted");
  EXPECT_TRUE(services.discovery());
  connector.reset();
  io::test::runFor(loop, 10);  // the dropped connection goes on the next turn
}

}  // namespace
