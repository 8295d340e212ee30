// Recording consent in the user-interface process over an in-memory channel from a "server"
// that records every answer, with the consent dialog on the headless toolkit and a clock moved
// by hand: the countdown and the answers in every way the dialog can end, the withdrawal, and
// the notifications through a notifier that records what it is asked.

#include <screenrecorder/RecordMsgs.h>
#include <screenrecorder/SUiScreenRecorder.h>

#include <score/tests/CoreFixture.h>

#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuText.h>
#include <mui/MuiComms.h>

#include <io/FdManager.h>
#include <io/testing/MemIo.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <os/WindowSystem.h>
#include <plat/ManualClock.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace screenrecorder {
namespace {

using rdr::testing::bytes;
using Msgs = std::vector<std::string>;

std::string be16(unsigned v) {
  return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)});
}
std::string be32(uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
std::string query(uint32_t id, unsigned seconds, const std::string& text = "") {
  return be32(id) + be16(seconds) + (seconds ? be32(uint32_t(text.size())) + text : "");
}
std::string answer(uint32_t id, int allowed, int answered) {
  return "recordQueryResult " + be32(id) + bytes({allowed, answered});
}

// Shows nothing: records each request and whether its notification still exists.
struct FakeNotifier : ui::Notifier {
  struct Shown : Notification {
    Shown(FakeNotifier* owner, NfnParams params) : owner(owner), params(std::move(params)) {
      ++owner->live;
    }
    ~Shown() override { --owner->live; }
    FakeNotifier* owner;
    NfnParams params;
  };
  std::unique_ptr<Notification> newNfn(const NfnParams& request) override {
    auto shown = std::make_unique<Shown>(this, request);
    last = shown.get();
    requests.push_back(request);
    return shown;
  }
  std::vector<NfnParams> requests;
  Shown* last = nullptr;
  int live = 0;
};

class ConsentUi : public ::testing::Test {
 protected:
  ConsentUi() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
    server.accept(pair.a);
    channel.accept(pair.b);
    server.addReader(nullptr, &got);
    auto fake = std::make_unique<FakeNotifier>();
    notifier = fake.get();
    recorder = std::make_unique<SUiScreenRecorder>(&channel, std::move(fake));
  }
  ~ConsentUi() override { recorder.reset(); }

  void send(const char* name, const std::string& body) {
    rdr::FramedOutStream& os = server.writeMsg(name);
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
    pump();
  }
  static void pump() {
    for (int i = 0; i < 20; ++i)
      io::testing::MemIo::turn();
  }
  // Moves the clock and runs the timers, then the channel.
  void after(int ms) {
    clock.advanceMs(ms);
    plat::TimerManager::current().processTimers();
    pump();
  }
  Msgs sent() {
    pump();
    return std::exchange(got.msgs, {});
  }
  mui::MuDialog* dialog() { return recorder->dialog() ? recorder->dialog()->dialog() : nullptr; }
  std::string markup(const char* path) {
    auto* text = dynamic_cast<mui::MuText*>(dialog()->findById(path));
    EXPECT_TRUE(text) << path;
    return text ? text->markup() : "";
  }
  std::string automation(const char* line) {
    return mui::runAutomationCommand(toolkit, line).c_str();
  }

  struct : io::MsgIpc::Reader {
    bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
      std::string bytes;
      while (!body.atEnd())
        bytes.push_back(static_cast<char>(body.readU8()));
      msgs.push_back(std::string(name) + " " + bytes);
      return true;
    }
    Msgs msgs;
  } got;

  plat::ManualClock clock;
  io::FdManager loop;
  score::test::LoopDrain drain{loop};
  loc::LocaleSetter english{"en"};
  mui::MuiHeadless toolkit;
  io::MsgIpc server{nullptr, "Ui", false, false};
  io::MsgIpc channel{nullptr, "server", false, false};
  FakeNotifier* notifier = nullptr;
  std::unique_ptr<SUiScreenRecorder> recorder;
};

TEST_F(ConsentUi, TheCountdownRunsOutAndTheRequestCountsAsDenied) {
  send(ipc::kQuery, query(5, 3, "<b>The technician would like to record this session.</b>"));
  ASSERT_TRUE(dialog());
  EXPECT_TRUE(dialog()->isVisible());
  EXPECT_EQ(os::getWindowText(dialog()->nativeHandle()), "Nimbrel - Session Record");
  EXPECT_EQ(markup("text1"), "<b>The technician would like to record this session.</b>");
  const auto line = [](int n) {
    return "If you do nothing within the next " + std::to_string(n) +
           " seconds then the request will be denied.";
  };
  EXPECT_EQ(markup("text2"), line(3));
  after(1000);
  EXPECT_EQ(markup("text2"), line(2));
  // Half a second left reads as one: to the nearest second, halves up.
  after(500);
  after(1000);
  EXPECT_EQ(markup("text2"), line(1));
  EXPECT_TRUE(sent().empty());
  // Closed by the countdown, unanswered.
  after(1000);
  EXPECT_FALSE(recorder->dialog());
  EXPECT_EQ(sent(), Msgs{answer(5, 0, 0)});
}

