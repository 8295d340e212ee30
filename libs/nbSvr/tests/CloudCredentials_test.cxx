// What the session needs before it talks to the cloud: the package beside the program (its size
// limits and the fall-back to the built-in one), the joined session's stored record, the server
// credentials, the checks of a code and a session location, and the saved proxy across the
// hand-over to the service.

#include <nbSvr/CloudCredentials.h>
#include <nbSvr/NbProxy.h>
#include <nbSvr/NbSvrOperations.h>

#include <smisc/ModuleStateRegistry.h>

#include <score/Mode.h>

#include <hosted/tests/CloudStandin.h>

#include <crypto/ObfPasswd.h>
#include <io/FdManager.h>
#include <os/PersistentStoreFile.h>
#include <plat/Configuration.h>
#include <plat/ScopedRestore.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/TempDir.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace nbSvr {
namespace {

// Reads the whole file in binary mode, so no byte of the package is translated on the way in.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CloudConfig, PackageBesideTheProgramWithinItsSizeLimits) {
  hosted::test::CloudStandin standin;
  ASSERT_TRUE(standin.running());
  const std::string package = readAll(standin.packagePath());
  ASSERT_GT(package.size(), 100u);
  // The empty folder comes first in the list, so the search has to pass over a folder without the
  // package before it finds the one in dir.
  plat::test::TempDir empty, dir;
  const std::vector<plat::String> folders = {plat::String(empty.path().c_str()),
                                             plat::String(dir.path().c_str())};
  const std::string path = dir.path() + "/CloudConfig.pkg";
  plat::test::CollectDest log("collect");
  // Sends the CloudConfig log lines at level 100 to the collecting destination; the parameter is
  // cleared again at the end of the test.
  plat::applyLogParameter("CloudConfig:collect:100");

  // Exactly 1 MiB (the package and padding after its end) is read.
  dir.write("CloudConfig.pkg", package + std::string(kMaxPackageSize - package.size(), '\0'));
  // A non-null business id shows the package was parsed even with the zero padding after its end,
  // at exactly kMaxPackageSize bytes.
  EXPECT_TRUE(loadCloudConfig(folders)->businessId());
  // Taking the texts empties the collection, so each later check sees only the lines of its own
  // load.
  std::vector<std::string> lines = log.takeTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Using " + path);

  // One byte more, or nothing, and the built-in package (none in this build) is asked for.
  for (const std::string& bad :
       {package + std::string(kMaxPackageSize + 1 - package.size(), 'x'), std::string()}) {
    // Both writes are refused by their size alone, kMaxPackageSize + 1 bytes and 0 bytes, before
    // any parsing; the search then falls back to the built-in resource, and that fails.
    dir.write("CloudConfig.pkg", bad);
    try {
      loadCloudConfig(folders);
      ADD_FAILURE() << "no package";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), "CloudConfig.pkg not available");
    }
    lines = log.takeTexts();
    EXPECT_EQ(lines, (std::vector<std::string>{"Using " + path, path + " has bad size",
                                               "Getting CloudConfig.pkg from built-in resource"}));
  }
  // A package that does not read is the configuration's failure.
  dir.write("CloudConfig.pkg", "not a package");
  try {
    loadCloudConfig(folders);
    ADD_FAILURE() << "bad package";
  } catch (const hosted::HostedException& e) {
    EXPECT_STREQ(e.errorId(), "ConfigPkg");
  }
  plat::applyLogParameter("");
}

