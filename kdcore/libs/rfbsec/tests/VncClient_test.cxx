// Stock libvncclient against the server's 3.x handshake: with the program's registries it is
// refused with the exact texts, and with the test-only None security type it gets through to
// the server initialisation in 3.3 and 3.8.

#include <rfbsec/tests/NoneSecType.h>
#include <rfbsec/tests/PskHarness.h>

#include <rfb/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// Declared by the system's libvncclient header, which is kept out of the test's own names.
#include <rfb/rfbclient.h>

namespace rfbsec {
namespace {

std::mutex logMutex;
std::string clientLog;

void captureLog(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(logMutex);
  clientLog += line;
}

struct ViewerRun {
  bool initialised = false;
  std::string log;
  rfb::ConnClose close;
  int connState = 0;
};

// Runs libvncclient against a server connection set up by the caller on a loopback port.
ViewerRun runViewer(testing::SecuritySetup& setup, const char* offeredVersion) {
  loc::LocaleSetter english("en");
  plat::TimerManager timers;
  rfb::registerProtoFactories();
  rfb::testing::setParam("ProtocolVersion", offeredVersion);
  testing::SetupCallback cb(&setup);
  io::testing::HeldFeedIo io;
  testing::PumpConnection conn(&cb);
  conn.fbRect = rfb::Rect(0, 0, 64, 48);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  {
    std::lock_guard<std::mutex> lock(logMutex);
    clientLog.clear();
  }
  rfbClientLog = captureLog;
  rfbClientErr = captureLog;
  ViewerRun run;
  std::thread viewer([&] {
    rfbClient* client = rfbGetClient(8, 3, 4);
    free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    run.initialised = rfbInitClient(client, nullptr, nullptr);
    // rfbInitClient frees the client when it fails; the cleanup leaves the frame buffer.
    if (run.initialised) {
      free(client->frameBuffer);
      client->frameBuffer = nullptr;
      rfbClientCleanup(client);
    }
  });
  int fd = accept(listener, nullptr, nullptr);
  close(listener);
  conn.accept(&io);
  conn.sendVersion();
  testing::pumpSocket(conn, io, cb, fd);
  close(fd);
  viewer.join();
  rfb::testing::setParam("ProtocolVersion", nullptr);
  std::lock_guard<std::mutex> lock(logMutex);
  run.log = clientLog;
  run.close = conn.closeReason;
  run.connState = conn.state;
  return run;
}

TEST(VncClient, RefusedWithTheExactTexts) {
  struct Case {
    const char* version;
    const char* text;
  } cases[] = {
      {"3.3", "No configured security type is supported for RFB protocol 3.3"},
      {"3.8",
       "This device has no security types configured.  Please check the configuration and try "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    testing::SecuritySetup setup;
    ViewerRun run = runViewer(setup, c.version);
    EXPECT_FALSE(run.initialised);
    EXPECT_NE(run.log.find(c.text), std::string::npos) << run.log;
    EXPECT_STREQ(run.close.text(), c.text);
  }
}

TEST(VncClient, NoneReachesServerInit) {
  for (const char* version : {"3.3", "3.8"}) {
    SCOPED_TRACE(version);
    testing::SecuritySetup setup;
    testing::NoneSecTypeFactory none(&setup.secTypes);
    setup.secTypes.configured = {1};
    ViewerRun run = runViewer(setup, version);
    EXPECT_TRUE(run.initialised) << run.log;
    EXPECT_EQ(run.connState, rfb::SConnection::stateInitialised);
  }
}

}  // namespace
}  // namespace rfbsec
