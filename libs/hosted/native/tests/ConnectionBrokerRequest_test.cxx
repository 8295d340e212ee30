// Broker calls against the cloud stand-in's connection broker: its own answers (200, 204 when the
// viewer has no offer, 409 for a principal that is not the session's viewer) and, through fault
// rules, the failures that are retried against a freshly discovered broker.

#include <hosted/native/ConnectionBrokerRequest.h>

#include <hosted/tests/CloudStandin.h>
#include <hosted/tests/FakeDiscovery.h>

#include <io/tests/RunLoop.h>

#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;
using hosted::test::FakeDiscovery;

namespace {

struct Outcome : ConnectionBrokerRequestCallback {
  void brokerRequestComplete(ConnectionBrokerRequest*, const plat::SharedArray<>& b,
                             const char* type) override {
    ++calls;
    body.assign(b.get(), b.get() + b.length());
    contentType = type ? type : "";
  }
  void brokerRequestFailed(ConnectionBrokerRequest*, const HostedException& e) override {
    ++calls;
    errorId = e.errorId();
    stage = e.stage();
    message = e.str();
  }
  int calls = 0;
  std::vector<unsigned char> body;
  std::string contentType;
  std::string errorId;
  int stage = -1;
  std::string message;
};

// A peer-to-peer offer the stand-in's broker takes (16-byte secret, no candidates).
plat::MBuf<unsigned char> offerBody() {
  BedMap* offer = new BedMap;
  BedPtr offerHolder(offer);
  offer->set("rns/peer-addresses", BedPtr(new BedSeq));
  offer->set("rns/shared-secret", BedPtr(new BedOpaque("0123456789abcdef", 16)));
  BedMap document;
  document.set("rns/offer", offerHolder);
  plat::MBuf<unsigned char> body;
  bedEncode(document, body);
  return body;
}

class ConnectionBrokerRequestTest : public test::CloudDiscoveryTest {
 protected:
  std::string p2pPath(const std::string& target) {
    HostedUri uri(nullptr, "peer-to-peer");
    return uri.appendPath(encodePrincipal(target.c_str()).c_str()).str();
  }
  std::string viewer() { return standin.session("viewer_principal"); }
  // The viewer registers a peer-to-peer offer (empty application data).
  void viewerOffers() {
    standin.callJson("POST", "/_test/broker/123456789/viewer",
                     R"({"offer": {"rns/peer-addresses": [], "rns/shared-secret": )"
                     R"({"$bytes": "AAAAAAAAAAAAAAAAAAAAAA=="}, )"
                     R"("any/application-data": {"$bytes": "4AEA"}}, "p2p": true})");
  }
  // Runs one request to the end; false when it did not end.
  bool run(HostedDiscovery& d, const std::string& path, Outcome& out,
           std::unique_ptr<ConnectionBrokerRequest>* keep = nullptr) {
    auto request = std::make_unique<ConnectionBrokerRequest>(*config, d, *context, &out,
                                                             path.c_str(), "POST", offerBody());
    request->start();
    EXPECT_EQ(out.calls, 0);  // never from inside start
    bool done = io::test::runUntil(loop, [&] { return out.calls > 0; });
    sends = request->sendCount();
    if (keep) *keep = std::move(request);
    return done;
  }

  int sends = 0;
};

TEST_F(ConnectionBrokerRequestTest, ViewerOfferIsHandedOver) {
  viewerOffers();
  Outcome out;
  ASSERT_TRUE(run(*discovery, p2pPath(viewer()), out));
  ASSERT_TRUE(out.errorId.empty()) << out.message;
  EXPECT_EQ(out.contentType, kBedMediaType);
  BedReader reader(out.body.data(), int(out.body.size()));
  BedPtr reply = reader.read(out.contentType.c_str(), true);
  EXPECT_EQ(reply->asMap().get("rns/offer").asMap().get("rns/shared-secret").asOpaque().bytes.size,
            16);
  EXPECT_EQ(sends, 1);
  const std::vector<std::string> log = standin.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "broker-p2p POST /cb/1.6/peer-to-peer/" + viewer() + " 200");
}

// The broker's own refusals and the statuses that are not retried are reported at once.
TEST_F(ConnectionBrokerRequestTest, RefusalsAreReportedAtOnce) {
  struct Case {
    const char* name;
    const char* settings;  // the broker's switches, or a fault rule
    bool otherTarget;
    const char* errorId;
    const char* message;
  } cases[] = {
      {"no offer", R"({"broker": {"p2p_answer": "no-offer"}})", false, "CBNoOffer",
       "Hosted Connection-Broker error: Principal rendezvoused with no matching offer"},
      {"not the viewer", nullptr, true, "CBPrincipalHasLeft",
       "Hosted Connection-Broker error: The target principal has left"},
      {"forbidden", R"({"route": "broker-p2p", "status": 403})", false, "HTTPForbidden", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings && strstr(c.settings, "route"))
      standin.addFault(c.settings);
    else if (c.settings)
      standin.configure(c.settings);
    Outcome out;
    ASSERT_TRUE(run(*discovery, p2pPath(c.otherTarget ? "someoneElse" : viewer()), out));
    EXPECT_EQ(out.errorId, c.errorId);
    EXPECT_EQ(out.stage, kStageConnectionBroker);
    if (c.message) {
      EXPECT_EQ(out.message, c.message);
    }
    EXPECT_EQ(sends, 1);
  }
}

