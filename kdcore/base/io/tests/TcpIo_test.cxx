/*
 * Tests TcpIo and FdIo by running an FdManager loop against a PythonPeer helper, whose mode string
 * ("echo", "count", "stall", "send N", "hold N") sets how the far end behaves. Recorder logs each
 * callback name in the order it arrives, so a test can compare the exact sequence or count one
 * kind. Each Io is made with new and never deleted by a test: it ends through shutdown or the
 * peer's end. Tests that change lazyFlushTimeout set it at priority 10 and unset it at the end.
 */
#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/SocketUtil.h>
#include <io/TcpIo.h>
#include <io/tests/PythonPeer.h>
#include <io/tests/RunLoop.h>

#include <plat/BaseParameters.h>
#include <plat/time.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/Exception.h>
#include <rdr/FdInStream.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace io {
namespace {

using test::PythonPeer;

// Handler whose hooks run before its own behaviour; with readAll it drains all buffered input into
// received on every readable.
struct Recorder : IoHandler {
  std::vector<std::string> events;
  std::string received;
  std::function<void(Io*)> onReadable, onWritable;
  // When false, ioReadable consumes nothing beyond what onReadable takes, so the test decides how
  // much input is read.
  bool readAll = true;

  void ioReadable(Io* io) override {
    events.push_back("readable");
    if (onReadable) onReadable(io);
    if (!readAll) return;
    rdr::InStream* is = io->getInStream();
    for (;;) {
      // The loop has no other exit: the exception from available ends it and propagates out of
      // ioReadable.
      int n = is->available(1 << 30, true);  // throws the block exception when nothing is left
      const uint8_t* p = is->getPtr();
      received.append(reinterpret_cast<const char*>(p), n);
      is->skip(n);
      is->setCheckpoint();
    }
  }
  void ioWritable(Io* io) override {
    events.push_back("writable");
    if (onWritable) onWritable(io);
  }
  void ioShutdown(Io*) override { events.push_back("shutdown"); }
  void ioPeerClosed(Io*) override { events.push_back("peerClosed"); }
  size_t count(const std::string& e) const { return std::count(events.begin(), events.end(), e); }
};

// steps(n) runs exactly n loop turns without waiting, so a test can assert what happens in a fixed
// number of turns; runUntil waits up to a time cap instead.
class TcpIoTest : public ::testing::Test {
 protected:
  // Runs loop steps until done() or timeoutMs passed.
  bool runUntil(const std::function<bool()>& done, int timeoutMs = plat::test::kWaitCapMs) {
    return test::runUntil(manager, done, timeoutMs);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i)
      manager.getMessage(nullptr, 0);
  }

  FdManager manager;
};

// The first turn after setHandler gives one writable, and later turns give no more, even though
// nothing was written.
TEST_F(TcpIoTest, OneWritableThenEchoInOrder) {
  PythonPeer peer("echo");
  auto* io = new TcpIo(peer.connect(), true, false);
  Recorder h;
  io->setHandler(&h, true);
  EXPECT_TRUE(h.events.empty()) << "nothing from inside setHandler";
  steps(1);
  EXPECT_EQ(h.events, std::vector<std::string>{"writable"});
  steps(3);
  EXPECT_EQ(h.count("writable"), 1u) << "exactly one writable, even with nothing written";

  // Cycling 'a'+i%26 (index 27 is 'b') makes any reordered or repeated span show up in the echoed
  // copy.
  std::string sent(200000, 'x');
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>('a' + i % 26);
  io->getOutStream()->writeBytes(sent.data(), static_cast<int>(sent.size()));
  io->getOutStream()->flush();
  ASSERT_TRUE(runUntil([&] { return h.received.size() >= sent.size(); }));
  EXPECT_EQ(h.received, sent);

  EXPECT_STREQ(io->getPeerAddress(), "127.0.0.1");
  // The description is the peer host, "::", the port, then " (TCP)".
  EXPECT_EQ(std::string(io->getDescription()),
            "127.0.0.1::" + std::to_string(peer.address.getPort()) + " (TCP)");
  EXPECT_TRUE(io->hasProperty("secureTransport"));

  h.events.clear();
  // Shutdown with flush and tellHandler ends in exactly one shutdown event, and two more turns add
  // nothing.
  io->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }));
  steps(2);
  EXPECT_EQ(h.events, std::vector<std::string>{"shutdown"});
}

