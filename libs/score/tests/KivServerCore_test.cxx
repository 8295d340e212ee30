// The core counts real viewers (libvncclient over TCP through the server's acceptor): the
// first one in and the last one out start and stop the session for the user interface, the
// modules and the owner; each one in and out is announced with its connection record.

#include <score/UiMsgs.h>
#include <score/tests/CoreFixture.h>

#include <svr/tests/Loopback.h>
#include <svr/tests/ServerFixture.h>
#include <svr/tests/VncViewer.h>

#include <io/FdManager.h>
#include <loc/LocaleSetter.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace score::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Viewers that one thread connects and reads until the end: libvncclient keeps state of its own
// (its logger) that is not safe to use from two threads at once.
class VncViewers {
 public:
  struct Viewer {
    explicit Viewer(int p) : port(p) {}
    const int port;
    std::atomic<bool> updated{false};
  };

  VncViewers() : thread_([this] { run(); }) {}
  ~VncViewers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    added_.notify_one();
    thread_.join();
  }
  // One more viewer, which the thread connects as soon as it gets to it.
  const Viewer& add(int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Viewer& v = viewers_.emplace_back(port);
    added_.notify_one();
    return v;
  }

 private:
  static void gotUpdate(rfbClient* cl, int, int, int, int) {
    static_cast<Viewer*>(rfbClientGetClientData(cl, nullptr))->updated = true;
  }
  rfbClient* connect(Viewer& v) {
    rfbClient* cl = rfbGetClient(8, 3, 4);
    rfbClientSetClientData(cl, nullptr, &v);
    cl->GotFrameBufferUpdate = gotUpdate;
    return svr::testing::connectLoopback(cl, v.port) ? cl : nullptr;
  }
  void run() {
    std::vector<rfbClient*> clients;
    while (!quit_) {
      Viewer* added = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (clients.size() < viewers_.size()) added = &viewers_[clients.size()];
      }
      if (added) clients.push_back(connect(*added));  // the deque keeps its elements in place
      bool reading = false;
      for (rfbClient*& cl : clients) {
        if (!cl) continue;
        reading = true;
        const int n = WaitForMessage(cl, 5000);
        if (n < 0 || (n > 0 && !HandleRFBServerMessage(cl))) {
          svr::testing::freeClient(cl);
          cl = nullptr;
        }
      }
      if (!reading) {
        // Nothing to read: sleep until a viewer comes or the end.
        std::unique_lock<std::mutex> lock(mutex_);
        added_.wait(lock, [&] { return quit_ || viewers_.size() > clients.size(); });
      }
    }
    for (rfbClient* cl : clients)
      if (cl) svr::testing::freeClient(cl);
  }

  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Viewer> viewers_;
  std::atomic<bool> quit_{false};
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
      if (msg == uimsg::kDesktopStarted) out.push_back(body);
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
  VncViewers viewers;
  const VncViewers::Viewer& first = viewers.add(tcp.port);
  ASSERT_TRUE(runUntil([&] { return countOf(uimsg::kAddRemConn) == 1 && first.updated; }));
  EXPECT_THAT(desktopStarted(), ElementsAre(std::string(1, '\1')));
  EXPECT_THAT(owner.activity, ElementsAre(true));
  EXPECT_THAT(eventLog(), Contains("A:sessionActive 1"));
  EXPECT_THAT(log.texts(), Contains("Users connected: 1"));

  // The record: no user name, the TCP peer, the permissions, added.
  std::string record;
  for (auto& [msg, body] : ui.got)
    if (msg == uimsg::kAddRemConn) record = body;
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0], '\0');
  EXPECT_NE(record.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(record.back(), '\1');

  const VncViewers::Viewer& second = viewers.add(tcp.port);
  ASSERT_TRUE(runUntil([&] { return countOf(uimsg::kAddRemConn) == 2 && second.updated; }));
  EXPECT_EQ(desktopStarted().size(), 1u);
  EXPECT_THAT(log.texts(), Contains("Users connected: 2"));
  EXPECT_THAT(owner.activity, ElementsAre(true));

  // Disconnecting with no endpoints closes every viewer as closed by the user.
  core.disconnectClient("", nullptr);
  ASSERT_TRUE(runUntil([&] { return countOf(uimsg::kAddRemConn) == 4; }));
  EXPECT_THAT(desktopStarted(), ElementsAre(std::string(1, '\1'), std::string(1, '\0')));
  EXPECT_THAT(owner.activity, ElementsAre(true, false));
  EXPECT_THAT(eventLog(), Contains("A:sessionActive 0"));
  EXPECT_THAT(listener.removedReasons, ElementsAre("Session terminated by user|SessionClosed|4",
                                                   "Session terminated by user|SessionClosed|4"));
}

}  // namespace
}  // namespace score::test
