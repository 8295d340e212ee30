// A cloud connection end to end, for tests and the benchmark: in a network namespace of its own
// (only loopback), the cloud stand-in, its stand-in viewer (viewer.py) and, on the peer-to-peer
// road, an SCTP end of our own behind the viewer; the host's side is a HostedIoConnector made
// by the service bundle with the RFB offer callback. Root only (the namespace); every object
// lives on the namespace's thread.

#pragma once

#include <hosted/HostedConnType.h>
#include <hosted/native/ConnectivityLabels.h>
#include <hosted/native/HostedIoConnector.h>
#include <hosted/native/HostedServices.h>
#include <hosted/native/RfbOfferCallback.h>
#include <hosted/tests/CloudStandin.h>

#include <io/DgramSwitch.h>
#include <io/IpResolver.h>
#include <io/SctpConnector.h>
#include <io/TcpIo.h>
#include <io/UdpDgram.h>
#include <io/testing/IoBridge.h>
#include <io/tests/NetNamespace.h>
#include <io/tests/RunLoop.h>

#include <plat/JsonReader.h>
#include <plat/tests/Child.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/TempDir.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hosted::test {

// A child process run through the shell, its output in files of a folder; keepFd is inherited.
inline plat::test::Child::Options shellOptions(const std::string& out, const std::string& err,
                                               int keepFd = -1) {
  plat::test::Child::Options options;
  options.out = out;
  options.err = err;
  options.ownGroup = true;
  options.stopSignal = SIGTERM;
  if (keepFd >= 0) options.keepFds.push_back(keepFd);
  return options;
}

// A socket of type bound to an ephemeral port of 127.0.0.1, and the port.
inline int loopbackSocket(int type, int* port) {
  int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  *port = ntohs(a.sin_port);
  return s;
}

using plat::test::readFile;

// viewer.py: its events are the JSON lines of its output.
class StandinViewer {
 public:
  StandinViewer(const CloudStandin& standin, const std::string& mode, int sctpPort,
                const std::string& folder)
      : out_(folder + "/viewer.out"),
        child_(plat::test::Child::shell(
                   "/usr/bin/python3 " + cloudFolder() + "/viewer.py --control " +
                   standin.get("control_url") + " --session 123456789 --ice-label " +
                   kIceCheckLabel + " --mode " + mode +
                   (sctpPort > 0 ? " --sctp-port " + std::to_string(sctpPort) : "") +
                   " --timeout 120"),
               shellOptions(out_, folder + "/viewer.err")) {}

  // The first event of that name, or null.
  plat::SharedPtr<plat::JsonObject> event(const char* name) {
    for (const std::string& line : plat::test::lines(readFile(out_))) {
      if (line.empty() || line.back() != '}') continue;
      auto o =
          plat::JsonValue::asObjectPtr(plat::JsonTextReader(line.c_str(), false).readDocument());
      if (o && o->getString("event") && std::string(o->getString("event")->c_str()) == name)
        return o;
    }
    return {};
  }
  // Runs the loop until the event came.
  plat::SharedPtr<plat::JsonObject> waitFor(io::FdManager& loop, const char* name,
                                            int timeoutMs = plat::test::kWaitCapMs) {
    plat::SharedPtr<plat::JsonObject> found;
    io::test::runUntil(
        loop, [&] { return bool(found = event(name)); }, timeoutMs);
    return found;
  }
  std::string text() { return readFile(out_); }

 private:
  std::string out_;
  plat::test::Child child_;
};

// The viewer's SCTP end: our own association over a UDP socket that the viewer hands the
// host's datagrams to.
class SctpPeer : private io::IoConnected {
 public:
  SctpPeer() : switch_(new SocketSwitch(loopbackSocket(SOCK_DGRAM, &port_))) {}
  ~SctpPeer() override {
    connector_.reset();
    if (io_) io_->shutdown(false, false);
  }
  int port() const { return port_; }
  void start(int viewerPort) {
    static_cast<SocketSwitch*>(switch_.get())
        ->udp->connect(io::IpInfo::fromNumericText("127.0.0.1", viewerPort));
    connector_ = std::make_unique<io::SctpConnector>(switch_, 9899, 9899);
    connector_->start(this);
  }
  // The association, once up; the caller takes it.
  io::Io* take() { return std::exchange(io_, nullptr); }
  bool up() const { return io_ != nullptr; }

 private:
  void connected(io::IoConnector*, io::Io* io) override { io_ = io; }
  void connectFailed(io::IoConnector*, plat::Exception& e) override {
    ADD_FAILURE() << "the viewer's SCTP end failed: " << e.str();
  }

  struct Socket {
    explicit Socket(int fd) : udp(new io::UdpDgram(fd)) {}
    std::unique_ptr<io::UdpDgram> udp;
  };
  // Owns its socket, so that whichever of the association and this peer goes last frees both.
  struct SocketSwitch : Socket, io::DgramPortSwitch {
    explicit SocketSwitch(int fd) : Socket(fd), io::DgramPortSwitch(udp.get()) {}
  };

  int port_ = 0;
  plat::SharedPtr<io::DgramSwitch> switch_;
  std::unique_ptr<io::SctpConnector> connector_;
  io::Io* io_ = nullptr;
};

