// System notifications against python3-dbusmock's notification daemon on a private session bus:
// what the daemon is sent (texts, escaping, display times), every result, withdrawal and the
// notifier's end; and the refusal to start without a daemon.

#include <ui/SystemNotifier.h>

#include <os/AppInfo.h>
#include <os/tests/PrivateBus.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <ui/tests/NotificationDaemon.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

using test::MockDaemon;

// Each case goes through notificationTexts. The first line becomes the summary and the rest
// becomes the body, so "Title\nFirst\nSecond" gives "Title" and "First\nSecond". An invalid byte
// comes out as the UTF-8 replacement character.
TEST(NotificationTexts, SummaryBodyAndEscaping) {
  struct Case {
    std::string text;
    bool markup;
    std::string summary, body;
  };
  const Case cases[] = {
      {"One line", true, "One line", ""},
      {"Title\nFirst\nSecond", true, "Title", "First\nSecond"},
      // Markup in, plain text out; the body escaped again for a daemon that reads markup.
      {"Tom &lt;t@x&gt; &amp; co\n<b>Joe</b> &lt;3", true, "Tom <t@x> & co", "Joe &lt;3"},
      {"Tom &lt;t@x&gt;\nJoe &lt;3", false, "Tom <t@x>", "Joe <3"},
      // Not markup: shown as it stands, never dropped.
      {"Tom <t@x> & co\nA & B", true, "Tom <t@x> & co", "A &amp; B"},
      {"bad \xff utf-8", true, "bad \xef\xbf\xbd utf-8", ""},
  };
  for (const Case& c : cases) {
    NotificationTexts t = notificationTexts(c.text, c.markup);
    EXPECT_EQ(t.summary, c.summary) << c.text;
    EXPECT_EQ(t.body, c.body) << c.text;
  }
}

// Any positive time up to 7000 ms is sent as 7000. Anything longer, and zero or negative times,
// become 25000, so 7001 already gives 25000.
TEST(NotificationTexts, DisplayTimeIsShortUpTo7000Ms) {
  for (auto [time, expiry] : std::vector<std::pair<int, int>>{
           {1, 7000}, {7000, 7000}, {7001, 25000}, {0, 25000}, {-5, 25000}})
    EXPECT_EQ(notificationExpiry(time), expiry) << time;
}

// Records every result in arrival order, together with its notification. keep is what nfnResult
// answers: the test sees a notification keep reporting after a true answer and report nothing more
// after a false one.
struct Results : Notifier::Callback {
  bool nfnResult(Notifier::Notification* n, Notifier::Result r) override {
    got.emplace_back(n, r);
    return keep;
  }
  std::vector<std::pair<Notifier::Notification*, Notifier::Result>> got;
  bool keep = false;
};

