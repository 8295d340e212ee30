#include <hosted/HostedBootstrap.h>

#include <hosted/Bed.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedRequest.h>
#include <hosted/HostedShuffle.h>
#include <hosted/tests/CloudStandin.h>
#include <hosted/tests/ShuffleReference.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <plat/Configuration.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;

namespace {

// An unsigned bootstrap configuration document.
BootstrapConfig makeConfig(const std::vector<std::string>& bootstrapUris, int count,
                           const std::string& discovery = {}) {
  // Each new node goes straight into a BedPtr holder that keeps it alive; the raw pointer is only
  // used to fill it.
  BedMap* data = new BedMap;
  BedPtr dataHolder(data);
  BedSeq* uris = new BedSeq;
  BedPtr urisHolder(uris);
  for (const std::string& u : bootstrapUris)
    uris->add(BedPtr(new BedString(u.c_str())));
  // valid-from is a minute in the past, so the document is already in force.
  data->set("any/valid-from", BedPtr(new BedTime(plat::getSystemTime() - plat::kTicksPerMinute)));
  data->set("btp/bootstrap-uris", urisHolder);
  // config-count is the number of variants per server: 3 servers with 18 each give 54 candidates.
  data->set("btp/config-count", BedPtr(new BedInt(count)));
  data->setString("btp/initial-discovery-uri", discovery.c_str());
  data->set("btp/max-age-secs", BedPtr(new BedInt(86400)));
  data->set("btp/max-backoff-secs", BedPtr(new BedInt(120)));
  BedMap document;
  document.set("any/signed-data", dataHolder);
  plat::MBuf<unsigned char> bytes;
  bedEncode(document, bytes);
  // No signature object is passed.
  return BootstrapConfig(bytes, nullptr, "https://bootstrap.example/", false);
}

std::vector<std::string> uris(const BootstrapProgress& progress) {
  std::vector<std::string> out;
  for (const BootstrapProgress::Candidate& c : progress.bootstrapToTry())
    out.push_back(c.uri.c_str());
  return out;
}

struct WalkOwner : HostedBootstrapCallback {
  void bootstrapComplete(const char* uri) override { uris.push_back(uri); }
  void bootstrapFailed(const HostedException& e) override {
    failed = true;
    error = e;
  }
  std::vector<std::string> uris;
  bool failed = false;
  HostedException error;
};

class HostedBootstrapTest : public test::CloudTest {
 protected:
  void makeWalk(const std::string& package) {
    useClient(package);
    walk = std::make_unique<HostedBootstrap>(config.get(), context.get(), &owner);
  }
  bool run() {
    return io::test::runUntil(loop, [&] { return owner.failed || !owner.uris.empty(); });
  }
  // The bootstrap requests the stand-in saw, in order.
  std::vector<std::string> bootstrapTargets(int* violations) {
    std::vector<std::string> targets;
    for (const std::string& line : standin.requests(violations))
      if (line.rfind("bootstrap ", 0) == 0)
        targets.push_back(line.substr(14, line.rfind(' ') - 14));
    return targets;
  }

  WalkOwner owner;
  std::unique_ptr<HostedBootstrap> walk;
};

}  // namespace

TEST(BootstrapProgress, CandidatesInStableOrder) {
  std::vector<std::string> servers = {"https://a.example/btp", "https://b.example/btp",
                                      "https://c.example/btp"};
  BootstrapConfig config = makeConfig(servers, 18);
  // The seed string must match the one given to refFnv below, or the two orders differ.
  BootstrapProgress progress(fnv1a64("host-principal"));
  progress.addConfig(config);
  EXPECT_EQ(progress.maxBackoffSecs(), 120);
  std::vector<std::string> expected;
  for (const std::string& s : servers)
    for (int k = 0; k < 18; ++k)
      expected.push_back(s + "/" + std::to_string(k));
  // All 54 entries are shuffled; the walk order is this vector read from its back.
  test::RefStream(test::refFnv("host-principal")).shuffleTail(expected, 54);
  EXPECT_EQ(uris(progress), expected);

  // The variant fetched is not needed from the other two servers.
  std::string first = progress.takeNextBootstrap(nullptr);
  EXPECT_EQ(first, expected.back());
  // A success removes that variant from the other two servers: 54 - 1 taken - 2 dropped = 51.
  progress.markSucceeded();
  std::string variant = first.substr(first.rfind('/'));
  EXPECT_EQ(progress.bootstrapToTry().size(), 51u);
  for (const std::string& u : uris(progress))
    EXPECT_NE(u.substr(u.rfind('/')), variant) << u;

  // A failed server loses its remaining variants.
  std::string second = progress.takeNextBootstrap(nullptr);
  // A failure drops that server's other variants. The server had 17 left after the success; one is
  // the candidate taken, so 51 - 1 - 16 = 34.
  progress.markFailed();
  std::string server = second.substr(0, second.rfind('/') + 1);
  EXPECT_EQ(progress.bootstrapToTry().size(), 34u);
  for (const std::string& u : uris(progress))
    EXPECT_NE(u.rfind(server, 0), 0u) << u;

  // A preferred candidate of the newest generation goes first; a second configuration adds
  // nothing already tried.
  std::string wanted = uris(progress)[3];
  // The preferred URI is returned even though it sits at index 3 rather than at the back.
  EXPECT_EQ(progress.takeNextBootstrap(wanted.c_str()), wanted);
  // The count stays 33: adding the same configuration again brings back neither the dropped nor
  // the taken candidates.
  progress.addConfig(config);
  EXPECT_EQ(progress.bootstrapToTry().size(), 33u);
}

