// The update road between the server and its agent: the server's desktop asks for an update
// ("fbUpdateRequest") and the agent, which has a change pending, answers ("fbUpdate") over a
// local socket pair, the agent on its own thread as it would be in its own process. Capture is
// left out: once its short series of frames is done, the agent's desktop reports a 64x64
// change at once. Goal: a round trip of at most
// 2 ms. The reference is a bare named-message ping-pong over the same kind of pair.

#include <svr/SDesktopAgent.h>
#include <svr/agent/SServerAgent.h>
#include <svr/tests/TestAgentDesktop.h>

#include <io/FdManager.h>
#include <io/LogDestIpc.h>
#include <io/MsgIpc.h>
#include <os/AppInfo.h>
#include <os/PipePair.h>
#include <rfb/UpdateTracker.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

class CountingServer : public svr::SServer {
 public:
  void setPixelBuffer(const rfb::PixelBuffer*) override {}
  void setColourMapEntries(int, int) override {}
  void serverCutText(rfb::WireText) override {}
  void bell() override {}
  bool wantsUpdate() override { return false; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void updateChanged(const rfb::UpdateInfo&) override { ++updates; }
  void setCursorImage(const rfb::Cursor*) override {}
  void setCursorPos(rfb::Point) override {}
  void setDesktopName(const char*) override {}
  int64_t updates = 0;
};

struct AgentThread : svr::SServerAgent::Callback, io::MsgIpc::Reader {
  explicit AgentThread(io::Io* end) {
    thread = std::thread([this, end] {
      io::FdManager manager;
      svr::test::TestAgentDesktop desktop;
      desktop.endless = true;
      svr::SServerAgent proxy(this, &desktop);
      proxy.accept(end);
      // Both ends share this process's log: the agent's records stay here.
      plat::LogDestIpc::instance().setIpc(nullptr);
      proxy.channel().addReader("setLogLevel", this);
      while (!stop)
        manager.getMessage(nullptr, 10);
    });
  }
  ~AgentThread() override {
    stop = true;
    thread.join();
  }
  void serverDisconnected(svr::SServerAgent*) override { stop = true; }
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc&) override { return true; }
  std::atomic<bool> stop{false};
  std::thread thread;
};

void BM_FbUpdateRoundTrip(benchmark::State& state) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  io::FdManager manager;
  os::PipePair pair = os::pipePair();
  svr::SDesktopAgent desktop(nullptr);
  desktop.accept(pair.first);
  AgentThread agent(pair.second);
  pair.first = pair.second = nullptr;
  CountingServer server;
  desktop.start(&server);
  // The agent's buffer and first update arrive before the measurement.
  while (desktop.getRect() != svr::test::testAgentRect())
    manager.getMessage(nullptr, 10);
  for (auto _ : state) {
    const int64_t want = server.updates + 1;
    desktop.fbUpdateRequest();
    while (server.updates < want)
      manager.getMessage(nullptr, 100);
  }
  desktop.stop();
}
BENCHMARK(BM_FbUpdateRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Echo : io::MsgIpc::Reader {
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc& ipc) override {
    ipc.writeMsg("pong").endMsg(true);
    return true;
  }
};

struct Count : io::MsgIpc::Reader {
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc&) override {
    ++n;
    return true;
  }
  int64_t n = 0;
};

void BM_MsgIpcPingPongReference(benchmark::State& state) {
  io::FdManager manager;
  os::PipePair pair = os::pipePair();
  io::MsgIpc ping(nullptr, "ping", false, false);
  Count count;
  ping.addReader("pong", &count);
  ping.accept(pair.first);
  io::Io* end = pair.second;
  pair.first = pair.second = nullptr;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    io::FdManager m;
    io::MsgIpc pong(nullptr, "pong", false, false);
    Echo echo;
    pong.addReader("ping", &echo);
    pong.accept(end);
    while (!stop)
      m.getMessage(nullptr, 10);
  });
  for (auto _ : state) {
    const int64_t want = count.n + 1;
    ping.writeMsg("ping").endMsg(true);
    while (count.n < want)
      manager.getMessage(nullptr, 100);
  }
  stop = true;
  peer.join();
}
BENCHMARK(BM_MsgIpcPingPongReference)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