class SystemNotifierTest : public ::testing::Test {
 protected:
  // Skips rather than fails when the mock or the private bus is missing. The app identity is set
  // only if none exists, and the expected app names below begin with its second part.
  void SetUp() override {
    if (!test::haveNotificationMock()) GTEST_SKIP() << plat::test::needsTool("python3-dbusmock");
    if (!bus.ok()) GTEST_SKIP() << plat::test::needsTool("dbus-daemon (it did not start)");
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  // Each notification reports to results, and ms is passed as the display time.
  std::unique_ptr<Notifier::Notification> show(SystemNotifier& notifier, const std::string& text,
                                               int ms = 5000) {
    Notifier::NfnParams p;
    p.text = text;
    p.displayTimeMs = ms;
    p.callback = &results;
    return notifier.newNfn(p);
  }
  bool runUntil(const std::function<bool()>& done) { return io::test::runUntil(loop, done); }
  // Waits until the daemon has been sent so many calls.
  std::vector<std::string> waitForCalls(size_t count, MockDaemon& daemon) {
    std::vector<std::string> calls;
    // Each poll runs the control script again. The last list read is returned, which is shorter
    // than count if runUntil gave up.
    runUntil([&] { return (calls = daemon.calls()).size() >= count; });
    return calls;
  }

  // Members are built in declaration order, and bus needs dir's path, so dir must stay first.
  plat::test::TempDir dir;
  os::testing::PrivateBus bus{dir.path(), os::testing::PrivateBus::Session};
  io::FdManager loop;
  Results results;
};

TEST_F(SystemNotifierTest, WithoutADaemonThereIsNoNotifier) {
  // The first attempt fails because the private bus has no daemon owning the name. The second
  // fails because the address then names a socket path that was never created, so connecting
  // fails.
  EXPECT_THROW(SystemNotifier("test"), plat::Exception);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  EXPECT_THROW(SystemNotifier("test"), plat::Exception);
}

TEST_F(SystemNotifierTest, SendsTextsAndDisplayTimes) {
  // The capabilities include body-markup, so the body is sent escaped.
  MockDaemon daemon("body body-markup actions", &loop);
  SystemNotifier notifier("kndrserver.user");
  EXPECT_TRUE(notifier.bodyMarkup());
  auto a = show(notifier, "Recording\nBy Tom &lt;t@x&gt; &amp; co", 7000);
  auto b = show(notifier, "Plain <name> & more", 7001);
  auto c = show(notifier, "Forever", 0);
  // The actions come out as "default,": the script joins the list ["default", ""] with commas. The
  // expiries follow notificationExpiry: 7000 stays 7000, while 7001 and 0 become 25000.
  EXPECT_EQ(
      waitForCalls(3, daemon),
      (std::vector<std::string>{
          "Notify|Kandrel.kndrserver.user|Recording|By Tom &lt;t@x&gt; &amp; co|default,|7000",
          "Notify|Kandrel.kndrserver.user|Plain <name> & more||default,|25000",
          "Notify|Kandrel.kndrserver.user|Forever||default,|25000"}));
  // Sending alone reports nothing.
  EXPECT_TRUE(results.got.empty());
}

TEST_F(SystemNotifierTest, EveryResult) {
  MockDaemon daemon("body actions", &loop);
  SystemNotifier notifier("test");
  // Without body-markup among the capabilities, bodyMarkup() is false.
  EXPECT_FALSE(notifier.bodyMarkup());
  std::vector<std::unique_ptr<Notifier::Notification>> shown;
  for (int i = 0; i < 5; ++i)
    shown.push_back(show(notifier, "n" + std::to_string(i)));
  waitForCalls(5, daemon);
  // The mock numbers its notifications from 1 in the order they came.
  results.keep = true;
  // Because keep is true, shown[0] stays live after this Activated result and can report again.
  daemon.control("signal ActionInvoked 1 default");
  ASSERT_TRUE(runUntil([&] { return results.got.size() == 1; }));
  results.keep = false;
  daemon.control("signal ActionInvoked 1 other");
  daemon.control("signal ActionInvoked 1 default");
  ASSERT_TRUE(runUntil([&] { return results.got.size() == 2; }));
  // Close reasons 1 to 4 become TimedOut, Dismissed, Hidden and Failed, in that order, as the
  // expected list below shows.
  for (auto [id, reason] : std::vector<std::pair<int, int>>{{2, 1}, {3, 2}, {4, 3}, {5, 4}})
    daemon.control("signal NotificationClosed " + std::to_string(id) + " " +
                   std::to_string(reason));
  // Ended notifications report nothing more; other programs' notifications are not ours.
  daemon.control("signal NotificationClosed 1 2");
  // Id 99 was never issued by this notifier, so it must be ignored.
  daemon.control("signal NotificationClosed 99 2");
  ASSERT_TRUE(runUntil([&] { return results.got.size() == 6; }));
  // A further 200 ms lets any stray extra result arrive, so the comparison below would catch it.
  io::test::runFor(loop, 200);
  using R = Notifier;
  EXPECT_EQ(results.got, (std::vector<std::pair<Notifier::Notification*, Notifier::Result>>{
                             {shown[0].get(), R::Activated},
                             {shown[0].get(), R::Activated},
                             {shown[1].get(), R::TimedOut},
                             {shown[2].get(), R::Dismissed},
                             {shown[3].get(), R::Hidden},
                             {shown[4].get(), R::Failed}}));

  // Refusals: by the bus's policy (notifications are off for the program), and any other.
  daemon.control("refuse org.freedesktop.DBus.Error.AccessDenied");
  // An AccessDenied error on Notify is reported as Disabled; the error name in the next refusal is
  // reported as Failed.
  auto disabled = show(notifier, "refused");
  ASSERT_TRUE(runUntil([&] { return results.got.size() == 7; }));
  EXPECT_EQ(results.got.back(), std::make_pair(disabled.get(), Notifier::Disabled));
  daemon.control("refuse org.example.Broken");
  auto failed = show(notifier, "refused");
  ASSERT_TRUE(runUntil([&] { return results.got.size() == 8; }));
  EXPECT_EQ(results.got.back(), std::make_pair(failed.get(), Notifier::Failed));
}

// Deleting a notification withdraws it without a result; the notifier's end withdraws the rest
// and reports them Hidden; deleting them afterwards is harmless.
TEST_F(SystemNotifierTest, WithdrawalAndTheNotifiersEnd) {
  MockDaemon daemon("body actions", &loop);
  // Now the mock answers a withdrawal the way a daemon should, with NotificationClosed reason 3.
  // The test therefore checks that this signal also yields no result.
  daemon.control("closeByCall");
  auto notifier = std::make_unique<SystemNotifier>("test");
  auto first = show(*notifier, "first");
  auto second = show(*notifier, "second");
  waitForCalls(2, daemon);
  // Deleting the notification sends CloseNotification for id 1.
  first.reset();
  EXPECT_EQ(waitForCalls(3, daemon).back(), "Close|1");
  // Gives the reason-3 signal time to arrive and be ignored.
  io::test::runFor(loop, 200);
  EXPECT_TRUE(results.got.empty());

  // Hidden is checked right after the reset, without running the loop, so it is reported while the
  // notifier is destroyed. The Close call for id 2 follows.
  notifier.reset();
  EXPECT_EQ(results.got, (std::vector<std::pair<Notifier::Notification*, Notifier::Result>>{
                             {second.get(), Notifier::Hidden}}));
  EXPECT_EQ(waitForCalls(4, daemon).back(), "Close|2");
  second.reset();
}

}  // namespace
}  // namespace ui
