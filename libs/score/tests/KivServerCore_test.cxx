// The core counts real viewers (libvncclient over TCP through the server's acceptor): the
// first one in and the last one out start and stop the session for the user interface, the
// modules and the owner; each one in and out is announced with its connection record.

#include <score/tests/CoreFixture.h>

#include <svr/tests/Loopback.h>
#include <svr/tests/ServerFixture.h>

#include <io/FdManager.h>
#include <loc/LocaleSetter.h>

#include <rfb/rfbclient.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace score::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A viewer on its own thread: connects, reads until told to stop, then disconnects.
class VncViewer {
 public:
  explicit VncViewer(int port) : thread_([this, port] { run(port); }) {}
  ~VncViewer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> updated{false};
  std::atomic<bool> failed{false};

 private:
  static void gotUpdate(rfbClient* cl, int, int, int, int) {
    static_cast<VncViewer*>(rfbClientGetClientData(cl, nullptr))->updated = true;
  }
  void run(int port) {
    rfbClient* cl = rfbGetClient(8, 3, 4);
    rfbClientSetClientData(cl, nullptr, this);
    cl->GotFrameBufferUpdate = gotUpdate;
    free(cl->serverHost);
    cl->serverHost = strdup("127.0.0.1");
    cl->serverPort = port;
    if (!rfbInitClient(cl, nullptr, nullptr)) {
      failed = true;
      return;
    }
    while (!stop_) {
      const int n = WaitForMessage(cl, 10000);
      if (n < 0 || (n > 0 && !HandleRFBServerMessage(cl))) break;
    }
    free(cl->frameBuffer);
    cl->frameBuffer = nullptr;
    rfbClientCleanup(cl);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CoreViewers : public ::testing::Test, public CoreOnLoop {
 protected:
  CoreViewers() {
    eventLog().clear();
    a = new RecordingFeature("A", &manager);
    attach();
    core.getServer()->addListener(&listener);
    ui.take();
    eventLog().clear();
  }
  ~CoreViewers() override { core.getServer()->removeListener(&listener); }

  // Runs the loop, taking new viewers, until done.
  bool runUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      tcp.acceptInto(*core.getServer());
      loop.getMessage(nullptr, 5);
    }
    return done();
  }
  int countOf(const char* name) {
    int n = 0;
    for (auto& [msg, body] : ui.got)
      n += msg == name;
    return n;
  }
  std::vector<std::string> desktopStarted() {
    std::vector<std::string> out;
    for (auto& [msg, body] : ui.got)
      if (msg == "desktopStarted") out.push_back(body);
    return out;
  }

  RecordingFeature* a;
  svr::testing::Listener listener;
  UiPeer ui{core};
  svr::testing::LoopbackListener tcp;
};

TEST_F(CoreViewers, FirstInAndLastOutStartAndStopTheSession) {
  LogCapture log("KivServerCore:collect:100");
  loc::LocaleSetter en("en");
  VncViewer first(tcp.port);
  ASSERT_TRUE(runUntil([&] { return countOf("addRemConn") == 1 && first.updated; }));
  EXPECT_THAT(desktopStarted(), ElementsAre(std::string(1, '\1')));
  EXPECT_THAT(owner.activity, ElementsAre(true));
  EXPECT_THAT(eventLog(), Contains("A:sessionActive 1"));
  EXPECT_THAT(log.texts(), Contains("Users connected: 1"));

  // The record: no user name, the TCP peer, the permissions, added.
  std::string record;
  for (auto& [msg, body] : ui.got)
    if (msg == "addRemConn") record = body;
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0], '\0');
  EXPECT_NE(record.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(record.back(), '\1');

  VncViewer second(tcp.port);
  ASSERT_TRUE(runUntil([&] { return countOf("addRemConn") == 2 && second.updated; }));
  EXPECT_EQ(desktopStarted().size(), 1u);
  EXPECT_THAT(log.texts(), Contains("Users connected: 2"));
  EXPECT_THAT(owner.activity, ElementsAre(true));

  // Disconnecting with no endpoints closes every viewer as closed by the user.
  core.disconnectClient("", nullptr);
  ASSERT_TRUE(runUntil([&] { return countOf("addRemConn") == 4; }));
  EXPECT_THAT(desktopStarted(), ElementsAre(std::string(1, '\1'), std::string(1, '\0')));
  EXPECT_THAT(owner.activity, ElementsAre(true, false));
  EXPECT_THAT(eventLog(), Contains("A:sessionActive 0"));
  EXPECT_THAT(listener.removedReasons, ElementsAre("Session terminated by user|SessionClosed|4",
                                                   "Session terminated by user|SessionClosed|4"));
  first.stop();
  second.stop();
}

}  // namespace
}  // namespace score::test
