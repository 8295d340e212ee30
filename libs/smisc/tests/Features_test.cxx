// The small features: maximum encryption opens the registries above 128 bits, audio follows
// "AudioEnable", reboot is offered to viewers that may control the desktop and done only for a
// running viewer with input rights at request time, multi-surface announces its extension.

#include <smisc/Features.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <svr/SConn.h>
#include <svr/SecurityManagers.h>
#include <svr/tests/ServerFixture.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <os/Reboot.h>

#include <gmock/gmock.h>

#include <algorithm>

namespace smisc {
namespace {

// Counts reboot requests instead of acting on them, so the tests can assert how many reboots a
// feature asked for.
class FakeReboot : public os::RebootBackend {
 public:
  void reboot() override { ++calls; }
  int calls = 0;
};

class FeaturesTest : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  // Installing the fake before any feature exists means every reboot the module triggers lands in
  // the counter. The destructor removes it and resets the mode, because the tests switch to
  // service mode.
  FeaturesTest() { os::setRebootBackend(&reboot); }
  ~FeaturesTest() override {
    os::setRebootBackend(nullptr);
    score::setMode(score::kModeUser);
  }
  // True only when the connection lists ext with its flag set; a listed but unset entry does not
  // count as offered.
  bool extensionOn(svr::SConn* conn, rfb::Extension* ext) {
    return std::any_of(conn->extensions.begin(), conn->extensions.end(),
                       [ext](const auto& e) { return e.first == ext && e.second; });
  }

  FakeReboot reboot;
};

TEST_F(FeaturesTest, MaxEncryptionFollowsTheSwitch) {
  // Switching the one feature sets allowAbove128 on both the security-type registry and the cipher
  // registry together, in both directions.
  auto* f = new FeatureMaxEncryption(&manager);
  f->setEnabled(true);
  EXPECT_TRUE(manager.getSecTypeFactoryMgr()->allowAbove128);
  EXPECT_TRUE(manager.getCipherFactoryMgr()->allowAbove128);
  f->setEnabled(false);
  EXPECT_FALSE(manager.getSecTypeFactoryMgr()->allowAbove128);
  EXPECT_FALSE(manager.getCipherFactoryMgr()->allowAbove128);
}

TEST_F(FeaturesTest, AudioOnlyWhileAudioEnable) {
  auto* audio = new SFeatureAudio(&manager);
  attach();
  EXPECT_NE(audio->findModule(&core), nullptr);
  {
    // Inside this scope the feature's own switch stays on while its effective state is off and its
    // module is gone. When the scope ends the parameter is restored and the module is found again.
    svr::testing::ParamSetting off("AudioEnable", "0");
    EXPECT_TRUE(audio->switchedOn());
    EXPECT_FALSE(audio->isEnabled());
    EXPECT_EQ(audio->findModule(&core), nullptr);
  }
  EXPECT_NE(audio->findModule(&core), nullptr);
}

TEST_F(FeaturesTest, RebootOfferedAndDoneOnlyWithInputRights) {
  auto* feature = new SFeatureReboot(&manager);
  attach();
  auto* module = static_cast<SModuleReboot*>(feature->findModule(&core));
  ASSERT_NE(module, nullptr);
  // Each row sets the permission string and the mode, then gives the expected offer and the
  // expected reboot count. With "d" in service mode the reboot is offered and done once; with "s"
  // it is neither; with "d" in user mode it is offered but no reboot happens.
  struct Case {
    const char* permissions;
    int mode;
    bool offered;
    int reboots;
  } cases[] = {{"d", score::kModeService, true, 1},
               {"s", score::kModeService, false, 0},
               {"d", score::kModeUser, true, 0}};
  for (const Case& c : cases) {
    // Labels any failure with the row's permission string, since all rows share these lines.
    SCOPED_TRACE(c.permissions);
    score::setMode(c.mode);
    // Cleared per row so the expectation counts only this row's request.
    reboot.calls = 0;
    // The viewer made next gets these permissions at its handshake.
    protocol.permissions = c.permissions;
    svr::testing::Viewer v(*core.getServer());
    v.handshake();
    svr::SConn* conn = core.getServer()->connections().front();
    EXPECT_EQ(extensionOn(conn, &module->extension()), c.offered);
    module->rebootRequested(conn);
    EXPECT_EQ(reboot.calls, c.reboots);
  }
  // Rights taken away after the offer: refused at request time.
  score::setMode(score::kModeService);
  reboot.calls = 0;
  protocol.permissions = "d";
  svr::testing::Viewer v(*core.getServer());
  v.handshake();
  svr::SConn* conn = core.getServer()->connections().front();
  // Replacing the session's permissions after the offer checks that rights are read again when the
  // request arrives, not remembered from the handshake.
  conn->sessionWithPerms()->setPermissions(kdauth::Permissions("s"));
  module->rebootRequested(conn);
  EXPECT_EQ(reboot.calls, 0);
  // This product offers reboot to every viewer.
  manager.nbProduct = true;
  protocol.permissions = "s";
  svr::testing::Viewer viewOnly(*core.getServer());
  viewOnly.handshake();
  EXPECT_TRUE(extensionOn(core.getServer()->connections().front(), &module->extension()));
}

TEST_F(FeaturesTest, MultiSurfaceAndMonitorSelect) {
  auto* multi = new FeatureMultiSurface(&manager);
  auto* monitors = new FeatureMonitorSelect(&manager);
  attach();
  // Extensions without a name are skipped before strcmp.
  auto has = [&] {
    for (rfb::Extension* e : core.getServer()->extensions())
      if (e->name() && strcmp(e->name(), "MultiSurface") == 0) return true;
    return false;
  };
  EXPECT_TRUE(has());
  multi->setEnabled(false);
  EXPECT_FALSE(has());
  // The static check depends only on the permissions passed in, so it needs no connection.
  EXPECT_TRUE(SModuleMonitorSelect::mayChangeMonitor(kdauth::Permissions("d")));
  EXPECT_FALSE(SModuleMonitorSelect::mayChangeMonitor(kdauth::Permissions("s")));
  // No agent channel on this core: no selection, no extension.
  EXPECT_EQ(static_cast<SModuleMonitorSelect*>(monitors->findModule(&core))->selection(), nullptr);
}

TEST_F(FeaturesTest, MonitorSelectionOverTheAgentChannel) {
  // The channel is set on the core before attach, so the monitor-select module is built with an
  // agent and creates its selection; without one the selection stays null, as the previous test
  // shows.
  io::MsgIpc agent(nullptr, "Agent", false, false);
  core.setAgentIpc(&agent);
  auto* feature = new FeatureMonitorSelect(&manager);
  attach();
  auto* module = static_cast<SModuleMonitorSelect*>(feature->findModule(&core));
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->selection(), nullptr);
  rfb::Extension* extension = &module->selection()->extension();
  // Compares pointers, so the check is for this exact extension object.
  auto served = [&] {
    const auto& all = core.getServer()->extensions();
    return std::find(all.begin(), all.end(), extension) != all.end();
  };
  EXPECT_TRUE(served());
  feature->setEnabled(false);
  EXPECT_FALSE(served());
}

TEST_F(FeaturesTest, EnablerSwitchesEverythingOnAtStart) {
  // No setEnabled call is made on the clipboard feature; startFeatures alone switches it on
  // because an enabler exists.
  new FeatureEnabler(&manager);
  auto* clip = new SFeatureClipboard(&manager);
  manager.startFeatures();
  EXPECT_TRUE(clip->isEnabled());
}

}  // namespace
}  // namespace smisc
