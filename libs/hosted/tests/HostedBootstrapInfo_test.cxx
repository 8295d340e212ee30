/*
 * Tests HostedBootstrapInfo, which hands its callback one service address for each fetch call and
 * reports a failure once none are left. Addresses come first from the override parameter's entries
 * for its key, then from the fetched bootstrap configuration's semicolon list. The fixture builds
 * the object over a client made from an optional package, and next() drives a single fetch until
 * the loop yields a new address or a failure. The tests cover the override order, the error once
 * everything is handed out, a missing key, and a cached server that survives a cut list.
 */
#include <hosted/HostedBootstrapInfo.h>

#include <hosted/BootstrapRequest.h>
#include <hosted/HostedRequest.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <plat/Configuration.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;

namespace {

const char* const kKey = "enterprise/directory-uris";

struct InfoOwner : HostedBootstrapInfoCallback {
  void serviceUriFound(const char* uri) override { found.push_back(uri); }
  void serviceUriFailed(const HostedException& e) override {
    failed = true;
    error = e;
  }
  std::vector<std::string> found;
  bool failed = false;
  HostedException error;
};

struct Fetched : BootstrapRequestCallback {
  void bootstrapComplete(BootstrapRequest*, const BootstrapConfig&) override { done = true; }
  void bootstrapFailed(BootstrapRequest*, const HostedException& e) override {
    done = true;
    error = e;
  }
  bool done = false;
  HostedException error;
};

class HostedBootstrapInfoTest : public test::CloudTest {
 protected:
  // The override parameter is set globally at preference priority, so it has to be unset here or
  // later tests would still see its entries.
  void TearDown() override { hostedBootstrapInfoOverride.unset(plat::kPriorityPreference, false); }

  // The client must exist first, because the constructor takes its config and context.
  void make(const std::string& package = {}) {
    useClient(package);
    info = std::make_unique<HostedBootstrapInfo>(config.get(), context.get(), &owner, kKey);
  }
  // The next address, or the failure.
  bool next(const HostedException& error = HostedException()) {
    // found only grows, so comparing against the count before the fetch catches exactly one new
    // address.
    size_t before = owner.found.size();
    info->fetch(error, 0);
    return io::test::runUntil(loop, [&] { return owner.failed || owner.found.size() > before; });
  }

  InfoOwner owner;
  std::unique_ptr<HostedBootstrapInfo> info;
};

}  // namespace

TEST_F(HostedBootstrapInfoTest, OverridesFirstThenTheConfiguration) {
  standin.configure(
      R"({"bootstrap": {"directory_uris": "https://d1.example;;https://x.example"}})");
  // Only the two entries for kKey count, in their order; the "other" entry is skipped.
  ASSERT_TRUE(plat::Configuration::global()->setParameter(
      "_HostedBootstrapInfoOverride",
      "enterprise/directory-uris=https://x.example;other=https://z.example;"
      "enterprise/directory-uris=https://y.example",
      plat::kPriorityPreference));
  make();
  ASSERT_TRUE(next());
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(next());
  std::vector<std::string> expected = {"https://x.example", "https://y.example",
                                       "https://d1.example"};
  EXPECT_EQ(owner.found, expected);
  EXPECT_EQ(info->maxBackoffSecs(), 300);
  // The raw parameter keeps its empty item, and it also keeps x, which the owner did not get a
  // second time.
  EXPECT_EQ(info->parameters().at(plat::String(kKey)), "https://d1.example;;https://x.example");

  // Everything handed out and no bootstrap server left: the owner's error, else "ConfigPkg".
  ASSERT_TRUE(next(HostedException(kStageApplication, "HTTPServiceUnavailable")));
  EXPECT_STREQ(owner.error.errorId(), "HTTPServiceUnavailable");
  // failed stays true after a failure, so it is cleared or the next wait would return at once.
  owner.failed = false;
  ASSERT_TRUE(next());
  EXPECT_STREQ(owner.error.str(), "Hosted Configuration error: Invalid Bootstrap package");
  // One bootstrap request served every address and both failures.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(HostedBootstrapInfoTest, MissingKey) {
  // With the key absent from the configuration, the first fetch fails rather than yielding an
  // address.
  standin.configure(R"({"bootstrap": {"omit_parameters": ["enterprise/directory-uris"]}})");
  make();
  ASSERT_TRUE(next());
  EXPECT_TRUE(owner.failed);
  EXPECT_STREQ(owner.error.errorId(), "BTPNoBootstrap");
  EXPECT_STREQ(owner.error.str(), "Hosted Bootstrap error: Invalid Bootstrap config for product");
}

TEST_F(HostedBootstrapInfoTest, CutToTheAttemptLimitKeepsTheCachedServer) {
  // Seven vendor bootstrap servers, six of them unreachable; the stand-in's signed answer is in
  // the cache. The list keeps the six taken first, the cached server on top.
  standin.configure(R"({"sign_bootstrap": true})");
  std::string options = "--bootstrap-uri " + standin.url("bootstrap");
  for (int i = 0; i < 6; ++i)
    options += " --bootstrap-uri https://127.0.0.1:1/b" + std::to_string(i);
  make(standin.makePackage(options + " --discovery-uri ''"));
  std::string cached = standin.url("bootstrap") + "/0";
  Fetched fetched;
  // The seed fetch of variant /0 has to finish before the object is built, so the cache is already
  // filled when it reads it.
  BootstrapRequest seed(config.get(), context.get(), &fetched, cached.c_str());
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return fetched.done; }));
  ASSERT_EQ(fetched.error.stage(), kStageNoError) << fetched.error.str();
  ASSERT_TRUE(config->bootstrapCache().isValid());

  info = std::make_unique<HostedBootstrapInfo>(config.get(), context.get(), &owner, kKey);
  ASSERT_TRUE(next());
  EXPECT_EQ(owner.found, std::vector<std::string>{standin.baseUrl()});
  ASSERT_EQ(info->bootstrapUris().size(), 5u);  // six kept, the cached one taken
  EXPECT_EQ(standin.requests().size(), 1u);     // answered from the cache
}