TEST(SessionRecord, StoredAsTheFieldsThatAreSet) {
  SessionRecord r;
  r.serverId = "srv1";
  r.serverSecret.assign("s3cret");
  // Only the two fields that were set become entries, id before secret; unset fields leave no key
  // at all.
  hosted::BedPtr bed = r.toBed();
  ASSERT_EQ(bed->asMap().entries.size(), 2u);
  EXPECT_STREQ(bed->asMap().entries[0].key.c_str(), "cloud/server-id");
  EXPECT_STREQ(bed->asMap().entries[1].key.c_str(), "cloud/server-secret");

  // Read back from a clone, every field that was never set comes back null rather than empty.
  SessionRecord back = SessionRecord::fromBed(*bed->clone());
  EXPECT_STREQ(back.serverId.c_str(), "srv1");
  EXPECT_STREQ(back.serverSecret.c_str(), "s3cret");
  EXPECT_TRUE(back.viewerUrl.isNull());
  EXPECT_TRUE(back.viewerPrincipal.isNull());
  EXPECT_TRUE(back.creatorName.isNull());
  EXPECT_TRUE(back.creatorEmail.isNull());
  EXPECT_TRUE(back.teamName.isNull());

  hosted::BedMap wrong;
  // A team name stored as an integer makes fromBed throw BedBadType instead of skipping the entry.
  wrong.set("cloud/team-name", hosted::BedPtr(new hosted::BedInt(3)));
  EXPECT_THROW(SessionRecord::fromBed(wrong), hosted::BedBadType);
}

TEST(NbSvrCredentials, OnlyWithIdAndSecret) {
  // getUserPassword answers true only when both the server id and the secret are set; each half
  // alone, or neither, gives false.
  NbSvrCredentials credentials(nullptr);
  const char* user = nullptr;
  const char* password = nullptr;
  EXPECT_FALSE(credentials.getUserPassword(&user, &password));
  credentials.record.serverId = "srv";
  EXPECT_FALSE(credentials.getUserPassword(&user, &password));
  // A default plat::String is the null value, which clears the id again.
  credentials.record.serverId = plat::String();
  credentials.record.serverSecret.assign("x");
  EXPECT_FALSE(credentials.getUserPassword(&user, &password));
  credentials.record.serverId = "srv";
  ASSERT_TRUE(credentials.getUserPassword(&user, &password));
  EXPECT_STREQ(user, "srv");
  EXPECT_STREQ(password, "x");
}

TEST(NbSvrOperations, SessionLocations) {
  // A location is one or more relative segments; dots inside a segment ("a.b", "..x") are allowed.
  for (const char* url : {"sessions/abc", "s", "a/b/c", "sessions/a.b", "sessions/..x"})
    EXPECT_TRUE(isViewerUrl(url)) << url;
  // Rejected: empty, absolute or scheme forms, "." and ".." segments, query, fragment, space,
  // backslash, percent escapes, a trailing slash, an empty segment, DEL and bytes above ASCII.
  for (const char* url :
       {"", "/sessions/a", "//evil/x", "https://evil/x", "sessions/../../x", "..", "a/./..",
        "sessions/a?x=1", "sessions/a#f", "sessions/a b", "sessions\\a", "sessions/%2e%2e",
        "sessions/a/", "a//b", "sessions/\x7f", "sessions/\xc3\xa9"})
    EXPECT_FALSE(isViewerUrl(url)) << url;
  EXPECT_FALSE(isViewerUrl(nullptr));
}

// A core of its own with a registry over a file store.
struct ProxyFixture : ::testing::Test {
  // Attaches the registry to this fixture's core and resets the three proxy parameters, so no
  // value set by another test is read as saved.
  ProxyFixture() {
    smisc::ModuleStateRegistry::setForCore(core, &registry);
    plat::Configuration::global()->getParameter("ProxyServer")->resetToDefault(true);
    plat::Configuration::global()->getParameter("ProxyUserName")->resetToDefault(true);
    plat::Configuration::global()->getParameter("ProxyPassword")->resetToDefault(true);
  }
  // Detaches the registry, returns to user mode and resets the parameters, leaving the global
  // state as it was found.
  ~ProxyFixture() override {
    smisc::ModuleStateRegistry::setForCore(core, nullptr);
    score::setMode(score::kModeUser);
    plat::Configuration::global()->getParameter("ProxyServer")->resetToDefault(true);
    plat::Configuration::global()->getParameter("ProxyUserName")->resetToDefault(true);
    plat::Configuration::global()->getParameter("ProxyPassword")->resetToDefault(true);
  }
  // Counts the saves.
  struct Store : os::PersistentStoreFile {
    using PersistentStoreFile::PersistentStoreFile;
    // Counts each save, then stores it as usual.
    void save(const char* key, const void* data, int len) override {
      ++saves;
      PersistentStoreFile::save(key, data, len);
    }
    int saves = 0;
  };
  void turn() {
    // Three passes of the loop with a zero timeout run pending work without blocking, so saves
    // that are queued rather than made at once show up in the count.
    for (int i = 0; i < 3; ++i)
      loop.getMessage(nullptr, 0);
  }

