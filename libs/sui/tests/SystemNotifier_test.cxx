// Which notifier shows a notification: the desktop's daemon (python3-dbusmock's, on a private
// session bus) or the popups, by the request and by whether there is a daemon.

#include <sui/SystemNotifier.h>

#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuPopupNotifier.h>

#include <os/AppInfo.h>
#include <os/tests/PrivateBus.h>
#include <score/Mode.h>
#include <ui/tests/NotificationDaemon.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sui {
namespace {

// The toolkit's popups, as asked.
struct Popups : ui::Notifier {
  explicit Popups(std::vector<std::string>* shown) : shown(shown) {}
  std::unique_ptr<Notification> newNfn(const NfnParams& request) override {
    shown->push_back(request.text);
    return std::make_unique<Notification>();
  }
  std::vector<std::string>* shown;
};

class SuiSystemNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::test::haveNotificationMock())
      GTEST_SKIP() << plat::test::needsTool("python3-dbusmock");
    if (!bus.ok()) GTEST_SKIP() << plat::test::needsTool("dbus-daemon (it did not start)");
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  void TearDown() override { score::setMode(score::kModeUser); }

  std::unique_ptr<ui::Notifier::Notification> show(const std::string& text, int ms = 5000,
                                                   unsigned flags = 0) {
    ui::Notifier::NfnParams p;
    p.text = text;
    p.displayTimeMs = ms;
    p.flags = flags;
    return notifier.newNfn(p);
  }
  std::vector<std::string> daemonCalls(ui::test::MockDaemon& daemon, size_t count) {
    std::vector<std::string> calls;
    io::test::runUntil(loop, [&] { return (calls = daemon.calls()).size() >= count; });
    return calls;
  }

  plat::test::TempDir dir;
  os::testing::PrivateBus bus{dir.path(), os::testing::PrivateBus::Session};
  io::FdManager loop;
  std::vector<std::string> popups;
  SystemNotifier notifier{std::make_unique<Popups>(&popups)};
};

// Without a daemon everything is a popup; once one runs, a plain request goes to it.
TEST_F(SuiSystemNotifierTest, NoDaemonMeansPopups) {
  auto first = show("no daemon yet");
  EXPECT_EQ(popups, std::vector<std::string>{"no daemon yet"});
  ui::test::MockDaemon daemon("body actions", &loop);
  auto second = show("daemon");
  EXPECT_EQ(daemonCalls(daemon, 1),
            std::vector<std::string>{"Notify|Kandrel.kndrserver.user|daemon||default,|7000"});
  EXPECT_EQ(popups.size(), 1u);
}

// Sticky and flagged requests, and those without a display time, stay with the popups; the
// service's notifications carry its own name.
TEST_F(SuiSystemNotifierTest, PopupRequestsAndTheServicesName) {
  ui::test::MockDaemon daemon("body actions", &loop);
  score::setMode(score::kModeService);
  std::vector<std::unique_ptr<ui::Notifier::Notification>> shown;
  shown.push_back(show("sticky", 5000, 0x10));
  shown.push_back(show("flag 1", 5000, 0x01));
  shown.push_back(show("flag 2", 5000, 0x02));
  shown.push_back(show("no time", 0));
  shown.push_back(show("service", 9000, 0x04));
  EXPECT_EQ(popups, (std::vector<std::string>{"sticky", "flag 1", "flag 2", "no time"}));
  EXPECT_EQ(daemonCalls(daemon, 1),
            std::vector<std::string>{
                "Notify|Kandrel.kndrserver.servicelauncher|service||default,|25000"});
}

// The application's own popups: the toolkit's popup window with the program's picture, closed
// when the notifier goes.
TEST(SuiPopupNotifierTest, ThePopupsAreTheToolkits) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  io::FdManager loop;
  mui::MuiHeadless toolkit;
  auto notifier = std::make_unique<SystemNotifier>();
  ui::Notifier::NfnParams request;
  request.text = "<b>Recording</b>";
  request.flags = 0x10;
  auto shown = notifier->newNfn(request);
  auto* popup = dynamic_cast<mui::MuPopupNotification*>(shown.get());
  ASSERT_NE(popup, nullptr);
  mui::MuDialog* dialog = popup->dialog();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_STREQ(static_cast<mui::MuImage*>(dialog->findById("frame.vertLayout.layout.image"))
                   ->imageName.c_str(),
               "kndrserver");
  notifier.reset();
  EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace sui
