#include <hosted/BootstrapRequest.h>

#include <hosted/BootstrapConfig.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hosted;

namespace {

// Every answer, success or failure, is appended to order, so its size counts finished requests for
// wait.
struct Answers : BootstrapRequestCallback {
  void bootstrapComplete(BootstrapRequest* r, const BootstrapConfig& c) override {
    order.push_back(r);
    counts.push_back(c.configCount());
  }
  void bootstrapFailed(BootstrapRequest* r, const HostedException& e) override {
    order.push_back(r);
    errors.push_back(e.errorId());
  }
  std::vector<BootstrapRequest*> order;
  std::vector<int> counts;
  std::vector<std::string> errors;
};

class BootstrapRequestTest : public test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    url = standin.url("bootstrap") + "/0";
  }
  // Runs the test loop until n answers have arrived, returning runUntil's result for ASSERT_TRUE.
  bool wait(size_t n) {
    return io::test::runUntil(loop, [&] { return answers.order.size() >= n; });
  }

  std::string url;
  Answers answers;
};

}  // namespace

TEST_F(BootstrapRequestTest, RequestsForOneUrlShareOneExchange) {
  BootstrapRequest first(config.get(), context.get(), &answers, url.c_str());
  BootstrapRequest second(config.get(), context.get(), &answers, url.c_str());
  ASSERT_TRUE(wait(2));
  EXPECT_EQ(answers.order, (std::vector<BootstrapRequest*>{&second, &first}));
  EXPECT_EQ(answers.counts, (std::vector<int>{1, 1}));
  EXPECT_TRUE(first.sentToNetwork());
  // Unsigned over https: used, but not cached.
  EXPECT_FALSE(config->bootstrapCache().isValid());
  // Starts at -1 so the check shows that requests() really wrote the count.
  int violations = -1;
  EXPECT_EQ(standin.requests(&violations).size(), 1u);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(BootstrapRequestTest, SignedAnswerIsCachedAndServedWithoutNetwork) {
  standin.configure(R"({"sign_bootstrap": true, "bootstrap": {"valid_from_offset_secs": 7200}})");
  BootstrapRequest fetched(config.get(), context.get(), &answers, url.c_str());
  ASSERT_TRUE(wait(1));  // not valid for two hours yet: logged, still delivered
  EXPECT_EQ(answers.counts.size(), 1u);
  ASSERT_TRUE(config->bootstrapCache().isValid());
  BootstrapRequest cached(config.get(), context.get(), &answers, url.c_str());
  ASSERT_TRUE(wait(2));
  EXPECT_FALSE(cached.sentToNetwork());
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(BootstrapRequestTest, StatusFailuresReachEveryWaiter) {
  for (const char* status : {"204", "500"}) {
    standin.addFault(std::string(R"({"route": "bootstrap", "status": )") + status + "}");
    // Reset for each round; otherwise the two answers from the 204 round would satisfy wait(2) at
    // once.
    answers = Answers();
    BootstrapRequest a(config.get(), context.get(), &answers, url.c_str());
    BootstrapRequest b(config.get(), context.get(), &answers, url.c_str());
    ASSERT_TRUE(wait(2));
    std::string id = status[0] == '2' ? "HTTPNoContent" : "HTTPInternalServerError";
    EXPECT_EQ(answers.errors, (std::vector<std::string>{id, id}));
  }
}