  io::FdManager loop;
  // A pointer with no core object behind it; the fixture passes it to setForCore and to each
  // SModuleNbProxy.
  score::SModuleMgr* core = reinterpret_cast<score::SModuleMgr*>(0x4711);
  plat::test::TempDir dir;
  Store store{dir.path().c_str()};
  smisc::ModuleStateRegistry registry{&store};
};

TEST_F(ProxyFixture, UserModeSavesOnceAndTheServiceRestores) {
  {
    SModuleNbProxy proxy(core);
    // While it exists, the module is the current proxy configuration.
    EXPECT_EQ(http::ProxyConfig::current, &proxy);
    // As the availability check sets them: one save for the three.
    proxy.setProxyServer("http://proxy.example:3128");
    proxy.setUserName("alice");
    proxy.setPassword("pa55");
    turn();
    EXPECT_EQ(store.saves, 1);
  }
  EXPECT_EQ(http::ProxyConfig::current, nullptr);
  // Clears the parameters, so whatever the service reports next can only have come from the store.
  plat::Configuration::global()->getParameter("ProxyServer")->resetToDefault(true);
  plat::Configuration::global()->getParameter("ProxyUserName")->resetToDefault(true);
  plat::Configuration::global()->getParameter("ProxyPassword")->resetToDefault(true);

  // In service mode the module takes its settings from the saved state.
  score::setMode(score::kModeService);
  plat::test::CollectDest log("collect");
  plat::applyLogParameter("SModuleNbProxy:collect:100");
  {
    SModuleNbProxy proxy(core);
    EXPECT_STREQ(proxy.getProxyServer().c_str(), "http://proxy.example:3128");
    EXPECT_STREQ(proxy.getUserName().c_str(), "alice");
    EXPECT_STREQ(proxy.getPassword().c_str(), "pa55");
    // The service changes the settings but saves nothing.
    proxy.setProxyServer("direct://");
    turn();
    // The count is still the one save from user mode.
    EXPECT_EQ(store.saves, 1);
  }
  plat::applyLogParameter("");
  EXPECT_EQ(log.takeTexts(),
            std::vector<std::string>{"Using saved proxy: http://proxy.example:3128"});
}

TEST_F(ProxyFixture, SavedStatesTheServiceDoesNotTake) {
  score::setMode(score::kModeService);
  plat::test::CollectDest log("collect");
  plat::applyLogParameter("SModuleNbProxy:collect:100");
  // An empty saved proxy: nothing to say.
  {
    rdr::MemOutStream out;
    out.writeString("");
    out.writeString("");
    crypto::writeObfPasswd(out, "");
    store.save("SModuleNbProxy", out.data(), out.length());
  }
  { SModuleNbProxy proxy(core); }
  // An empty saved proxy is taken silently: no log line.
  EXPECT_TRUE(log.takeTexts().empty());
  // A server name above 1024 bytes is the stream's error: the service keeps its own settings.
  {
    rdr::MemOutStream out;
    // 1025 bytes is one above the 1024 the stream accepts for a server name.
    out.writeString(std::string(1025, 'h').c_str());
    out.writeString("");
    crypto::writeObfPasswd(out, "");
    store.save("SModuleNbProxy", out.data(), out.length());
  }
  {
    SModuleNbProxy proxy(core);
    // The bad state is not restored, so the server stays empty.
    EXPECT_STREQ(proxy.getProxyServer().c_str(), "");
  }
  EXPECT_EQ(http::ProxyConfig::current, nullptr);
  plat::applyLogParameter("");
  const std::vector<std::string> lines = log.takeTexts();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 returning 0 checks that the line starts with the prefix; the error text
  // after it is not fixed.
  EXPECT_EQ(lines[0].rfind("Saved proxy not restored: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace nbSvr
