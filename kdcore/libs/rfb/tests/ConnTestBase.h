// A server connection over a fed connection with test protocols registered for majors 3, 4 and
// 5 and a Recorder as its callback.

#pragma once

#include <io/testing/FeedIo.h>
#include <rfb/Encoder.h>
#include <rfb/SConnection.h>
#include <rfb/tests/Recorder.h>
#include <rfb/tests/TestHelpers.h>
#include <rfb/tests/TestProto.h>
#include <rfbenc/StandardEncoders.h>

#include <plat/Configuration.h>
#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rfb::testing {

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

  static void setParam(const char* name, const char* value) { testing::setParam(name, value); }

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
  io::testing::HeldFeedIo io;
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
