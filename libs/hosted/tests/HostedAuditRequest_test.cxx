#include <hosted/HostedAuditRequest.h>

#include <hosted/Bed.h>

#include <gtest/gtest.h>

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
