#include <rdr/FdInStream.h>
#include <rdr/FdOutStream.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <plat/Exception.h>
#include <rdr/Exception.h>
#include <rdr/testing/TcpPair.h>

namespace {

using rdr::testing::TcpPair;

int sndbuf(int fd) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len);
  return v;
}

class RecordingCallback : public rdr::FdOutStream::Callback {
 public:
  void writeResult(rdr::FdOutStream*, bool wouldBlock) override {
    (wouldBlock ? blocked : progressed)++;
  }
  void shutdownRequested(rdr::FdOutStream*) override { shutdowns++; }

  int progressed = 0, blocked = 0, shutdowns = 0;
};

std::string pattern(int n) {
  std::string s(n, 0);
  for (int i = 0; i < n; i++)
    s[i] = char(i * 31 + i / 251);
  return s;
}

// Reads n bytes, committing the checkpoint as it goes (the stream keeps everything after it).
std::string readN(rdr::InStream& in, size_t n) {
  std::string got;
  while (got.size() < n) {
    in.setCheckpoint();
    int avail = in.available(int(std::min<size_t>(n - got.size(), 1 << 20)), true);
    got.append(reinterpret_cast<const char*>(in.readSpan(avail).data), avail);
  }
  return got;
}

// Reads everything the peer sends until it shuts down its side.
std::string drain(int fd) {
  rdr::FdInStream in(fd, 65536);
  std::string got;
  try {
    for (;;)
      got += readN(in, 1);
  } catch (const rdr::EndOfStream&) {
  }
  return got;
}

}  // namespace

TEST(FdStream, BlockingRoundTripAndEndOfStream) {
  TcpPair tcp;
  rdr::FdOutStream out(tcp.client.fd());
  rdr::FdInStream in(tcp.server.fd());
  out.writeU32(0xdeadbeef);
  std::string big = pattern(200000);
  out.writeBytes(big.data(), int(big.size()));
  out.flush();
  EXPECT_EQ(out.bytesPending(), 0);

  EXPECT_EQ(in.readU32(), 0xdeadbeefu);
  EXPECT_EQ(readN(in, big.size()), big);

  // An orderly close ends the stream, also with nothing buffered.
  tcp.client.close();
  try {
    in.readU8();
    FAIL() << "no end of stream";
  } catch (const rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of IO stream");
  }
}

TEST(FdStream, BlockingReadTimesOut) {
  TcpPair tcp;
  rdr::FdInStream in(tcp.server.fd());
  in.setTimeoutMs(100);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(in.readU8(), plat::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // Once the owner's watchdog has fired, even waiting data is not read.
  ASSERT_EQ(write(tcp.client.fd(), "x", 1), 1);
  in.setTimedOut();
  EXPECT_THROW(in.readU8(), plat::TimedOut);
}

TEST(FdStream, NonBlockingReadRewindsToTheCheckpoint) {
  TcpPair tcp;
  rdr::FdInStream in(tcp.server.fd());
  in.setNonBlocking(true);
  ASSERT_EQ(write(tcp.client.fd(), "\x01\x02", 2), 2);
  in.setCheckpoint();
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 0);

  ASSERT_EQ(write(tcp.client.fd(), "\x03\x04", 2), 2);
  EXPECT_EQ(in.readU32(), 0x01020304u);

  rdr::FdInStream moved(std::move(in));
  EXPECT_EQ(moved.getFd(), tcp.server.fd());
  EXPECT_EQ(in.getFd(), -1);
  EXPECT_THROW(moved.readU8(), rdr::BlockException);
}