// The connector's outcome.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::Io* c) override {
    io = c;
    done = true;
  }
  void connectFailed(io::IoConnector*, plat::Exception& e) override {
    error = e.str();
    if (auto* h = dynamic_cast<HostedException*>(&e)) errorId = h->errorId();
    done = true;
  }
  bool done = false;
  io::Io* io = nullptr;
  std::string error, errorId;
};

struct Road {
  std::string viewerMode = "p2p";
  // The viewer's SCTP end sits behind the viewer (peer to peer only).
  bool sctpPeer = true;
  // Further stand-in settings, merged with the secret-hash label.
  std::string settings;
  std::vector<std::string> faults;
  int types = kConnPeerToPeer | kConnUdpRelay | kConnTcpRelay;
  // Reach the RFB server's initialisation through the connection (the test's part), with the
  // PSK viewer asking for this protocol version.
  bool rfb = true;
  std::string rfbVersion = "5.0";
};

struct Result {  // of one road
  Outcome outcome;
  std::string log;         // the host's log lines
  std::string requests;    // the stand-in's request log
  std::string requestLog;  // the same with the bodies (JSON)
  int violations = -1;
  std::string serverVersion;  // the greeting the PSK viewer saw
  bool initialised = false;   // the PSK viewer got ServerInit
  std::string mediaAnswer;    // version 6: the media sections of the server's SDP answer
  std::string viewerEvents;
  double connectSecs = 0;
  bool hasDgramSwitch = false;
  std::string methodName;
  std::string viewerPrincipal;
  std::string peerAddress;  // what the connection names its peer by (the blacklist's key)
  std::string closeReason;  // "text|reason|code" of the RFB connection's end (the test's part)
  // While the connection is served: the host's client configuration and the stand-in.
  plat::SharedPtr<HostedClientConfig> config;
  CloudStandin* standin = nullptr;
};

// Serves the connected io on the namespace's thread, with the viewer (and the viewer's SCTP end
// on the peer-to-peer road) and a folder for files.
using RoadServe = std::function<void(io::FdManager& loop, io::Io* io, StandinViewer& viewer,
                                     SctpPeer* sctp, Result& r, const std::string& dir)>;

// Runs one road in a namespace of its own; without serve the connection is closed at once.
// Nothing happens without root (violations stays -1).
inline Result driveRoad(const Road& road, const RoadServe& serve) {
  Result r;
  io::test::NetNamespace ns;
  if (!ns.ok()) return r;
  EXPECT_TRUE(ns.ip("link set lo up"));
  ns.run([&] {
    plat::test::TempDir dir;
    std::string settings = std::string("{\"broker\": {\"secret_hash_label\": \"") +
                           kSecretHashLabel + "\"}" + road.settings + "}";
    CloudStandin standin({"--session", "123456789", "--config", settings});
    ASSERT_TRUE(standin.running());
    for (const std::string& fault : road.faults)
      standin.addFault(fault);
    plat::test::CollectDest log("cloudroad");
    plat::applyLogParameter("*:cloudroad:100");
    io::FdManager loop;
    // Names are resolved on this thread, apart from the process's resolver.
    io::IpResolverViaThread resolver;
    io::setThreadIpResolver(&resolver);
    std::unique_ptr<SctpPeer> sctp;
    if (road.sctpPeer && road.viewerMode != "relay") sctp = std::make_unique<SctpPeer>();
    StandinViewer viewer(standin, road.viewerMode, sctp ? sctp->port() : 0, dir.path());
    auto ready = viewer.waitFor(loop, "ready");
    ASSERT_TRUE(ready) << viewer.text();
    ASSERT_TRUE(viewer.waitFor(loop, "offered")) << viewer.text();
    if (sctp) sctp->start(int(ready->get("local_udp_port")->asNumber()->value));

    {
      RfbOfferCallback offers;
      r.config = standin.clientConfig();
      r.standin = &standin;
      HostedServices services(r.config, &offers, nullptr);
      std::unique_ptr<HostedIoConnector> connector = services.makeConnector(
          standin.session("viewer_principal").c_str(), nullptr, nullptr, road.types, -1, -1);
      const auto start = std::chrono::steady_clock::now();
      connector->start(&r.outcome);
      EXPECT_TRUE(io::test::runUntil(
          loop, [&] { return r.outcome.done; }, 40000));
      r.connectSecs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r.methodName = connector->getMethodName(false).c_str();
      connector.reset();
      r.viewerPrincipal = standin.session("viewer_principal");
      if (r.outcome.io) {
        r.hasDgramSwitch = static_cast<bool>(r.outcome.io->getDgramSwitch());
        r.peerAddress = r.outcome.io->getPeerAddress();
        if (serve)
          serve(loop, r.outcome.io, viewer, r.hasDgramSwitch ? sctp.get() : nullptr, r, dir.path());
        else
          r.outcome.io->shutdown(false, false);
      }
      r.standin = nullptr;
      r.config = plat::SharedPtr<HostedClientConfig>();
    }
    sctp.reset();
    io::test::runFor(loop, 50);  // what was shut down goes
    for (const std::string& line : log.takeTexts())
      r.log += line + "\n";
    plat::applyLogParameter("");
    io::setThreadIpResolver(nullptr);
    r.requests = standin.logText();
    standin.call("GET", "/_test/log", {}, &r.requestLog);
    standin.requests(&r.violations);
    r.viewerEvents = viewer.text();
  });
  return r;
}

}  // namespace hosted::test
