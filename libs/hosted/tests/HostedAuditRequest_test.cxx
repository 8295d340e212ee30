#include <hosted/HostedAuditRequest.h>

#include <hosted/Bed.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <utility>
#include <vector>

using namespace hosted;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs decode(const plat::MBuf<unsigned char>& body) {
  BedReader reader(body.buf, body.size);
  BedPtr doc = reader.read(kBedMediaType, true);
  Pairs result;
  for (const BedPtr& p : doc->asMap().get("any/parameters").asSeq().elements)
    result.emplace_back(p->asMap().get("any/name").asString().c_str(),
                        p->asMap().get("any/value").asString().c_str());
  return result;
}

}  // namespace

TEST(HostedAuditRequest, EventBodies) {
  plat::MBuf<unsigned char> hash, relay, body;
  hash.assign(16, reinterpret_cast<const unsigned char*>("0123456789abcdef"));
  relay.assign(3, reinterpret_cast<const unsigned char*>("\x01\x02\x03"));
  HostedAuditEvent event;
  event.method = kAuditDataRelay;
  event.secretHash = &hash;
  event.firstPrincipal = "host1";
  event.secondPrincipal = "viewer2";
  event.relaySession = &relay;
  encodeAuditEvent("conn-end-v1", event, body);
  Pairs expected = {{"event", "conn-end-v1"},
                    {"conn-method", "data-relay"},
                    {"conn-secret-hash", "MDEyMzQ1Njc4OWFiY2RlZg=="},
                    {"conn-rns-principal", "host1"},
                    {"conn-cnn-principal", "viewer2"},
                    {"conn-rly-session-id", "AQID"}};
  EXPECT_EQ(decode(body), expected);

  // Without relay session bytes the last entry is left out.
  plat::MBuf<unsigned char> none;
  event.method = kAuditTurn;
  event.relaySession = &none;
  encodeAuditEvent("conn-success-v1", event, body);
  Pairs five = decode(body);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].second, "conn-success-v1");
  EXPECT_EQ(five[1].second, "turn");
}

TEST(HostedAuditRequest, ExceptionIdentifiers) {
  const struct {
    int stage;
    const char* suffix;
    const char* id;
    const char* message;
  } kCases[] = {
      {kStageConnectionBroker, "Audit", "CBAudit",
       "Hosted Connection-Broker error: The event could not be stored"},
      {kStageRendezvous, "AuditPayloadSize", "RDVAuditPayloadSize",
       "Hosted Rendezvous error: The audit event payload is too large"},
      {kStageConnectionBroker, "AuditUnavailable", "CBAuditUnavailable",
       "Hosted Connection-Broker error: The audit service refused the event"},
  };
  for (const auto& c : kCases) {
    HostedAuditException e(c.stage, c.suffix);
    EXPECT_STREQ(e.errorId(), c.id);
    EXPECT_STREQ(e.str(), c.message);
  }
}

namespace {

using Texts = std::vector<std::string>;

// Each outcome in the order reported: "complete", or the failure's identifier.
struct AuditResult : HostedAuditCallback {
  void auditComplete() override { outcomes.push_back("complete"); }
  void auditFailed(const HostedException& e) override {
    outcomes.push_back(e.errorId());
    error = e;
  }
  Texts outcomes;
  HostedException error;
};

class HostedAuditTest : public test::CloudDiscoveryTest {
 protected:
  void SetUp() override {
    CloudDiscoveryTest::SetUp();
    if (HasFatalFailure()) return;
    request = makeHostedAuditRequest(config, &result, context, discovery);
    hash.assign(16, reinterpret_cast<const unsigned char*>("0123456789abcdef"));
    event.secretHash = &hash;
    event.firstPrincipal = config->principalName();
    event.secondPrincipal = "viewer1";
  }
  ::testing::AssertionResult reported(size_t n) {
    return io::test::awaited(loop, std::to_string(n) + " outcomes",
                             [&] { return result.outcomes.size() >= n; })
           << "; reported " << ::testing::PrintToString(result.outcomes);
  }
  // "service event" of each stored event.
  Texts stored() {
    Texts result;
    for (const test::CloudStandin::AuditEvent& e : standin.auditEvents())
      result.push_back(e.service + " " + e.parameters.at(0).second);
    return result;
  }
  // The audit requests the stand-in saw, and no violations among all requests.
  Texts audits() {
    int violations = -1;
    Texts result;
    for (const std::string& line : standin.requests(&violations))
      if (line.rfind("audit ", 0) == 0) result.push_back(line);
    EXPECT_EQ(violations, 0) << standin.logText();
    return result;
  }

  AuditResult result;
  std::unique_ptr<HostedAuditRequest> request;
  plat::MBuf<unsigned char> hash;
  HostedAuditEvent event;
};

}  // namespace

TEST_F(HostedAuditTest, EventsReachTheServiceTheyWereMadeThrough) {
  request->auditSuccess(event);
  request->auditEnd(event);  // waits for the first, which waits for its address
  ASSERT_TRUE(reported(2));
  event.rendezvous = true;
  request->auditContinue(event);
  ASSERT_TRUE(reported(3));
  EXPECT_EQ(result.outcomes, Texts(3, "complete"));
  EXPECT_EQ(stored(), (Texts{"connection-broker conn-success-v1", "connection-broker conn-end-v1",
                             "rendezvous conn-continue-v1"}));
  EXPECT_EQ(audits(), (Texts{"audit PUT /cb/1.6/audit 200", "audit PUT /cb/1.6/audit 200",
                             "audit PUT /rdv/1.6/audit 200"}));
}

// A slow audit service: the stand-in answers the first event a second late, and the others are
// given while it holds that one. They wait for it, then follow one at a time in their order.
TEST_F(HostedAuditTest, ASlowServiceGetsEveryEventInOrder) {
  standin.addFault(R"({"route": "audit", "delay": 1})");
  request->auditSuccess(event);
  ASSERT_TRUE(io::test::awaited(loop, "the first event at the stand-in",
                                [&] { return standin.log("?route=audit")->size() >= 1; }));
  request->auditContinue(event);
  request->auditEnd(event);
  ASSERT_TRUE(reported(3));
  EXPECT_EQ(result.outcomes, Texts(3, "complete"));
  EXPECT_EQ(stored(),
            (Texts{"connection-broker conn-success-v1", "connection-broker conn-continue-v1",
                   "connection-broker conn-end-v1"}));
  EXPECT_EQ(audits(), Texts(3, "audit PUT /cb/1.6/audit 200"));
}

// Each event reports its own outcome, in order; a refused one does not hold back the others.
TEST_F(HostedAuditTest, RefusalsByStatus) {
  for (int status : {503, 409, 404})
    standin.addFault(R"({"route": "audit", "status": )" + std::to_string(status) + "}");
  request->auditSuccess(event);
  request->auditContinue(event);
  event.rendezvous = true;
  request->auditEnd(event);
  ASSERT_TRUE(reported(3));
  // An unavailable audit service does not fail the connection.
  EXPECT_EQ(result.outcomes, (Texts{"complete", "CBAudit", "RDVAudit"}));
  EXPECT_STREQ(result.error.str(), "Hosted Rendezvous error: The event could not be stored");
}

// Cancelling drops the waiting events along with the one under way; later events go out.
TEST_F(HostedAuditTest, CancelDropsTheWaitingEvents) {
  request->auditSuccess(event);
  request->auditContinue(event);
  request->cancel();
  EXPECT_FALSE(request->busy());
  request->auditEnd(event);
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(result.outcomes, Texts{"complete"});
  EXPECT_EQ(stored(), Texts{"connection-broker conn-end-v1"});
}