// The count peer reports how many bytes it received; all 4 MiB (4<<20 = 4194304) must arrive
// before shutdown is told.
TEST_F(TcpIoTest, ShutdownWithFlushSendsEverythingFirst) {
  PythonPeer peer("count");
  auto* io = new TcpIo(peer.connect(), true, false);
  Recorder h;
  io->setHandler(&h, true);
  const std::string big(4 << 20, 'f');
  io->getOutStream()->writeBytes(big.data(), static_cast<int>(big.size()));
  io->getOutStream()->flush();
  io->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }));
  EXPECT_EQ(h.events.back(), "shutdown");
  EXPECT_EQ(peer.nextNumber(), long(big.size()));
}

TEST_F(TcpIoTest, FlushEndsWhenThePeerResets) {
  // With an hour-long timeout the flush cannot give up on its own, so only the stopped peer can
  // end it.
  plat::params::lazyFlushTimeout.setValue(3600, 10);
  PythonPeer peer("stall");
  auto* io = new TcpIo(peer.connect(), true, false);
  Recorder h;
  io->setHandler(&h, true);
  const std::string big(8 << 20, 'r');
  io->getOutStream()->writeBytes(big.data(), static_cast<int>(big.size()));
  io->getOutStream()->flush();
  io->shutdown(true, true);
  steps(2);
  peer.stop();
  EXPECT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }));
  plat::params::lazyFlushTimeout.unset(10, false);
}

TEST_F(TcpIoTest, EndOfStreamEndsWithShutdown) {
  // The peer sends 100000 bytes and closes; without any write, the end of stream alone brings the
  // shutdown event.
  PythonPeer peer("send 100000");
  auto* io = new TcpIo(peer.connect(), true, false);
  Recorder h;
  io->setHandler(&h, true);
  ASSERT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }));
  EXPECT_EQ(h.received.size(), 100000u);
  // Byte i is i % 251, so byte 99999 is 101 (99999 − 251·398).
  EXPECT_EQ(static_cast<uint8_t>(h.received[99999]), 99999 % 251);
}

// The peer's end is told once, also to a handler that reads nothing, and what the peer sent
// before is still read whole up to the end of the stream.
TEST_F(TcpIoTest, ThePeersEndIsToldOnceWhetherReadOrNot) {
  PythonPeer peer("send 100000");
  auto* io = new TcpIo(peer.connect(), true, false);
  Recorder h;
  // false lets only writable reach the handler, yet the peer's end is still told, exactly once.
  io->setHandler(&h, false);
  ASSERT_TRUE(runUntil([&] { return h.count("peerClosed") == 1; }));
  steps(3);
  EXPECT_EQ(h.count("peerClosed"), 1u);
  EXPECT_EQ(h.count("readable"), 0u);
  // Enabling reads afterwards still delivers all 100000 bytes before shutdown, and the earlier
  // peerClosed is not repeated.
  io->setHandler(&h, true);
  ASSERT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }));
  EXPECT_EQ(h.received.size(), 100000u);
  EXPECT_EQ(h.count("peerClosed"), 1u);

  PythonPeer reading("send 100000");
  io = new TcpIo(reading.connect(), true, false);
  Recorder r;
  io->setHandler(&r, true);
  ASSERT_TRUE(runUntil([&] { return r.count("shutdown") == 1; }));
  EXPECT_EQ(r.received.size(), 100000u);
  // A handler that reads may see the peer's end as zero or one peerClosed before its shutdown.
  EXPECT_LE(r.count("peerClosed"), 1u);
}

TEST_F(TcpIoTest, DataWithoutHandlerWaitsForOne) {
  PythonPeer peer("hold 10");
  int s = peer.connect();
  auto* io = new TcpIo(s, true, false);
  Recorder h;
  io->setHandler(&h, false);  // writable only
  // Waits until 10 unread bytes sit in the socket, unread because the handler takes writable only.
  ASSERT_TRUE(runUntil([&] {
    int pending = 0;
    return ioctl(s, FIONREAD, &pending) == 0 && pending == 10;
  }));
  steps(2);
  EXPECT_EQ(h.count("readable"), 0u);
  h.readAll = false;
  h.onReadable = [](Io* io) {
    // Takes 4 of the 10 bytes and leaves 6 buffered; markReadable later brings one more readable
    // for them.
    io->getInStream()->skip(4);  // stops part-way with data buffered
  };
  h.events.clear();
  io->setHandler(&h, true);
  steps(1);
  // Both in one turn, readable first.
  EXPECT_EQ(h.events, (std::vector<std::string>{"readable", "writable"}));
  h.events.clear();
  io->markReadable();
  steps(2);
  EXPECT_EQ(h.events, std::vector<std::string>{"readable"});
  // Without tellHandler, shutdown gives the handler no shutdown event.
  io->shutdown(false, false);
  steps(2);
  EXPECT_EQ(h.count("shutdown"), 0u);
}

