// Connections over local descriptors: notifications, shutdown and time-outs.

#include <os/AppInfo.h>
#include <os/HandleIo.h>
#include <os/PipePair.h>
#include <os/tests/IpcLoop.h>

#include <plat/Exception.h>
#include <plat/tests/LogTestDest.h>
#include <rdr/Exception.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using os::test::runUntil;

// Counts each notification and drains all input on each readable one, up to 64 KiB per span
// without blocking, until none is left.
struct Handler : io::IoHandler {
  int readable = 0, writable = 0, shutdowns = 0;
  std::string data;
  void ioReadable(io::Io* io) override {
    ++readable;
    while (int n = io->getInStream()->available(1 << 16, false)) {
      rdr::Span span = io->getInStream()->readSpan(n);
      data.append(reinterpret_cast<const char*>(span.data), span.length);
      io->getInStream()->setCheckpoint();
    }
  }
  void ioWritable(io::Io*) override { ++writable; }
  void ioShutdown(io::Io*) override { ++shutdowns; }
};

class HandleIoTest : public ::testing::Test {
 protected:
  HandleIoTest() {
    int sv[2];
    // A connected pair of local stream sockets, one HandleIo on each end.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a = new os::HandleIo(sv[0]);
    b = new os::HandleIo(sv[1]);
  }
  // Shuts down only the ends a test has not already handed off; tests null a pointer once its end
  // has been shut down.
  ~HandleIoTest() override {
    if (a) a->shutdown(false, false);
    if (b) b->shutdown(false, false);
  }
  // The condition never holds, so this just runs the manager for ms milliseconds and lets queued
  // events happen.
  void idle(int ms = 30) {
    runUntil(
        manager, [] { return false; }, ms);
  }

  io::FdManager manager;
  os::HandleIo* a;
  os::HandleIo* b;
};

TEST_F(HandleIoTest, NotificationsAndAFlushedShutdown) {
  Handler ha, hb;
  b->getOutStream()->writeBytes("early", 5);  // blocking: sent at once
  b->getOutStream()->flush();
  a->setHandler(&ha, true);
  b->setHandler(&hb, true);
  // Data already waiting is reported, and each side hears once that it may write.
  ASSERT_TRUE(runUntil(manager, [&] { return ha.data == "early"; }));
  // The idle time shows the writable notice is not repeated: exactly one on each side.
  idle();
  EXPECT_EQ(ha.writable, 1);
  EXPECT_EQ(hb.writable, 1);

  // Pending output goes out before the handler hears the end, exactly once.
  std::string big(1 << 20, 'z');
  a->getOutStream()->writeBytes(big.data(), static_cast<int>(big.size()));
  a->getOutStream()->flush();
  // The 1 MiB is still being sent when the shutdown is asked for, so the handler must wait until
  // it has gone out.
  a->shutdown(true, true);
  EXPECT_EQ(ha.shutdowns, 0);  // never from inside the call
  ASSERT_TRUE(runUntil(manager, [&] { return ha.shutdowns == 1 && hb.shutdowns == 1; }));
  // Nulled so the fixture does not shut this end down a second time.
  a = nullptr;
  EXPECT_EQ(hb.data.size(), big.size());
  b = nullptr;  // gone after its own end of stream
  // Nothing more arrives later: the end is reported once only.
  idle();
  EXPECT_EQ(ha.shutdowns, 1);
}

TEST_F(HandleIoTest, ShutdownWithoutTellingAndWithoutHandler) {
  Handler ha;
  a->setHandler(&ha, true);
  idle();
  // Shut down this way, the handler is never told.
  a->shutdown(false, false);
  a = nullptr;
  idle();
  EXPECT_EQ(ha.shutdowns, 0);
  b->shutdown(false, false);  // never had a handler: gone at once
  b = nullptr;
}

TEST_F(HandleIoTest, ManagerGoingAwayCompletesAShutdown) {
  Handler ha;
  {
    io::FdManager nested(true);
    a->setHandler(&ha, true);
    // The handler is set and the shutdown started while the nested manager exists; its destruction
    // at the end of the block completes the shutdown, which the handler hears once.
    a->shutdown(false, true);
    a = nullptr;
  }
  EXPECT_EQ(ha.shutdowns, 1);
}

