// The application's server manager over a core on this thread: its features in their order,
// the security it imposes, the permission letters of its features, and module state that
// outlives a restart only when the restart asks to resume.

#include <nbSvr/InstanceFeatures.h>
#include <nbSvr/NbSvrManager.h>
#include <nbSvr/NbSvrTexts.h>

#include <score/KivServerCore.h>
#include <score/tests/CoreFixture.h>

#include <smisc/ModuleStateRegistry.h>

#include <svr/tests/ServerFixture.h>

#include <kdauth/Permissions.h>
#include <loc/tests/LocTestUtil.h>
#include <os/AppInfo.h>
#include <plat/Configuration.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace nbSvr {
namespace {

using ::testing::ElementsAre;

std::string value(const char* name) {
  return plat::Configuration::global()->getParameter(name)->getValueString().c_str();
}

struct Counter : rdr::Serializable {
  void serializeIn(rdr::InStream& in) override { value = in.readU32(); }
  void serializeOut(rdr::OutStream& out) override { out.writeU32(value); }
  uint32_t value = 0;
};

// One start of the server: the manager with its features, and a core attached to them.
struct Server {
  Server() {
    manager.addCore(&core);
    core.setAttached();
  }

  io::FdManager loop;
  score::test::LoopDrain drain{loop};
  NbSvrManager manager;
  svr::testing::FakeDesktop desktop;
  score::test::Owner owner;
  score::KivServerCore core{&desktop, &owner, 0, 0};
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    // As the product sets it up: the session module looks for its package in "kiv" folders.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("NimbrelManagerTest", "Kandrel", "kiv");
    loc::test::useLocale("en_US");
  }
  ~ManagerTest() override { params::resume.unset(plat::kPriorityPreference, false); }
};

TEST_F(ManagerTest, FeaturesInTheirOrderAllEnabled) {
  Server server;
  std::vector<std::string> names;
  for (feature::Feature* f : server.manager.features()) {
    names.push_back(f->name());
    EXPECT_TRUE(f->isEnabled()) << f->name();
  }
  EXPECT_THAT(names, ElementsAre("Enabler", "CtrlCommsListen", "SingleInstance", "StatePersist",
                                 "WinZoneId", "NbSvrUiProcess", "Clipboard", "Chat2",
                                 "MaxEncryption", "Rfb6", "Audio", "ScreenRecorder", "NbSvr",
                                 "SecurityNb", "Annotation", "Elevate", "Reboot", "NbProxy", "Fops",
                                 "FileOps", "MonitorSelect", "MultiSurface"));
  EXPECT_TRUE(server.manager.nbProduct);
  // Only the pre-shared-key suites keyed by the cloud offer, without further authentication.
  EXPECT_EQ(value("Encryption"), "RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256");
  EXPECT_EQ(value("Authentication"), "None");
  EXPECT_TRUE(server.manager.hasUsableSecurity());
  for (char letter : {'l', 'w', 'x', 't'}) {
    const kdauth::PermissionDefn* defn = kdauth::Permissions::findDefinition(letter);
    ASSERT_NE(defn, nullptr) << letter;
    // Described in words, not by a key without a translation.
    EXPECT_EQ(std::string(defn->description.c_str()).find("_desc"), std::string::npos)
        << defn->description.c_str();
  }
  EXPECT_STREQ(kdauth::Permissions::findDefinition('t')->description.c_str(),
               "Transfer files in either direction");
  EXPECT_NE(std::string(kdauth::Permissions::groupMembers('v').c_str()).find('l'),
            std::string::npos);
}

TEST_F(ManagerTest, CommandLineOutranksTheImposedSecurity) {
  Server server;
  char arg[] = "Authentication=SystemAuth";
  char* argv[] = {arg, nullptr};
  server.manager.processCommandLine(argv, nullptr);
  EXPECT_EQ(value("Authentication"), "SystemAuth");
  plat::Configuration::global()->setParameter("Authentication", "None", plat::kPriorityPreference);
}

TEST_F(ManagerTest, StateSurvivesARestartOnlyWhenResuming) {
  auto saveOne = [](uint32_t v) {
    Server server;
    Counter state;
    smisc::ModuleStateRegistry& registry = smisc::ModuleStateRegistry::forCore(&server.core);
    registry.registerState(&state, "SModuleNbSvr");
    state.value = v;
    registry.saveState(&state);
    registry.registerState(&state, nullptr);
  };
  auto restored = [] {
    Server server;
    Counter state;
    smisc::ModuleStateRegistry& registry = smisc::ModuleStateRegistry::forCore(&server.core);
    registry.registerState(&state, "SModuleNbSvr");
    registry.restoreState(&state);
    registry.registerState(&state, nullptr);
    return state.value;
  };

  saveOne(41);
  params::resume.setFromString("1", plat::kPriorityPreference);
  EXPECT_EQ(restored(), 41u);
  // A start that does not resume empties the store.
  params::resume.unset(plat::kPriorityPreference, false);
  EXPECT_EQ(restored(), 0u);
  params::resume.setFromString("1", plat::kPriorityPreference);
  EXPECT_EQ(restored(), 0u);
}

}  // namespace
}  // namespace nbSvr