TEST_F(TcpIoTest, LazyFlushTimeoutAgainstAStalledPeer) {
  plat::params::lazyFlushTimeout.setValue(1, 10);
  PythonPeer peer("stall");
  int s = peer.connect();
  // A 4096-byte send buffer fills at once against the stalled peer, so output stays pending.
  int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto* io = new TcpIo(s, true, false);
  Recorder h;
  // Writing 65536 bytes on every writable keeps the output full, so only the lazy flush timeout of
  // 1 second can end the connection.
  h.onWritable = [&](Io* io) {
    // Keep the output full.
    static const std::string block(65536, 'z');
    io->getOutStream()->writeBytes(block.data(), static_cast<int>(block.size()));
    io->getOutStream()->flush();
  };
  io->setHandler(&h, true);
  int64_t start = plat::monotonicNow();
  ASSERT_TRUE(runUntil([&] { return h.count("shutdown") == 1; }, 20000));
  // Monotonic ticks converted to milliseconds; at least 1000 ms must pass before the shutdown
  // event.
  int64_t tookMs = (plat::monotonicNow() - start) / plat::kTicksPerMs;
  EXPECT_GE(tookMs, 1000) << "the peer gets LazyFlushTimeout seconds";
  plat::params::lazyFlushTimeout.unset(10, false);
}

TEST_F(TcpIoTest, FlushWithoutTellHandlerGivesUpSilently) {
  plat::params::lazyFlushTimeout.setValue(0, 10);
  PythonPeer peer("stall");
  int s = peer.connect();
  auto* io = new TcpIo(s, true, false);
  Recorder h;
  io->setHandler(&h, true);
  std::string big(8 << 20, 'q');
  io->getOutStream()->writeBytes(big.data(), static_cast<int>(big.size()));
  io->getOutStream()->flush();
  // Flush without telling the handler: after the zero timeout the descriptor closes and the
  // handler sees at most its first writable.
  io->shutdown(true, false);
  // The connection goes away once the flush gave up: the descriptor closes.
  ASSERT_TRUE(runUntil([&] { return fcntl(s, F_GETFD) < 0; }));
  EXPECT_TRUE(h.events.empty() || h.events == std::vector<std::string>{"writable"});
  plat::params::lazyFlushTimeout.unset(10, false);
}

TEST_F(TcpIoTest, ImmediateShutdownWithoutHandler) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto* io = new FdIo(sv[0], true, false);
  // An FdIo describes itself as "<fd" plus the descriptor number and ">".
  EXPECT_STREQ(io->getDescription(), ("<fd" + std::to_string(sv[0]) + ">").c_str());
  io->getOutStream()->writeBytes("bye", 3);
  // With no handler, shutdown deletes the Io immediately, closing sv[0], after the 3 written bytes
  // reach the socket.
  io->shutdown(true, false);
  EXPECT_LT(fcntl(sv[0], F_GETFD), 0) << "deleted at once";
  char got[4] = {};
  EXPECT_EQ(read(sv[1], got, sizeof got), 3) << "what the socket took on the way out";

  auto* io2 = new FdIo(sv[1], true, false);
  // Asking to tell a handler when none is set stops the process with an assertion on
  // "!tellHandler".
  EXPECT_DEATH(io2->shutdown(false, true), "!tellHandler");
  io2->shutdown(false, false);
}

TEST_F(TcpIoTest, SecureTransportOnlyBetweenLoopbackAddresses) {
  struct Case {
    const char* listen;
    bool secure;
  } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", false}};
  for (const Case& c : cases) {
    PythonPeer peer("echo", c.listen);
    auto* io = new TcpIo(peer.connect(), true, false);
    EXPECT_EQ(io->hasProperty("secureTransport"), c.secure) << c.listen;
    io->shutdown(false, false);
  }
}

