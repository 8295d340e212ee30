// A server connection with the registries of a cloud session (the PSK-only suites, the empty
// authentication flow) driven against psk_client.py, the independent viewer, over a socket
// pair. The test pumps bytes itself: no loop is involved.

#pragma once

#include <rfbsec/CipherRA4PskOnly.h>
#include <rfbsec/SecFactoryMgr.h>

#include <crypto/PskParams.h>

#include <io/DgramSwitch.h>
#include <io/testing/FeedIo.h>
#include <io/testing/QueueDgram.h>
#include <kdauth/SAuthFactory.h>
#include <kdauth/SAuthProtoImpl.h>
#include <kdauth/SSession.h>
#include <loc/LocaleSetter.h>
#include <plat/BinToHex.h>
#include <plat/TimerManager.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>
#include <rfb/SConnection.h>
#include <rfbsec/SProtoV4Down.h>
#include <rfbsec/SProtoV6.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace rfbsec::testing {

// The registries as a server sets them up for cloud sessions.
struct SecuritySetup {
  SecuritySetup() {
    ciphers.configured = {0x0402, 0x0C03, 0x0403};
    ciphers.allowAbove128 = true;
    auths.forwardFlows.push_back({});
  }

  SCipherFactoryMgr ciphers;
  SCipherRA4PskOnlyFactory psk{&ciphers};
  SSecTypeFactoryMgr secTypes;
  kdauth::SSessionAnonFactory anon;
  kdauth::SAuthFactoryMgr auths{&anon};
  kdauth::SAuthProtoImplFactory authProto{&auths};
};

// Version 6 registered for a test's life (the registry is the process's).
struct ProtoV6Registered {
  ProtoV6Registered() { rfb::registerProtoV6(true); }
  ~ProtoV6Registered() { rfb::registerProtoV6(false); }
  ProtoV6Registered(const ProtoV6Registered&) = delete;
  ProtoV6Registered& operator=(const ProtoV6Registered&) = delete;
};

class SetupCallback : public rfb::SConnCallback {
 public:
  explicit SetupCallback(SecuritySetup* setup) : setup(setup) {}
  rfb::SSecTypeFactoryMgr* getSecTypeFactory(rfb::SConnection*) override {
    return &setup->secTypes;
  }
  rfb::SCipherFactoryMgr* getCipherFactory(rfb::SConnection*) override { return &setup->ciphers; }
  kdauth::SAuthProtoFactory* getAuthProtoFactory(rfb::SConnection*) override {
    return &setup->authProto;
  }
  bool renegotiateAfterAuth(rfb::SConnection*) override { return renegotiate; }
  void pointerEvent(rfb::SConnection*, rfb::Point pos, int mask, bool relative) override {
    pointers.push_back({pos, mask, relative});
  }

  struct Pointer {
    rfb::Point pos;
    int mask;
    bool relative;
  };
  SecuritySetup* setup;
  bool renegotiate = false;
  std::vector<Pointer> pointers;
};

// Resuming runs what has arrived, as the server's connection does.
class PumpConnection : public rfb::SConnection {
 public:
  using rfb::SConnection::SConnection;
  void suspendMsgs(bool suspend) override { suspended = suspend; }
  bool suspended = false;
};

// The PSKs both ends hold, as hex: the viewer's (the server's peer key) and the server's.
inline const char* const kViewerPsk = "00112233445566778899aabbccddeeff";
inline const char* const kServerPsk = "ffeeddccbbaa99887766554433221100a5";

// A connection's pre-shared keys from their hex texts: this end's and the peer's.
inline std::shared_ptr<crypto::PskParams> pskParams(const std::string& mine = kServerPsk,
                                                    const std::string& peer = kViewerPsk) {
  auto psk = std::make_shared<crypto::PskParams>();
  psk->myKey = plat::hexDecodeOrThrow(mine.c_str());
  psk->peerKey = plat::hexDecodeOrThrow(peer.c_str());
  return psk;
}

struct PeerOutcome {
  int status = -1;
  std::vector<std::string> lines;
  int connState = 0;
  rfb::ConnClose close;
  bool sawLine(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

// Serves conn over the socket fd until the peer hangs up or the connection closes: what the
// peer sends is fed to io and processed, what the connection writes goes back. A failure
// closes the connection as its owner would.
inline void pumpSocket(rfb::SConnection& conn, io::testing::HeldFeedIo& io, rfb::SConnCallback& cb,
                       int fd) {
  for (;;) {
    std::string out = io.take();
    if (!out.empty() && write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      return;
    if (conn.state == rfb::SConnection::stateClosed) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) {
      ADD_FAILURE() << "the peer went silent";
      return;
    }
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    io.feed(std::string(buf, n));
    try {
      while (conn.processMsg()) {
      }
    } catch (plat::Exception& e) {
      conn.close(cb.makeConnClose(e));
    }
  }
}

class PskServer {
 public:
  // datagrams: the connection has a datagram path beside its stream, as a cloud session's does.
  explicit PskServer(bool renegotiate = false, bool datagrams = false) {
    rfb::registerProtoFactories();
    if (datagrams)
      io.dgramSwitch = plat::SharedPtr<io::DgramSwitch>(new io::DgramPortSwitch(&path));
    cb.renegotiate = renegotiate;
    io.setPsk(pskParams(serverPsk, viewerPsk));
  }

  // The keys the viewer is given (hex); a test that sets the connection's keys itself sets them
  // to match.
  std::string viewerPsk = kViewerPsk;
  std::string serverPsk = kServerPsk;

  // Runs psk_client.py with clientArgs (after --fd and the two PSKs) to its end.
  PeerOutcome run(const std::string& clientArgs) {
    int sv[2];
    // Close-on-exec, so that the viewer holds only its own end and sees the server hang up.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string cmd = "exec /usr/bin/python3 " NB_SOURCE_ROOT
                      "/kdcore/libs/rfbsec/tests/psk_client.py --fd 3 --client-psk " +
                      viewerPsk + " --server-psk " + serverPsk + " " + clientArgs + " >'" +
                      (tmp / "out") + "' 2>'" + (tmp / "err") + "'";
    pid_t pid = fork();
    if (pid == 0) {
      if (sv[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(sv[1], 3);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    conn.accept(&io);
    conn.sendVersion();
    pumpSocket(conn, io, cb, sv[0]);
    close(sv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    PeerOutcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.lines = plat::test::lines(tmp.read("out"));
    outcome.connState = conn.state;
    outcome.close = conn.closeReason;
    std::string err = tmp.read("err");
    if (!err.empty()) ADD_FAILURE() << "viewer: " << err;
    return outcome;
  }

  loc::LocaleSetter english{"en"};
  plat::TimerManager timers;
  SecuritySetup setup;
  SetupCallback cb{&setup};
  io::testing::QueueDgram path;
  io::testing::HeldFeedIo io;
  PumpConnection conn{&cb};

 private:
  plat::test::TempDir tmp;
};

}  // namespace rfbsec::testing
