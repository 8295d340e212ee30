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

struct AuditResult : HostedAuditCallback {
  void auditComplete() override { ++complete; }
  void auditFailed(const HostedException& e) override {
    ++failed;
    error = e;
  }
  int complete = 0, failed = 0;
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
  bool wait(int n) {
    return io::test::runUntil(loop, [&] { return result.complete + result.failed >= n; });
  }

  AuditResult result;
  std::unique_ptr<HostedAuditRequest> request;
  plat::MBuf<unsigned char> hash;
  HostedAuditEvent event;
};

}  // namespace

TEST_F(HostedAuditTest, EventsReachTheServiceTheyWereMadeThrough) {
  request->auditSuccess(event);
  request->auditEnd(event);  // replaces the first while it waits for its address
  ASSERT_TRUE(wait(1));
  EXPECT_EQ(result.complete, 1);
  event.rendezvous = true;
  request->auditContinue(event);
  ASSERT_TRUE(wait(2));
  EXPECT_EQ(result.complete, 2);

  plat::JsonPtr events = standin.callJson("GET", "/_test/audit");
  ASSERT_EQ(events->asObject()->getArrayRef("events")->size(), 2);
  int violations = -1;
  std::vector<std::string> audits;
  for (const std::string& line : standin.requests(&violations))
    if (line.rfind("audit ", 0) == 0) audits.push_back(line);
  std::vector<std::string> expected = {"audit PUT /cb/1.6/audit 200",
                                       "audit PUT /rdv/1.6/audit 200"};
  EXPECT_EQ(audits, expected);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(HostedAuditTest, RefusalsByStatus) {
  standin.addFault(R"({"route": "audit", "status": 503})");
  request->auditSuccess(event);
  ASSERT_TRUE(wait(1));
  EXPECT_EQ(result.complete, 1);  // an unavailable audit service does not fail the connection

  standin.addFault(R"({"route": "audit", "status": 409})");
  request->auditSuccess(event);
  ASSERT_TRUE(wait(2));
  EXPECT_EQ(result.failed, 1);
  EXPECT_STREQ(result.error.errorId(), "CBAudit");

  event.rendezvous = true;
  standin.addFault(R"({"route": "audit", "status": 404})");
  request->auditSuccess(event);
  ASSERT_TRUE(wait(3));
  EXPECT_EQ(result.failed, 2);
  EXPECT_STREQ(result.error.errorId(), "RDVAudit");
  EXPECT_STREQ(result.error.str(), "Hosted Rendezvous error: The event could not be stored");
}