// The cloud connection writes through a stream that points into the socket's output buffer.
// When the socket takes a little at a time, sending what waits must not move the buffer's
// write position under that stream (which repeated bytes or failed an assertion).
TEST_F(TcpIoTest, AStreamOverTheOutputStaysValidWhileTheSocketTakesLittle) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 4096-byte buffers on both ends and a nonblocking reader make the socket accept small amounts
  // per send.
  const int small = 4096;
  ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  auto* io = new FdIo(fds[0], true, false);
  rdr::WrapperOutStream out(io->getOutStream());

  // 3 MiB in total (3145728 bytes).
  constexpr size_t kTotal = 3 << 20;
  std::string sent;
  sent.reserve(kTotal);
  int messages = 0;
  Recorder h;
  // As the server does once its output has drained: asks what waits and writes a turn's worth.
  h.onWritable = [&](Io*) {
    // Writes nothing while more than 65536 bytes wait in the output or once everything is written.
    if (out.bytesPending() > 65536 || sent.size() >= kTotal) return;
    rdr::OutputHold hold([&] { return &out; }, true);
    // Writes one to three messages per call, counted by messages % 3 + 1.
    for (int m = 0; m < messages % 3 + 1; ++m, ++messages) {
      // Sizes vary with messages: 1 gives 7920 bytes, 7 gives 55433 % 50000 + 1 = 5434, capped at
      // what is left of kTotal.
      const size_t size = std::min<size_t>((messages * 7919) % 50000 + 1, kTotal - sent.size());
      for (size_t i = 0; i < size; ++i) {
        // Each byte depends on its position: position 512 gives 512·131 + 1 = 67073, whose low
        // byte is 1, so a repeated or skipped span changes the content.
        const auto byte = static_cast<uint8_t>(sent.size() * 131 + (sent.size() >> 9));
        out.writeU8(byte);
        sent.push_back(static_cast<char>(byte));
      }
    }
    // Flushes only when release reports true.
    if (hold.release()) out.flush();
  };
  h.readAll = false;
  io->setHandler(&h, false);

  // The peer reads a few bytes at a time, so that sends end at every kind of boundary.
  std::string received;
  char buf[8192];
  const int64_t end = plat::monotonicNow() + plat::test::kWaitCapMs * plat::kTicksPerMs;
  for (int step = 0; received.size() < kTotal && h.count("shutdown") == 0; ++step) {
    if (plat::monotonicNow() > end) break;
    manager.getMessage(nullptr, 0);
    // Read sizes vary as 1 + (step·37) % 8192: step 0 reads up to 1 byte, step 1 up to 38.
    const ssize_t n = read(fds[1], buf, 1 + (step * 37) % sizeof(buf));
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(h.count("shutdown"), 0u);
  ASSERT_EQ(received.size(), kTotal);
  EXPECT_TRUE(received == sent);
  // Detaches the wrapper from the Io's stream before the Io is shut down.
  out.setUnderlying(nullptr);
  io->shutdown(false, false);
  steps(2);
  close(fds[1]);
}

TEST_F(TcpIoTest, ConnectingSocketGetsOneWritable) {
  PythonPeer peer("echo");
  // A connect still in progress: the third TcpIo argument true marks the socket as connecting, and
  // completion brings one writable with no connect error.
  int s = os::openConnectedSocket(peer.address, SOCK_STREAM, false);
  auto* io = new TcpIo(s, true, true);
  Recorder h;
  io->setHandler(&h, true);
  ASSERT_TRUE(runUntil([&] { return h.count("writable") == 1; }));
  EXPECT_EQ(io->getConnectError(), 0);
  // Set up as a connected socket would have been at once.
  EXPECT_TRUE(io->hasProperty("secureTransport"));
  steps(3);
  EXPECT_EQ(h.count("writable"), 1u);
  io->shutdown(false, false);
  steps(1);
}

// errorText gives fixed texts for the errno values shown, all three unreachable codes share one
// text, and EACCES has none (nullptr).
TEST(TcpIo, ErrorTexts) {
  EXPECT_STREQ(TcpIo::errorText(plat::SystemException("connect", ECONNRESET)),
               "The connection was closed remotely");
  EXPECT_STREQ(TcpIo::errorText(plat::SystemException("connect", ETIMEDOUT)),
               "Timed out waiting for a response from the computer");
  for (int code : {ENETUNREACH, EHOSTDOWN, EHOSTUNREACH})
    EXPECT_STREQ(TcpIo::errorText(plat::SystemException("connect", code)),
                 "No route to the host is known");
  EXPECT_EQ(TcpIo::errorText(plat::SystemException("connect", EACCES)), nullptr);
}

}  // namespace
}  // namespace io
