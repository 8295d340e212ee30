#include <hosted/Bed.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedException.h>
#include <hosted/HostedFormatCallback.h>
#include <hosted/HostedParameters.h>
#include <hosted/HostedRequest.h>

#include <hosted/tests/CloudStandin.h>
#include <http/HttpStatus.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace hosted;
using hosted::test::CloudStandin;

namespace {

// Records the outcome of one request, and whether it came from inside send.
struct Outcome : HostedRequestCallback {
  // Copies the body out of the shared array, because the Outcome is returned by value after the
  // request is gone. A null content type is stored as "".
  void requestComplete(HostedRequest*, const plat::SharedArray<>& b, const char* type) override {
    ++calls;
    ok = true;
    body.assign(reinterpret_cast<const char*>(b.get()), b.length());
    contentType = type ? type : "";
  }
  // Only HttpError failures set status; others leave it 0. The stage passed to fromCause does not
  // affect the identifier, so errorId matches what any stage would report.
  void requestFailed(HostedRequest*, const plat::Exception& e) override {
    ++calls;
    error = e.str();
    if (auto* http = dynamic_cast<const http::HttpError*>(&e)) status = http->status;
    errorId = HostedException::fromCause(kStageDiscovery, e).errorId();
  }

  int calls = 0;
  bool ok = false;
  std::string body, contentType, error, errorId;
  unsigned status = 0;
};

// A setting's value for one test, above every other source.
class Override {
 public:
  // The value is set at priority 90, so it wins over lower sources only while this object lives.
  // The destructor removes just that priority level.
  Override(plat::IntParameter& p, int value) : p_(p) { p_.setInt(value, kPriority); }
  ~Override() { p_.unset(kPriority, false); }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

  static constexpr int kPriority = 90;

 private:
  plat::IntParameter& p_;
};

plat::MBuf<unsigned char> fileBytes(const std::string& path) {
  const std::string text = plat::test::readFile(path);
  plat::MBuf<unsigned char> b;
  b.assign(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()));
  return b;
}

class HostedRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application identity is set once per suite, and only if no earlier suite set one.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel");
  }

  // The client of the stand-in's host: its CA, its session's Bearer credentials.
  void connect(const CloudStandin& standin) {
    config = plat::SharedPtr<HostedClientConfig>(new HostedClientConfig(
        standin.session("host_principal").c_str(), fileBytes(standin.packagePath()), nullptr,
        standin.session("host_password").c_str(), standin.session("host_token").c_str(), nullptr));
    context = std::make_unique<HostedRequestContext>(config, &JsonFormatCallback::instance);
  }

  // Sends and runs the loop until the outcome; the callback never comes from inside send.
  Outcome run(HostedRequest& request, Outcome& outcome) {
    // The outcome must still be empty right after send. The test fails if the callback runs before
    // send returns or runs more than once.
    request.send();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(io::test::runUntil(manager, [&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    return outcome;
  }
  Outcome call(const std::string& url, bool authenticate, const char* method = "GET",
               const HostedClientConfig* as = nullptr, bool close = false) {
    Outcome outcome;
    // The config defaults to the fixture's host config; passing another one lets a test act as a
    // different principal. The request lives only on this stack frame, which works because run
    // waits for the callback before returning.
    HostedRequest request(*context, url.c_str(), &outcome, as ? *as : *config, authenticate, method,
                          {}, nullptr);
    // setFlag is used only for the bootstrap call, which the caller describes as not keeping its
    // connection.
    if (close) request.setFlag();
    return run(request, outcome);
  }

  io::FdManager manager;
  plat::SharedPtr<HostedClientConfig> config;
  std::unique_ptr<HostedRequestContext> context;
};

TEST_F(HostedRequestTest, CallsTheStandinServices) {
  CloudStandin standin({"--session", "123456789"});
  connect(standin);

  // Bootstrap: unauthenticated, and the connection is not kept.
  Outcome boot = call(standin.url("bootstrap_config"), false, "GET", nullptr, true);
  ASSERT_TRUE(boot.ok) << boot.error;
  EXPECT_EQ(boot.contentType, kBedMediaType);
  plat::MBuf<unsigned char> bytes;
  bytes.assign(static_cast<int>(boot.body.size()),
               reinterpret_cast<const unsigned char*>(boot.body.data()));
  BootstrapConfig fetched(bytes, nullptr, nullptr, false);
  EXPECT_EQ(fetched.initialDiscoveryUris().at(0), standin.url("discovery").c_str());

  // Discovery with the Bearer form of the session's token and password.
  const std::string discoveryUrl = standin.url("discovery");
  HostedUri discovery(discoveryUrl.c_str(), "service");
  discovery.appendPath("discovery");
  Outcome found = call(discovery.str(), true);
  ASSERT_TRUE(found.ok) << found.error;
  // This only checks that the body can be turned into text with bedToText.
  EXPECT_NE(
      bedToText(found.body.data(), static_cast<int>(found.body.size()), kBedMediaType).c_str(),
      nullptr);

  // The connection request with Basic credentials: a principal with a password and no token.
  // The scheme in capitals is https all the same.
  HostedClientConfig server(*config);
  server.setPrincipal(standin.session("server_id").c_str(),
                      standin.session("server_secret").c_str(), nullptr, nullptr);
  // substr(5) drops the first five characters, which the code assumes are "https", and puts them
  // back in capitals.
  const std::string base = "HTTPS" + standin.baseUrl().substr(5);
  Outcome connection =
      call(base + "/" + standin.session("viewer_url") + "/connection", true, "GET", &server);
  ASSERT_TRUE(connection.ok) << connection.error;
  EXPECT_EQ(connection.contentType, "application/json");

  EXPECT_TRUE(call(standin.url("availability"), false, "OPTIONS").ok);

  // Refused statuses, the default accepting only 200.
  standin.addFault(R"({"route": "availability", "status": 201})");
  // Each addFault applies to the next matching request, so this call sees 201 and is refused,
  // since only 200 is accepted.
  Outcome created = call(standin.url("availability"), false, "OPTIONS");
  EXPECT_EQ(created.status, 201u);
  EXPECT_EQ(created.errorId, "HTTPCreated");
  standin.addFault(R"({"route": "availability", "status": 404})");
  EXPECT_EQ(call(standin.url("availability"), false, "OPTIONS").errorId, "HTTPNotFound");

  // A time-out below HTTP.
  Override timeout(hostedRequestTimeout, 1);
  standin.addFault(R"({"route": "availability", "delay": 3})");
  Outcome slow = call(standin.url("availability"), false, "OPTIONS");
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.errorId, "Network");

  // Credentials never travel without TLS: the request fails as a network failure.
  std::string plain = standin.url("availability");
  // Turns the https scheme into http. The request is authenticated, so it is refused before it is
  // sent.
  plain.replace(0, 5, "http");
  Outcome refused = call(plain, true, "OPTIONS");
  EXPECT_EQ(refused.errorId, "Network");
  EXPECT_NE(refused.error.find("not https"), std::string::npos) << refused.error;

  // What the stand-in saw: every request as the host must send it (the stand-in also checks
  // the credential forms and that no action id comes twice).
  int violations = -1;
  std::vector<std::string> seen;
  for (const std::string& line : standin.requests(&violations))
    seen.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  EXPECT_EQ(violations, 0) << standin.logText();
  EXPECT_EQ(seen, (std::vector<std::string>{"bootstrap GET", "discovery GET", "connection GET",
                                            "availability OPTIONS", "availability OPTIONS",
                                            "availability OPTIONS", "availability OPTIONS"}));
}

// A package with a client certificate presents it to a cloud that demands one.
TEST_F(HostedRequestTest, PresentsTheClientCertificate) {
  CloudStandin standin({"--session", "123456789", "--client-cert", "--require-client-cert"});
  connect(standin);
  ASSERT_TRUE(config->hasClientCertificate());
  Outcome boot = call(standin.url("bootstrap_config"), false, "GET", nullptr, true);
  EXPECT_TRUE(boot.ok) << boot.error;
  int violations = -1;
  EXPECT_EQ(standin.requests(&violations).size(), 1u);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(HostedRequestTest, LogsWithoutSecrets) {
  CloudStandin standin({"--session", "123456789"});
  connect(standin);
  plat::test::CollectDest dest("hostedrequest-collect");
  plat::applyLogParameter("HostedRequest:hostedrequest-collect:30");
  // At dump level 2 the request and the response are both logged, headers included.
  Override dump(hostedRequestDump, 2);

  HostedClientConfig server(*config);
  server.setPrincipal(standin.session("server_id").c_str(),
                      standin.session("server_secret").c_str(), nullptr, nullptr);
  const std::string url = standin.baseUrl() + "/" + standin.session("viewer_url") + "/connection";
  ASSERT_TRUE(call(url, true, "GET", &server).ok);
  std::string text;
  for (const std::string& line : dest.takeTexts())
    text += line + "\n";
  EXPECT_NE(text.find("Request data for " + url), std::string::npos) << text;
  EXPECT_NE(text.find("Response data for " + url + " (200):"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos) << text;
  EXPECT_NE(text.find("\"principalPassword\":\"<redacted>\""), std::string::npos) << text;
  // None of the three raw secrets may appear anywhere, not even in bodies that were not redacted.
  for (const char* secret : {"server_secret", "host_password", "host_token"})
    EXPECT_EQ(text.find(standin.session(secret)), std::string::npos) << secret << "\n" << text;

  // Bodies only: a GET without a body logs its response alone.
  hostedRequestDump.setInt(1, Override::kPriority);
  ASSERT_TRUE(call(url, true, "GET", &server).ok);
  text.clear();
  for (const std::string& line : dest.takeTexts())
    text += line + "\n";
  // The logging route is reset before the checks, so a failed expectation cannot leave later tests
  // logging to this collector.
  plat::applyLogParameter("");
  EXPECT_EQ(text.find("Request data"), std::string::npos) << text;
  EXPECT_NE(text.find("Response data"), std::string::npos) << text;
  EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
}

TEST_F(HostedRequestTest, TimeoutsPrincipalsAndUris) {
  CloudStandin standin({"--session", "123456789"});
  connect(standin);
  // Each request reads the timeout setting when it is built. The target port is never contacted,
  // since the request is not sent.
  auto timeoutFor = [&](int secs) {
    hostedRequestTimeout.setInt(secs, Override::kPriority);
    Outcome o;
    HostedRequest r(*context, "https://127.0.0.1:1/x", &o, *config, false, "GET", {}, nullptr);
    return r.timeoutMs();
  };
  // The setting is given in seconds. 0 stays 0, 2147483 s becomes 2147483000 ms, and 2147484 s
  // would pass INT_MAX (2147483647), so it is capped there.
  EXPECT_EQ(timeoutFor(0), 0);
  EXPECT_EQ(timeoutFor(2147483), 2147483000);
  EXPECT_EQ(timeoutFor(2147484), INT_MAX);
  EXPECT_EQ(timeoutFor(INT_MAX), INT_MAX);
  // Removes the value set by timeoutFor, so the next request uses the default of 15000 ms.
  hostedRequestTimeout.unset(Override::kPriority, false);
  Outcome o;
  HostedRequest r(*context, "https://127.0.0.1:1/x", &o, *config, false, "GET", {}, nullptr);
  EXPECT_EQ(r.timeoutMs(), 15000);
  r.setLongPollTimeout(45000);
  // A long poll adds its own wait plus a quarter of it to the base: 45000 + 11250 + 15000 = 71250.
  // For 60000 that gives 60000 + 15000 + 15000 = 90000.
  EXPECT_EQ(r.timeoutMs(), 45000 + 11250 + 15000);
  r.setLongPollTimeout(60000);
  EXPECT_EQ(r.timeoutMs(), 90000);

  struct {
    const char* principal;
    const char* path;
  } principals[] = {
      {"abcXYZ019", "abcXYZ019"},        {"a@b.c", "_YUBiLmM"}, {"a-b", "_YS1i"},
      {"\xc3\xa9t\xc3\xa9", "_w6l0w6k"}, {"~~~", "_fn5-"},
  };
  for (const auto& p : principals)
    EXPECT_STREQ(encodePrincipal(p.principal).c_str(), p.path) << p.principal;

  HostedUri uri("https://s.test/cb", "connectivity");
  // appendPath and addQuery chain. The version segment comes before the service name, and negative
  // numbers keep their sign.
  uri.appendPath("viewer1").addQuery("wait", 45).addQuery("n", -1);
  EXPECT_STREQ(uri.str(), "https://s.test/cb/1.6/connectivity/viewer1?wait=45&n=-1");
  // With no base, the URI is just the path from the version segment on.
  EXPECT_STREQ(HostedUri(nullptr, "audit").str(), "/1.6/audit");
}

}  // namespace