TEST_F(ConsentUi, EachWayTheDialogEndsGivesItsAnswer) {
  struct Case {
    const char* command;
    int allowed, answered;
  } cases[] = {
      {"click screenRecordQuery.allow", 1, 1},
      {"click screenRecordQuery.deny", 0, 1},
      {"close screenRecordQuery", 0, 0},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    send(ipc::kQuery, query(id, 30, "asked"));
    ASSERT_TRUE(dialog());
    EXPECT_EQ(automation(c.command), "1\n\n") << c.command;
    // Closed, and answered on the loop's next turn.
    ASSERT_TRUE(dialog());
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_TRUE(got.msgs.empty());
    after(0);
    EXPECT_EQ(sent(), Msgs{answer(id, c.allowed, c.answered)}) << c.command;
    EXPECT_FALSE(recorder->dialog());
    ++id;
  }
}

TEST_F(ConsentUi, AWithdrawalOrANewQueryReplacesTheDialog) {
  // Withdrawn while nothing is shown: answered all the same.
  send(ipc::kQuery, query(1, 0));
  EXPECT_EQ(sent(), Msgs{answer(1, 0, 0)});

  send(ipc::kQuery, query(2, 30, "first"));
  // By its window: the new dialog may well take the old one's memory.
  const auto first = dialog()->nativeHandle();
  // A second query replaces the dialog without answering the first.
  send(ipc::kQuery, query(3, 30, "second"));
  ASSERT_TRUE(dialog());
  EXPECT_NE(dialog()->nativeHandle(), first);
  EXPECT_EQ(markup("text1"), "second");
  EXPECT_TRUE(sent().empty());
  // A withdrawal of another query leaves the dialog; its own takes it away.
  send(ipc::kQuery, query(2, 0));
  EXPECT_TRUE(recorder->dialog());
  EXPECT_EQ(sent(), Msgs{answer(2, 0, 0)});
  send(ipc::kQuery, query(3, 0));
  EXPECT_FALSE(recorder->dialog());
  EXPECT_EQ(sent(), Msgs{answer(3, 0, 0)});
  after(0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ConsentUi, NotificationsAreEscapedReplacedAndKeptWhenSticky) {
  const auto notification = [](const std::string& text, uint32_t ms) {
    return std::string(1, char(text.size())) + text + be32(ms);
  };
  // Removing when nothing is shown changes nothing.
  send(ipc::kNotification, notification("", 0));
  EXPECT_TRUE(notifier->requests.empty());

  send(ipc::kNotification, notification("User \"<Ann>\" has started recording.", 4000));
  ASSERT_EQ(notifier->requests.size(), 1u);
  EXPECT_EQ(notifier->requests[0].text, "User &quot;&lt;Ann&gt;&quot; has started recording.");
  EXPECT_EQ(notifier->requests[0].displayTimeMs, 4000);
  EXPECT_EQ(notifier->requests[0].flags, 0u);
  EXPECT_EQ(notifier->requests[0].callback, recorder.get());
  // Its time over, it is gone.
  EXPECT_FALSE(recorder->nfnResult(notifier->last, ui::Notifier::TimedOut));
  EXPECT_EQ(notifier->live, 0);

  // A sticky one outlives its display time, and a later one replaces it.
  send(ipc::kNotification, notification("Recorded: \xc3\xa9\xf0\x9f\x8e\xa5", ipc::kSticky));
  EXPECT_EQ(notifier->requests.back().flags, 0x10u);
  EXPECT_EQ(notifier->requests.back().displayTimeMs, -1);
  EXPECT_EQ(notifier->requests.back().text, "Recorded: \xc3\xa9\xf0\x9f\x8e\xa5");
  EXPECT_TRUE(recorder->nfnResult(notifier->last, ui::Notifier::TimedOut));
  EXPECT_TRUE(recorder->notificationShown());
  send(ipc::kNotification, notification("This session is being recorded.", ipc::kSticky));
  EXPECT_EQ(notifier->live, 1);
  // Closed by the person, or removed by the server.
  EXPECT_FALSE(recorder->nfnResult(notifier->last, ui::Notifier::Dismissed));
  EXPECT_EQ(notifier->live, 0);
  send(ipc::kNotification, notification("again", ipc::kSticky));
  send(ipc::kNotification, notification("", 0));
  EXPECT_EQ(notifier->live, 0);
  EXPECT_FALSE(recorder->notificationShown());
}

TEST_F(ConsentUi, AQueryTextTooLongFailsTheMessage) {
  send(ipc::kQuery, query(1, 30, std::string(ipc::kMaxQueryText + 1, 'a')));
  EXPECT_FALSE(recorder->dialog());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace screenrecorder
