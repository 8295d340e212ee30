#include <hostedremoteaccess/CapsRequest.h>

#include <hosted/HostedRequest.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

using namespace hostedremoteaccess;

namespace {

struct Outcome : CapsRequestCallback {
  // requestComplete and requestFailed both set done, which is the condition run() waits for.
  // requestRetrying records each announced wait in ms.
  void requestComplete(CapsRequest* r, plat::SharedArray<> body, const char*) override {
    done = ok = true;
    status = r->status();
  }
  void requestFailed(CapsRequest* r, const hosted::HostedException& e) override {
    done = true;
    error = e;
    status = r->status();
    // The failed response's body is kept as text, so tests can compare it byte for byte.
    body = std::string(reinterpret_cast<const char*>(r->responseBody().get()),
                       r->responseBody().length());
  }
  void requestRetrying(int ms) override { waits.push_back(ms); }
  bool done = false, ok = false;
  int status = 0;
  hosted::HostedException error;
  std::string body;
  std::vector<int> waits;
};

class CapsRequestTest : public hosted::test::CloudTest {
 protected:
  CapsRequestTest() : CloudTest({"--session", "123456789", "--extra-ports", "5"}) {}
  void SetUp() override {
    CloudTest::SetUp();
    // A failed base setup leaves no config or context to build the client from.
    if (HasFatalFailure()) return;
    client = std::make_unique<CapsClient>(config, context.get());
  }
  // Runs one request of the directory service to its end.
  Outcome run(const char* path = "/directory/1.0/viewers/test", const char* method = "OPTIONS") {
    Outcome outcome;
    CapsRequest request(client.get(), kServiceDirectory, path, &outcome, method);
    request.start();
    // Waits up to 30000 ms. The request lives in this stack frame, so its attempt count is read
    // before it goes away.
    EXPECT_TRUE(io::test::runUntil(
        loop, [&] { return outcome.done; }, 30000));
    attempts = request.attempts();
    return outcome;
  }
  std::vector<std::string> routes(const char* route) {
    std::vector<std::string> lines;
    int violations = -1;
    for (const std::string& line : standin.requests(&violations))
      if (line.rfind(route, 0) == 0) lines.push_back(line);
    EXPECT_EQ(violations, 0) << standin.logText();
    return lines;
  }
  std::string extra(int i) const {
    return standin.info->get("urls")->asObject()->getArrayRef("extra")->get(i)->asString()->c_str();
  }

  std::unique_ptr<CapsClient> client;
  int attempts = 0;
};

}  // namespace

TEST_F(CapsRequestTest, FirstRequestFindsAndRecordsTheAddress) {
  // No directory address is known before the first request. That request bootstraps, records the
  // base URL and sets a backoff cap of 300 s.
  EXPECT_EQ(client->serviceUrl(kServiceDirectory), nullptr);
  EXPECT_TRUE(run().ok);
  EXPECT_STREQ(client->serviceUrl(kServiceDirectory), standin.baseUrl().c_str());
  EXPECT_EQ(client->maxBackoffSecs(), 300);
  EXPECT_TRUE(run().ok);
  EXPECT_EQ(routes("bootstrap").size(), 1u);  // the second request used the recorded address
  EXPECT_EQ(routes("availability").size(), 2u);
}

TEST_F(CapsRequestTest, RetryAfterAndTooManyRequests) {
  // A 503 with Retry-After 1 is waited out, reported as 1000 ms, and then succeeds.
  standin.addFault(R"({"route": "availability", "status": 503, "retry_after": 1})");
  Outcome waited = run();
  EXPECT_TRUE(waited.ok);
  EXPECT_EQ(waited.waits, std::vector<int>{1000});

  // A 429 is not retried; the request fails and keeps the 429 status.
  standin.addFault(R"({"route": "availability", "status": 429})");
  Outcome refused = run();
  EXPECT_FALSE(refused.ok);
  EXPECT_STREQ(refused.error.errorId(), "HTTPTooManyRequests");
  EXPECT_EQ(refused.status, 429);
}

TEST_F(CapsRequestTest, ServiceUnavailableOnEveryNodeTriesSixNodes) {
  std::string nodes = standin.baseUrl();
  for (int i = 0; i < 5; ++i)
    nodes += ";" + extra(i);
  // Six directory addresses that all answer 503 every time: each one gets one attempt, then the
  // request fails with the last error.
  standin.configure(R"({"bootstrap": {"directory_uris": ")" + nodes + R"("}})");
  standin.addFault(R"({"route": "availability", "status": 503, "times": null})");
  Outcome outcome = run();
  EXPECT_STREQ(outcome.error.errorId(), "HTTPServiceUnavailable");
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(routes("availability").size(), 6u);
}

