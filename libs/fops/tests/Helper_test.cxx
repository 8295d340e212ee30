// The "-fopshelper" process, started as the server starts it, driven by a client written in
// Python from the protocol's tables.

#include <gtest/gtest.h>

#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>
#include <os/Session.h>
#include <os/tests/ReachableCopy.h>
#include <plat/path.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <rdr/FdInStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fops {
namespace {

using plat::test::TempDir;

class HelperTest : public ::testing::Test {
 protected:
  HelperTest() {
    os::AppInfo::set("Nimbrel", "Kandrel");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
  }

  // Starts a helper serving folder (as the account of token when valid) and runs the scenario
  // against it; returns the client's output.
  std::string run(const char* scenario, const std::string& folder,
                  const os::UserToken& token = os::UserToken(),
                  const os::EnvironmentBlock* env = nullptr) {
    os::LaunchProcess::Config cfg;
    cfg.args = {plat::String(program.c_str()), plat::String("-fopshelper")};
    cfg.trailingArgs = {plat::String(("FopsDir=" + folder).c_str())};
    cfg.userToken = token;
    cfg.environment = env;
    // The sanitized helper starts slowly on a loaded machine.
    cfg.connectTimeoutMs = plat::test::kWaitCapMs;
    os::LaunchWithPipe launcher(cfg);
    io::IoPtr io;
    try {
      io = launcher.launch();
    } catch (const plat::Exception& e) {
      ADD_FAILURE() << e.str();
      return "";
    }
    auto* in = dynamic_cast<rdr::FdInStream*>(io->getInStream());
    EXPECT_TRUE(in);
    if (!in) return "";
    // The client gets a descriptor of its own; ours closes with the connection.
    int fd = fcntl(in->getFd(), F_DUPFD, 10);
    std::string out =
        plat::test::runPeerOk("/usr/bin/python3 " NB_FOPS_CLIENT " " + std::to_string(fd) + " " +
                              scenario + " '" + folder + "'");
    close(fd);
    return out;
  }

  TempDir data;
  TempDir root;
  std::string program = NB_NIMBREL;
};

TEST_F(HelperTest, ServesTheProtocol) {
  EXPECT_EQ(run("main", root.path()), "ok\n");
}

TEST_F(HelperTest, ChunkLimitEndsTheChannel) {
  EXPECT_EQ(run("chunk_limit", root.path()), "ok\n");
}

TEST_F(HelperTest, TakesOneRequestPerMessage) {
  EXPECT_EQ(run("one_request", root.path()), "ok\n");
}

TEST_F(HelperTest, AnotherAccountReachesNothingOfOurs) {
  os::UserToken nobody = os::UserToken::forName("nobody");
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("to run the helper as nobody");
  if (!nobody.valid()) GTEST_SKIP() << plat::test::needsSystem("the account nobody");
  os::test::ReachableCopy copy(NB_NIMBREL);
  program = copy.path();
  root.write("secret", "ours");
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  // nobody's own home does not exist: it gets one of its own for the test.
  TempDir home;
  ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);
  os::EnvironmentBlock env = {plat::String(("HOME=" + home.path()).c_str()),
                              plat::String("PATH=/usr/bin:/bin")};
  setenv("FOPS_SECRET_DIR", root.c_str(), 1);
  EXPECT_EQ(run("other_user", "/", nobody, &env), "ok\n");
  EXPECT_EQ(run("other_user_folder", plat::dirName(root.c_str()).c_str(), nobody, &env), "ok\n");
  unsetenv("FOPS_SECRET_DIR");
}

}  // namespace
}  // namespace fops
