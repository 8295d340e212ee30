// A server connection over a FeedIo with test protocols registered for majors 3, 4 and 5, and a
// callback that records what the connection reports.

#pragma once

#include <rfb/Encoder.h>
#include <rfb/SConnection.h>
#include <rfb/tests/FeedIo.h>
#include <rfb/tests/TestProto.h>

#include <plat/Configuration.h>
#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rfb::testing {

struct Recorder : SConnCallback {
  void clientCutText(Connection*, WireText text) override {
    cutTexts.emplace_back(text.data, text.length);
  }
  void syncReceived(Connection*, uint32_t id, bool response) override {
    syncs.emplace_back(id, response);
  }
  void closing(Connection*, const ConnClose& reason) override {
    closes.push_back(std::string(reason.text()) + "|" + reason.reason() + "|" +
                     std::to_string(reason.code));
  }
  void colourMapNeeded(SConnection*) override { ++colourMapCalls; }
  void framebufferUpdateRequest(SConnection*, const Rect& r, bool incremental,
                                bool withdraw) override {
    requests.push_back({r, incremental, withdraw});
  }
  void keyEvent(SConnection*, uint32_t key, bool down) override { keys.emplace_back(key, down); }
  void pointerEvent(SConnection*, Point pos, int mask, bool relative) override {
    pointers.emplace_back(pos, mask);
  }
  void clientInit(SConnection*, bool shared) override { inits.push_back(shared); }

  struct Request {
    Rect r;
    bool incremental, withdraw;
  };
  std::vector<std::string> cutTexts, closes;
  std::vector<std::pair<uint32_t, bool>> syncs, keys;
  std::vector<std::pair<Point, int>> pointers;
  std::vector<Request> requests;
  std::vector<bool> inits;
  int colourMapCalls = 0;
};

// Shows the keep-alive timer.
class TestSConnection : public SConnection {
 public:
  using SConnection::SConnection;
  // The keep-alive period in ms, or -1 while it is stopped.
  int keepAliveMs() const { return keepAliveTimer.isRunning() ? keepAliveTimer.intervalMs() : -1; }
  bool responseTimerRunning() const { return responseTimer.isRunning(); }
};

class ConnTest : public ::testing::Test {
 protected:
  ConnTest() {
    registerStandardEncoders();
    SConnection::registerProtoFactory(3, &f3);
    SConnection::registerProtoFactory(4, &f4);
    SConnection::registerProtoFactory(5, &f5);
    conn.accept(&io);
  }
  ~ConnTest() override {
    for (int major : {3, 4, 5})
      SConnection::registerProtoFactory(major, nullptr);
    setParam("ProtocolVersion", nullptr);
  }

  // Sets a parameter at preference priority, or takes it back to its default.
  static void setParam(const char* name, const char* value) {
    plat::ConfigParameter* p = plat::Configuration::global()->get(name);
    ASSERT_TRUE(p) << name;
    if (value)
      p->setFromString(value, 10);
    else
      p->resetToDefault(false);
  }

  // Runs the connection over what has been fed; returns the bytes it wrote.
  std::string drain() {
    while (conn.processMsg()) {
    }
    return io.take();
  }
  // Greeting both ways, then on to the initialised state with the client's initialisation.
  void connect(const char* clientGreeting, bool shared = true) {
    conn.sendVersion();
    io.take();
    io.feed(clientGreeting);
    drain();
    ASSERT_EQ(conn.state, SConnection::stateWaitingForInit);
    io.feed(conn.version.major == 3 ? std::string(1, shared)
                                    : std::string("\x80\x03\x00\x10", 4) + char(shared));
    drain();
    ASSERT_EQ(conn.state, SConnection::stateInitialised);
  }

  plat::TimerManager timers;
  TestProtoFactory f3{Version(3, 8)}, f4{Version(4, 1)}, f5{Version(5, 0)};
  FeedIo io;
  Recorder rec;
  TestSConnection conn{&rec};
};

// A framed client message of one frame: U16 type and the body.
inline std::string framed(int type, const std::string& body) {
  std::string payload{char(type >> 8), char(type)};
  payload += body;
  size_t n = payload.size();
  return std::string{char(0x80 | n >> 8), char(n)} + payload;
}

}  // namespace rfb::testing