TEST_F(CapsRequestTest, Redirects) {
  // A relative location is followed below the base URL.
  standin.addFault(
      R"({"route": "availability", "status": 307, "location": "/directory/1.0/viewers/test"})");
  EXPECT_TRUE(run().ok);

  // Six redirects in a row exceed the limit, while the single redirect above was followed.
  standin.addFault(R"({"route": "availability", "status": 307, "times": 6,
                       "location": "/directory/1.0/viewers/test"})");
  Outcome tooMany = run();
  EXPECT_STREQ(tooMany.error.errorId(), "CAPSBadRedirect");
  EXPECT_STREQ(tooMany.error.str(), "Hosted Application error: Bad redirect");

  // Only https is followed, also by a request that sends no credentials.
  std::string base = standin.baseUrl();
  // substr(5) drops "https" and keeps "://host...", so the location is the same host over plain
  // http.
  standin.addFault(R"({"route": "availability", "status": 308, "location": "http)" +
                   base.substr(5) + R"(/directory/1.0/viewers/test"})");
  Outcome plain = run();
  EXPECT_STREQ(plain.error.errorId(), "CAPSBadRedirect");
}

// Credentials follow a redirect within their origin only: another origin gets none.
TEST_F(CapsRequestTest, CredentialsStayWithTheirOrigin) {
  CapsRequest::DummyCapsCredProvider credentials(client.get());
  credentials.token.assign("tok-1");
  const std::string path = "/directory/1.0/viewers/test";
  const struct {
    std::string location;
    std::vector<std::string> sent;  // the Authorization of each request, "-" for none
  } cases[] = {
      {path, {"Bearer tok-1", "Bearer tok-1"}},
      {extra(0) + path, {"Bearer tok-1", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    standin.clearLog();
    standin.addFault(R"({"route": "availability", "status": 307, "location": ")" + c.location +
                     R"("})");
    Outcome outcome;
    CapsRequest request(&credentials, kServiceDirectory, path.c_str(), &outcome, false, "OPTIONS");
    request.start();
    ASSERT_TRUE(io::test::runUntil(loop, [&] { return outcome.done; }));
    EXPECT_TRUE(outcome.ok) << outcome.error.str();
    std::vector<std::string> sent;
    const plat::SharedPtr<plat::JsonArray> requests = standin.log("?route=availability");
    for (const plat::JsonPtr& entry : *requests) {
      std::string authorization = "-";
      // Each log entry's headers are an array of [name, value] pairs, and names are compared
      // without case.
      for (const plat::JsonPtr& header : *entry->asObject()->getArray("headers")) {
        const plat::JsonArray& pair = *header->asArray();
        if (strcasecmp(pair.get(0)->asString()->c_str(), "Authorization") == 0)
          authorization = pair.get(1)->asString()->c_str();
      }
      sent.push_back(authorization);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(CapsRequestTest, ObsoleteAndMissingCredentials) {
  // A 402 maps to CAPSObsolete, and the response body still reaches the callback unchanged.
  standin.addFault(
      R"({"route": "availability", "status": 402, "body": {"errors": [{"code": "Old"}]}})");
  Outcome obsolete = run();
  EXPECT_STREQ(obsolete.error.errorId(), "CAPSObsolete");
  EXPECT_STREQ(obsolete.error.str(), "Hosted Application error: Software update required");
  EXPECT_EQ(obsolete.body, R"({"errors": [{"code": "Old"}]})");

  Outcome outcome;
  CapsCredProvider nobody(client.get());
  // A bare CapsCredProvider gives no credentials, so the request fails with CAPSNoCreds and
  // nothing reaches the connection route.
  CapsRequest request(&nobody, kServiceDirectory, "/sessions/x/connection", &outcome, true);
  request.start();
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return outcome.done; }));
  EXPECT_STREQ(outcome.error.errorId(), "CAPSNoCreds");
  EXPECT_TRUE(routes("connection").empty());
}

TEST_F(CapsRequestTest, InsecureAddressIsSkipped) {
  std::string base = standin.baseUrl();
  // The list holds an http address, an empty entry and the https base. The first two are skipped,
  // so only one availability request is made and the base is recorded.
  standin.configure(R"({"bootstrap": {"directory_uris": "http)" + base.substr(5) + ";;" + base +
                    R"("}})");
  EXPECT_TRUE(run().ok);
  EXPECT_STREQ(client->serviceUrl(kServiceDirectory), base.c_str());
  EXPECT_EQ(routes("availability").size(), 1u);
}

TEST_F(CapsRequestTest, SchemeInCapitalsIsHttps) {
  std::string base = standin.baseUrl();
  // An upper-case HTTPS scheme is accepted, and the address is recorded equal to the base URL.
  standin.configure(R"({"bootstrap": {"directory_uris": "HTTPS)" + base.substr(5) + R"("}})");
  EXPECT_TRUE(run().ok);
  EXPECT_STREQ(client->serviceUrl(kServiceDirectory), base.c_str());
}
