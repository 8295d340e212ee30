/*
 * Checks the socket helpers against the kernel. The first test connects and accepts on loopback
 * and checks that each new descriptor is not inheritable; it then checks that failing calls throw
 * SystemException without leaving a descriptor open, counting entries in /proc/self/fd before and
 * after. The other tests set buffer sizes, switch MTU discovery between probe and don't, and apply
 * a DSCP mark, reading each result back with getsockopt. Listener supplies the loopback listening
 * socket these tests use.
 */
#include <io/IpInfo.h>
#include <io/SocketUtil.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

namespace os {
namespace {

// Counts entries of /proc/self/fd, including "." and ".." and the descriptor the directory stream
// holds. Only differences between two counts matter.
int openFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d))
    ++n;
  closedir(d);
  return n;
}

// A listening loopback socket and its address.
struct Listener {
  // Port 0 lets the system pick a port; the address is then read back from the bound socket.
  Listener() {
    fd = openBoundSocket(io::IpInfo(0, true, AF_INET), SOCK_STREAM);
    EXPECT_EQ(::listen(fd, 4), 0);
    address = io::IpInfo(fd, true);
  }
  ~Listener() { ::close(fd); }
  int fd;
  io::IpInfo address;
};

TEST(SocketUtil, ConnectAcceptAndFailures) {
  Listener listener;
  // Non-blocking, so acceptSocket returns -1 at once instead of waiting.
  setBlocking(listener.fd, false);
  EXPECT_EQ(acceptSocket(listener.fd), -1) << "none waiting";

  int c = openConnectedSocket(listener.address, SOCK_STREAM, false);
  ASSERT_GE(c, 0);
  EXPECT_FALSE(isInheritable(c));
  int a = -1;
  // Polls every 1 ms, up to about one second, until the connection is ready to accept.
  for (int i = 0; i < 1000 && a < 0; ++i) {
    a = acceptSocket(listener.fd);
    if (a < 0) usleep(1000);
  }
  ASSERT_GE(a, 0);
  EXPECT_FALSE(isInheritable(a));
  int d = duplicateSocket(a);
  EXPECT_FALSE(isInheritable(d));
  // The duplicate's peer address must equal the client's local address.
  EXPECT_TRUE(io::IpInfo(d, false).equals(io::IpInfo(c, true)));
  for (int fd : {a, c, d})
    ::close(fd);

  // A refused blocking connect throws and leaves nothing open.
  io::IpInfo closed = listener.address;
  ::close(listener.fd);
  // Bound but not listening, so a connect to its address is refused.
  listener.fd = openBoundSocket(io::IpInfo(0, true, AF_INET), SOCK_STREAM);  // bound, never listens
  closed = io::IpInfo(listener.fd, true);
  // Counted after the new socket is open, so the failing calls below must leave the count
  // unchanged.
  const int before = openFdCount();
  try {
    openConnectedSocket(closed, SOCK_STREAM, true);
    ADD_FAILURE() << "connected to a socket that does not listen";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ECONNREFUSED);
    // rfind with position 0 tests for a prefix: the message must start with "connect: ".
    EXPECT_EQ(std::string(e.str()).rfind("connect: ", 0), 0u) << e.str();
  }
  EXPECT_EQ(openFdCount(), before);

  // The address is still bound by listener.fd, so a second bind fails.
  EXPECT_THROW(openBoundSocket(closed, SOCK_STREAM), plat::SystemException) << "address in use";
  EXPECT_EQ(openFdCount(), before);
  EXPECT_THROW(setBlocking(-1, true), plat::SystemException);
}

TEST(SocketUtil, BufferSizesOnlyGrow) {
  int s = createSocket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  // The returned value is the size in effect, which may exceed the request.
  int small = setReceiveBufferSize(s, 4096);
  EXPECT_GE(small, 4096) << "a larger buffer is kept";
  int grown = setReceiveBufferSize(s, small + 65536);
  EXPECT_GE(grown, small + 65536);
  // Two identical tiny requests must give the same size.
  EXPECT_EQ(setSendBufferSize(s, 1), setSendBufferSize(s, 1));
  EXPECT_THROW(setSocketBufferSize(-1, 1, SO_RCVBUF, "SO_RCVBUF"), plat::SystemException);
  ::close(s);
}

TEST(SocketUtil, MtuDiscoveryAndDscp) {
  struct Case {
    int family, level, option, probeValue, dontValue;
  } cases[] = {
      {AF_INET, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE, IP_PMTUDISC_DONT},
      {AF_INET6, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE, IPV6_PMTUDISC_DONT},
  };
  for (const Case& c : cases) {
    int s = createSocket(c.family, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    for (bool probe : {true, false}) {
      EXPECT_TRUE(setMtuDiscovery(s, c.family, probe));
      int value = -1;
      socklen_t len = sizeof value;
      ASSERT_EQ(getsockopt(s, c.level, c.option, &value, &len), 0);
      EXPECT_EQ(value, probe ? c.probeValue : c.dontValue) << c.family;
    }
    ::close(s);
  }
  // A family without MTU discovery gives false.
  EXPECT_FALSE(setMtuDiscovery(0, AF_UNIX, true));

  int s = createSocket(AF_INET, SOCK_DGRAM, 0);
  applySocketQosIfOpen(s);
  int tos = -1;
  socklen_t len = sizeof tos;
  getsockopt(s, IPPROTO_IP, IP_TOS, &tos, &len);
  EXPECT_EQ(tos, 0) << "no marking without a DSCP value";
  setSocketDscp(46);  // expedited forwarding
  applySocketQosIfOpen(s);
  getsockopt(s, IPPROTO_IP, IP_TOS, &tos, &len);
  // The TOS byte holds DSCP in its upper six bits: 46 << 2 = 184, with the low two bits zero.
  EXPECT_EQ(tos, 46 << 2);
  // The DSCP value is set without naming a socket, so it is reset here for later tests.
  setSocketDscp(0);
  ::close(s);
}

}  // namespace
}  // namespace os
