// Interoperation with usrsctp, an independent SCTP stack, over UDP on loopback: the handshake
// (our INIT to its listening socket), 10 MB each way at once, and the graceful shutdown.

#include <io/FdManager.h>
#include <io/SctpConnector.h>
#include <io/UdpDgram.h>
#include <io/testing/SctpPair.h>
#include <plat/tests/Child.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace io {
namespace {

#ifdef USRSCTP_PEER

// Keeps whichever the connector reports: the failure text, or the connection cast to SctpIo,
// because this test only starts an SctpConnector.
struct Result : IoConnected {
  void connected(IoConnector*, Io* io) override { this->io = static_cast<SctpIo*>(io); }
  void connectFailed(IoConnector*, plat::Exception& e) override { error = e.str(); }
  SctpIo* io = nullptr;
  std::string error;
};

TEST(SctpUsrsctp, HandshakeDataBothWaysAndShutdown) {
  constexpr int64_t kBytes = 10'000'000;
  FdManager manager;
  // Port 0 lets the system choose; the chosen port is read back from the socket and passed to the
  // peer.
  UdpDgram udp{IpInfo(0, true, AF_INET)};
  plat::test::Child peer({USRSCTP_PEER, std::to_string(IpInfo(udp.socket, true).getPort()),
                          std::to_string(kBytes), std::to_string(kBytes)});
  int peerPort = 0;
  // The peer's first line names the UDP port it listens on; any other first line fails here.
  ASSERT_EQ(sscanf(peer.readLine().c_str(), "port %d", &peerPort), 1);
  IpInfo peerAddress = IpInfo::fromNumericText("127.0.0.1", peerPort);
  // Connected, so the socket sends only to the peer and accepts datagrams only from it.
  udp.connect(peerAddress);
  plat::SharedPtr<DgramSwitch> sw(new DgramPortSwitch(&udp));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Turns the loop in 10 ms steps. One 60-second deadline covers every phase, and done() is
  // checked once more so a result reached right at the deadline still counts.
  auto runUntil = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < deadline)
      manager.getMessage(nullptr, 10);
    return done();
  };
  Result result;
  {
    SctpConnector connector(sw, 9899, 9899);
    connector.start(&result);
    ASSERT_TRUE(runUntil([&] { return result.io || !result.error.empty(); })) << "no answer";
    ASSERT_TRUE(result.io) << result.error;
  }
  testing::SctpEnd end;
  end.io = result.io;
  end.io->setHandler(&end, true);
  // The peer sends its 10 MB at the same time, so data flows both ways at once.
  end.send(kBytes);
  ASSERT_TRUE(runUntil([&] { return end.received == kBytes || end.readError || end.shutDown; }))
      << end.received;
  // A shutdown before all bytes arrived means the peer closed early.
  ASSERT_FALSE(end.shutDown) << end.errorText;
  EXPECT_FALSE(end.corrupt);
  ASSERT_FALSE(end.readError) << end.readError->str();
  // Shut down only after every queued byte has left the out stream.
  ASSERT_TRUE(runUntil([&] { return end.io->getOutStream()->bytesPending() == 0; }));
  end.io->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return end.shutDown; }));
  EXPECT_EQ(end.errorCode, 0) << end.errorText;
  // The peer reports how much it received, which checks our direction.
  EXPECT_EQ(peer.readLine(), "received " + std::to_string(kBytes));
  EXPECT_EQ(peer.wait(), 0);
}

#else

TEST(SctpUsrsctp, HandshakeDataBothWaysAndShutdown) {
  GTEST_SKIP() << plat::test::needsTool("usrsctp (libusrsctp-dev)");
}

#endif

}  // namespace
}  // namespace io
