// The user-interface process's application over an in-memory link to a server: its modules in
// their fixed order with the shared permission letters, the server's feature list reaching
// them, and the end of the process when the server goes; and who may be the server at the other
// end of the launch pipe.

#include <nbSvr/UiApp.h>

#include <score/UiComms.h>
#include <score/tests/CoreFixture.h>

#include <kdauth/Permissions.h>
#include <os/AppInfo.h>
#include <os/AppLoop.h>
#include <os/NamedPipe.h>
#include <os/PipePair.h>
#include <os/tests/ReachableCopy.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace nbSvr {
namespace {

using ::testing::ElementsAre;

class UiAppTest : public ::testing::Test {
 protected:
  UiAppTest() { server.accept(pair.a); }

  static void pump() { svr::testing::Viewer::pump(); }

  os::AppLoop loop;
  score::test::LoopDrain drain{loop.fdManager()};
  io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
  io::MsgIpc server{nullptr, "Ui", false, false};
  UiApp app{pair.b};
};

TEST_F(UiAppTest, ModulesInTheirFixedOrderWithThePermissionLettersTheServerHas) {
  std::vector<std::string> names;
  for (sui::SUiModule* m : app.modules())
    names.push_back(m->name());
  EXPECT_THAT(names, ElementsAre("Clipboard", "Chat2", "MaxEncryption", "Audio", "ScreenRecorder",
                                 "NbSvr", "Annotation", "Elevate", "FileOps"));
  for (char letter : {'l', 'w', 'x', 't'})
    EXPECT_NE(kdauth::Permissions::findDefinition(letter), nullptr) << letter;
}

TEST_F(UiAppTest, TheServersFeatureListReachesTheModulesAndItsEndEndsTheLoop) {
  score::SFeatureState features;
  features.set("Clipboard", true, true);
  features.set("Chat2", false, true);
  score::UiCommsWriter(&server).updateFeatures(features);
  pump();
  EXPECT_TRUE(app.isFeatureEnabled("Clipboard"));
  EXPECT_FALSE(app.isFeatureEnabled("Chat2"));

  server.close(false);
  EXPECT_EQ(loop.run(), 0);
}

// A launch pipe served by another account: refused without "-sid" (only the service, root, may
// launch us so), accepted when "-sid" names that account.
TEST(UiServerConnection, WithoutASidOnlyRootMayBeTheServer) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  os::AppInfo::set("NbIpcTest", "Kandrel");  // the peer's
  const std::string name = os::makeObjectName("uiserver", "nobody", nullptr, getpid(), 0).c_str();
  os::test::ReachableCopy peer(NB_IPC_PEER);
  plat::test::Child server(
      os::test::asNobody({"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", peer.path(), "serve", name}));
  ASSERT_EQ(server.readLine().rfind("ready", 0), 0u);
  // The launch pipe's client sends its standard error away; the test keeps its own.
  const int savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{name}, "I refuse to connect: endpoint had unexpected identity"},
      {{"-sid", "S-1-22-1-65534", name, "LogKeepDays=3"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char** cursor = argv.data();
    try {
      io::IoPtr io = connectToServer(cursor);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_STREQ(*cursor, "LogKeepDays=3");
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error ? c.error : "");
    }
    dup2(savedStderr, 2);
  }
  close(savedStderr);
}

}  // namespace
}  // namespace nbSvr