TEST_F(HandleIoTest, BlockingReadTimesOutAndEndOfStreamIsNamed) {
  a->setTimeout(200);
  // Nothing has been sent, so the blocking read gives up after 200 ms.
  EXPECT_THROW(a->getInStream()->readU8(), plat::TimedOut);
  b->shutdown(false, false);
  b = nullptr;
  try {
    a->getInStream()->readU8();
    FAIL();
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of stream from OS handle");
  }
  // Writing to a peer that is gone fails without SIGPIPE.
  std::string data(300000, 'x');
  EXPECT_THROW(
      {
        a->getOutStream()->writeBytes(data.data(), static_cast<int>(data.size()));
        a->getOutStream()->flush();
      },
      plat::Exception);
}

// Dropping the handler once the peer has gone, with output still queued, is how sessions end:
// no error is logged.
TEST_F(HandleIoTest, DroppingTheHandlerAfterThePeerWentLogsNoError) {
  plat::test::CollectDest log("handleio-collect");
  // Sends every log record to the collecting destination while the handler is dropped; records at
  // level 5 or lower are taken as errors.
  plat::applyLogParameter("*:handleio-collect:100");
  Handler ha;
  a->setHandler(&ha, true);
  // More than the socket takes: the rest waits in the lazy stream.
  std::string data(1 << 20, 'x');
  a->getOutStream()->writeBytes(data.data(), static_cast<int>(data.size()));
  a->getOutStream()->flush();
  // A nonzero count shows output is still queued when the peer goes.
  ASSERT_GT(a->getOutStream()->bytesPending(), 0);
  b->shutdown(false, false);
  b = nullptr;
  a->setHandler(nullptr);
  plat::applyLogParameter("");
  std::vector<std::string> errors;
  for (const plat::test::LogRecord& r : log.take())
    if (r.level <= 5) errors.push_back(r.text);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST(PipePair, EndsAreConnectedBothWays) {
  // A second pair shows the pairs are kept apart: each reads only what its own other end wrote.
  os::PipePair pair = os::pipePair();
  os::PipePair other = os::pipePair();
  pair.first->getOutStream()->writeU32(0x01020304);
  pair.first->getOutStream()->flush();
  EXPECT_EQ(pair.second->getInStream()->readU32(), 0x01020304u);  // the nonce is not seen
  pair.second->getOutStream()->writeU8(7);
  pair.second->getOutStream()->flush();
  EXPECT_EQ(pair.first->getInStream()->readU8(), 7);
  other.first->getOutStream()->writeU8(9);
  other.first->getOutStream()->flush();
  EXPECT_EQ(other.second->getInStream()->readU8(), 9);
}

TEST(ObjectName, MakeAndParse) {
  os::AppInfo::set("NbIpcTest", "Kandrel");
  struct Case {
    int64_t id;
    int seq;
    const char* name;
  };
  // An id of 0 is left out unless a sequence number follows it; a sequence of -1 is never written.
  for (const Case& c : {Case{0, -1, "Kandrel.u.a.x"}, Case{0, 2, "Kandrel.u.a.x.0.2"},
                        Case{7, -1, "Kandrel.u.a.x.7"}, Case{7, 3, "Kandrel.u.a.x.7.3"}})
    EXPECT_STREQ(os::makeObjectName("x", "u", "a", c.id, c.seq).c_str(), c.name);
  // An id of -1 stands for the current process's pid.
  EXPECT_STREQ(os::makeObjectName("x", "u", "a", -1).c_str(),
               ("Kandrel.u.a.x." + std::to_string(getpid())).c_str());
  // With only the name given, the first AppInfo name takes the place of the third part.
  EXPECT_NE(strstr(os::makeObjectName("x").c_str(), ".NbIpcTest.x"), nullptr);

  plat::String user;
  EXPECT_TRUE(os::parseObjectName("Kandrel.u.a.x.7", "x", "a", user));
  EXPECT_STREQ(user.c_str(), "u");
  user = plat::String("kept");
  // A wrong object name gives false but still fills in the user part.
  EXPECT_FALSE(os::parseObjectName("Kandrel.v.a.x.7", "y", "a", user));
  EXPECT_STREQ(user.c_str(), "v");
  user = plat::String("kept");
  EXPECT_FALSE(os::parseObjectName("Other.u.a.x", "x", "a", user));
  // A wrong prefix gives false and leaves user as it was.
  EXPECT_STREQ(user.c_str(), "kept");
  // A name with too few parts does not match.
  EXPECT_FALSE(os::parseObjectName("Kandrel.u", nullptr, "a", user));
}

}  // namespace