TEST(FdStream, PeerResetDoesNotKillTheProcess) {
  struct sigaction dfl {
  }, old{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);  // a stray SIGPIPE would end this test program

  {
    TcpPair tcp;
    tcp.resetServer();
    rdr::FdOutStream out(tcp.client.fd());
    std::string block = pattern(65536);
    try {
      for (int i = 0; i < 100; i++) {
        out.writeBytes(block.data(), int(block.size()));
        out.flush();
      }
      FAIL() << "no write error";
    } catch (const plat::SystemException& e) {
      EXPECT_TRUE(e.errorCode == ECONNRESET || e.errorCode == EPIPE) << e.str();
      EXPECT_EQ(std::string(e.str()).rfind("write", 0), 0u);
    }
    rdr::FdInStream in(tcp.client.fd());
    EXPECT_THROW(in.readU8(), plat::Exception);
  }
  {
    // A lazy stream that does not throw leaves the error to its reading side.
    TcpPair tcp;
    tcp.resetServer();
    rdr::FdOutStream out(tcp.client.fd());
    out.setLazy(true);
    out.setThrowErrors(false);
    std::string block = pattern(65536);
    for (int i = 0; i < 100; i++) {
      out.writeBytes(block.data(), int(block.size()));
      out.flush();
    }
    EXPECT_GT(out.bytesPending(), 0);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(FdStream, ShutdownWaitsForPendingBytes) {
  TcpPair tcp;
  rdr::FdOutStream out(tcp.client.fd());
  RecordingCallback cb;
  out.setCallback(&cb);
  out.setLazy(true);
  out.setThrowErrors(false);

  // Fill the socket so that some bytes stay pending.
  std::string block = pattern(1 << 20);
  for (int i = 0; i < 16 && out.bytesPending() == 0; i++) {
    out.writeBytes(block.data(), int(block.size()));
    out.flush();
  }
  int pending = out.bytesPending();
  ASSERT_GT(pending, 0);
  EXPECT_GT(cb.blocked, 0);
  EXPECT_TRUE(out.shutdown());
  EXPECT_EQ(cb.shutdowns, 1);

  // The peer still gets every byte, and then the end: the owner finishes the writing and
  // repeats the shutdown once nothing is pending.
  std::vector<char> buf(1 << 20);
  int64_t received = 0;
  while (!out.writePending(false)) {
    ssize_t n = read(tcp.server.fd(), buf.data(), buf.size());
    if (n > 0) received += n;
  }
  out.shutdown();
  received += drain(tcp.server.fd()).size();
  EXPECT_EQ(received, out.length());
  EXPECT_EQ(cb.shutdowns, 2);
}

TEST(FdStream, LazyStreamNeverWaitsForASlowPeer) {
  TcpPair tcp;
  rdr::FdOutStream out(tcp.client.fd(), 64 << 20);
  RecordingCallback cb;
  out.setCallback(&cb);
  out.setLazy(true);
  out.setThrowErrors(false);

  // The peer reads nothing: everything beyond what the socket holds is buffered.
  std::string block = pattern(256 << 10);
  for (int i = 0; i < 64; i++) {
    out.writeBytes(block.data(), int(block.size()));
    out.flush();
  }
  EXPECT_GT(out.bytesPending(), 1 << 20);
  EXPECT_GT(cb.blocked, 0);

  // Once the peer reads again, each writability push moves the data on, in order.
  std::string got;
  got.reserve(16 << 20);
  std::vector<char> buf(1 << 20);
  while (got.size() < size_t(out.length())) {
    if (out.bytesPending()) out.writePending(false);
    rdr::waitSocket(tcp.server.fd(), 1000, true, false);
    ssize_t n = read(tcp.server.fd(), buf.data(), buf.size());
    if (n > 0) got.append(buf.data(), n);
  }
  ASSERT_EQ(got.size(), 64 * block.size());
  for (int i = 0; i < 64; i++)
    ASSERT_EQ(got.compare(i * block.size(), block.size(), block), 0);
  EXPECT_EQ(out.bytesPending(), 0);
}

TEST(FdStream, FullLazyStreamReportsTheStalledPeer) {
  TcpPair tcp;
  rdr::FdOutStream out(tcp.client.fd(), 256 << 10);
  out.setLazy(true);
  out.setThrowErrors(false);
  out.setTimeoutMs(100);
  std::string block = pattern(64 << 10);
  EXPECT_THROW(
      for (int i = 0; i < 1000; i++) {
        out.writeBytes(block.data(), int(block.size()));
        out.flush();
      },
      plat::TimedOut);
}

TEST(FdStream, SendChunkFollowsTheKernelBuffer) {
  TcpPair tcp;
  // The kernel's own size stays, so that its autotuning keeps working.
  const int autotuned = sndbuf(tcp.server.fd());
  rdr::FdOutStream tuned(tcp.server.fd());
  EXPECT_EQ(sndbuf(tcp.server.fd()), autotuned);

  int small = 4096;
  setsockopt(tcp.client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(sndbuf(tcp.client.fd()), 8192);  // Linux doubles what it is given
  rdr::FdOutStream out(tcp.client.fd());
  EXPECT_EQ(sndbuf(tcp.client.fd()), 8192);
  EXPECT_EQ(out.sendChunkSize(), 32768);

  int large = 1 << 20;
  setsockopt(tcp.server.fd(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  rdr::FdOutStream big(tcp.server.fd());
  EXPECT_EQ(big.sendChunkSize(), sndbuf(tcp.server.fd()) / 4);
}

TEST(FdStream, InTransitIsWhatTheTcpPeerHasNotAcknowledged) {
  TcpPair tcp;
  // A peer that takes little: most of what the socket holds waits for its window.
  int small = 4096;
  setsockopt(tcp.server.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  rdr::FdOutStream out(tcp.client.fd());
  out.setLazy(true);
  const std::string block = pattern(256 << 10);
  out.writeBytes(block.data(), int(block.size()));
  out.flush();
  const int queued = out.bytesInTransit();
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, out.length() - out.bytesPending());

  std::string got;
  std::vector<char> buf(64 << 10);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < block.size() && std::chrono::steady_clock::now() < end) {
    if (out.bytesPending()) out.writePending(false);
    rdr::waitSocket(tcp.server.fd(), 100, true, false);
    const ssize_t n = read(tcp.server.fd(), buf.data(), buf.size());
    if (n > 0) got.append(buf.data(), size_t(n));
  }
  ASSERT_EQ(got.size(), block.size());
  EXPECT_EQ(out.bytesInTransit(), 0);

  // A Unix socket counts its memory rather than its bytes there: nothing is claimed.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  rdr::FdOutStream local(fds[0]);
  local.setOwn(true);
  local.writeBytes("unread", 6);
  local.flush();
  EXPECT_EQ(local.bytesInTransit(), 0);
  close(fds[1]);
}

TEST(FdStream, WaitSocket) {
  TcpPair tcp;
  EXPECT_TRUE(rdr::waitSocket(tcp.client.fd(), 0, false, true));
  EXPECT_FALSE(rdr::waitSocket(tcp.client.fd(), 0, true, false));
  ASSERT_EQ(write(tcp.server.fd(), "x", 1), 1);
  EXPECT_TRUE(rdr::waitSocket(tcp.client.fd(), 1000, true, false));
  EXPECT_FALSE(rdr::waitSocket(-1, 1, false, false));  // nothing asked: a plain sleep
}

TEST(FdStream, DestructorPushesPendingBytesAndClosesOwnedSocket) {
  TcpPair tcp;
  {
    rdr::FdOutStream out(tcp.client.release());
    out.setOwn(true);
    out.setLazy(true);
    out.writeBytes("bye", 3);
  }
  EXPECT_EQ(drain(tcp.server.fd()), "bye");
}