TEST_F(HostedBootstrapTest, GivesUpAfterTheAttemptLimitInStableOrder) {
  // Eight variants of one server, none answering usefully; the walk stops after six.
  standin.configure(R"({"bootstrap": {"config_count": 8}})");
  // The fault answers every bootstrap request with 404, so no candidate succeeds.
  standin.addFault(R"({"route": "bootstrap", "status": 404, "times": null})");
  makeWalk(standin.makePackage("--config-count 8 --no-initial-discovery"));
  walk->start();
  ASSERT_TRUE(run());
  EXPECT_TRUE(owner.failed);
  EXPECT_STREQ(owner.error.errorId(), "BTPBootstrapLimit");
  EXPECT_STREQ(owner.error.str(), "Hosted Bootstrap error: Gave up after too many attempts");
  // The extra 300 ms gives a seventh request time to show up in the log if one were sent.
  io::test::runFor(loop, 300);  // no seventh request follows

  std::string server = standin.url("bootstrap");
  std::vector<std::string> expected;
  for (int k = 0; k < 8; ++k)
    expected.push_back("/bootstrap/1.2/configuration/" + std::to_string(k));
  test::RefStream(test::refFnv(config->principalName())).shuffleTail(expected, 8);
  // Candidates are taken from the back, so the first six fetched are the last six of the shuffle,
  // reversed.
  std::vector<std::string> taken(expected.rbegin(), expected.rbegin() + 6);
  int violations = -1;
  EXPECT_EQ(bootstrapTargets(&violations), taken);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(HostedBootstrapTest, NetworkFailureDropsTheServersOtherVariants) {
  standin.configure(R"({"bootstrap": {"config_count": 8}})");
  // Closing the connection is a network failure, and it drops the server's seven other variants,
  // leaving nothing to try after one request.
  standin.addFault(R"({"route": "bootstrap", "close": true})");
  makeWalk(standin.makePackage("--config-count 8 --no-initial-discovery"));
  walk->start();
  ASSERT_TRUE(run());
  EXPECT_STREQ(owner.error.errorId(), "Network");
  EXPECT_EQ(owner.error.stage(), kStageBootstrap);
  EXPECT_TRUE(walk->progress().bootstrapToTry().empty());
  int violations = -1;
  EXPECT_EQ(bootstrapTargets(&violations).size(), 1u);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(HostedBootstrapTest, FetchedConfigurationNamesTheDiscoveryService) {
  makeWalk(standin.makePackage("--no-initial-discovery"));
  walk->start();
  ASSERT_TRUE(run());
  ASSERT_EQ(owner.uris.size(), 1u) << owner.error.str();
  EXPECT_EQ(owner.uris[0], standin.url("discovery"));
  EXPECT_EQ(walk->maxBackoffSecs(), 300);
  int violations = -1;
  EXPECT_EQ(bootstrapTargets(&violations),
            std::vector<std::string>{"/bootstrap/1.2/configuration/0"});
  EXPECT_EQ(violations, 0) << standin.logText();

  // A second start hands out nothing new: the one server and its discovery URI are used up.
  owner.uris.clear();
  // The walk keeps its progress between starts, so this second run finds nothing left.
  walk->start();
  ASSERT_TRUE(run());
  EXPECT_STREQ(owner.error.errorId(), "BTPNoBootstrap");
}

TEST_F(HostedBootstrapTest, PlainHttpBootstrapServerFailsTheCandidate) {
  // A fetched configuration names a bootstrap server over http (the stand-in only speaks
  // https there): the walk tries it without credentials and reports a bootstrap failure.
  std::string base = standin.baseUrl();
  std::string http = "http" + base.substr(5) + "/bootstrap/1.2/configuration";
  standin.configure(R"({"bootstrap": {"bootstrap_uris": [")" + http +
                    R"("], "initial_discovery_uri": ""}})");
  makeWalk(standin.makePackage("--no-initial-discovery"));
  walk->start();
  ASSERT_TRUE(run());
  EXPECT_TRUE(owner.failed);
  EXPECT_EQ(owner.error.stage(), kStageBootstrap);
  std::vector<std::string> lines = standin.requests();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("bootstrap GET /bootstrap/1.2/configuration/0 200", 0), 0u);
}

TEST_F(HostedBootstrapTest, DiscoveryOverrideSkipsBootstrap) {
  ASSERT_TRUE(plat::Configuration::global()->setParameter(
      "_HostedDiscoveryOverride", "https://127.0.0.1:1/override", plat::kPriorityPreference));
  makeWalk({});
  // The override is unset before start yet still used, so the walk reads it when it is built. The
  // empty request log shows it fetched nothing.
  hostedDiscoveryOverride.unset(plat::kPriorityPreference, false);
  walk->start();
  ASSERT_TRUE(run());
  EXPECT_EQ(owner.uris, std::vector<std::string>{"https://127.0.0.1:1/override"});
  EXPECT_TRUE(standin.requests().empty());
}