// Network failures, 500 and 503 are retried against a freshly discovered broker, the failing
// address taken out of use, up to _HostedConnectionBrokerMaxAttempts sends.
TEST_F(ConnectionBrokerRequestTest, ServerFailuresAreRetried) {
  struct Case {
    const char* name;
    const char* fault;
    const char* maxAttempts;
    int sends;
    const char* errorId;  // empty: the request completes
  } cases[] = {
      {"two 500s", R"({"route": "broker-p2p", "status": 500, "times": 2})", "6", 3, ""},
      {"503 throughout", R"({"route": "broker-p2p", "status": 503, "times": null})", "6", 6,
       "HTTPServiceUnavailable"},
      {"closed, one attempt", R"({"route": "broker-p2p", "close": true, "times": null})", "1", 1,
       "Network"},
      {"closed, then served", R"({"route": "broker-p2p", "close": true})", "6", 2, ""},
  };
  viewerOffers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.callJson("DELETE", "/_test/faults");
    standin.addFault(c.fault);
    plat::test::ParamSetting attempts("_HostedConnectionBrokerMaxAttempts", c.maxAttempts);
    FakeDiscovery fake(kConnectionBrokerService, standin.url("connection_broker"));
    Outcome out;
    ASSERT_TRUE(run(fake, p2pPath(viewer()), out));
    EXPECT_EQ(out.errorId, c.errorId) << out.message;
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(fake.lookups, c.sends);
    EXPECT_EQ(fake.invalidated.size(), size_t(c.sends - 1));
    EXPECT_EQ(fake.blacklisted,
              std::vector<std::string>(c.sends - 1, standin.url("connection_broker")));
  }
}

// A failing discovery: before the first send its error is reported; during a retry the request
// failure that caused the retry is.
TEST_F(ConnectionBrokerRequestTest, DiscoveryFailures) {
  FakeDiscovery fake(kConnectionBrokerService, standin.url("connection_broker"));
  fake.failure = HostedException(kStageDiscovery, "DSYNoService", "Unable to find service");
  Outcome before;
  ASSERT_TRUE(run(fake, p2pPath(viewer()), before));
  EXPECT_EQ(before.errorId, "DSYNoService");
  EXPECT_EQ(sends, 0);

  FakeDiscovery retrying(kConnectionBrokerService, standin.url("connection_broker"));
  standin.addFault(R"({"route": "broker-p2p", "status": 500})");
  Outcome during;
  std::unique_ptr<ConnectionBrokerRequest> request;
  auto failDiscoveryAfterSend = [&] {
    if (retrying.lookups == 2) retrying.failure = HostedException(kStageDiscovery, "Network");
    return during.calls > 0;
  };
  request = std::make_unique<ConnectionBrokerRequest>(
      *config, retrying, *context, &during, p2pPath(viewer()).c_str(), "POST", offerBody());
  request->start();
  ASSERT_TRUE(io::test::runUntil(loop, failDiscoveryAfterSend));
  EXPECT_EQ(during.errorId, "HTTPInternalServerError");
  EXPECT_EQ(request->sendCount(), 1);
}

// Deleting a request at any point abandons it without a callback.
TEST_F(ConnectionBrokerRequestTest, DeletingAbandonsSilently) {
  standin.addFault(R"({"route": "broker-p2p", "delay": 1, "status": 500})");
  for (int turns : {0, 1, 3}) {
    FakeDiscovery fake(kConnectionBrokerService, standin.url("connection_broker"));
    Outcome out;
    {
      ConnectionBrokerRequest request(*config, fake, *context, &out, p2pPath(viewer()).c_str(),
                                      "POST", offerBody());
      request.start();
      for (int i = 0; i < turns; ++i)
        loop.getMessage(nullptr, 10);
    }
    EXPECT_FALSE(fake.pending);  // withdrawn from the discovery
    io::test::runFor(loop, 50);
    EXPECT_EQ(out.calls, 0);
  }
}

TEST(HostedConnectionBrokerException, FromIdsAndCauses) {
  HostedConnectionBrokerException timeout(kErrCbPrincipalWaitTimeout);
  EXPECT_STREQ(timeout.str(),
               "Hosted Connection-Broker error: Timed out waiting for target principal");
  EXPECT_EQ(timeout.stage(), kStageConnectionBroker);
  HostedConnectionBrokerException network((plat::Exception("connection refused")));
  EXPECT_STREQ(network.errorId(), "Network");
  EXPECT_NE(std::string(network.str()).find("connection refused"), std::string::npos);
}

}  // namespace
