// A whole support session through the cloud stand-in, in a network namespace of its own: the
// code given over the "Ui" channel, the join, the connection credentials, the cloud connection
// peer to peer and through the data relay, the user's confirmation over the same channel, and
// the independent PSK viewer reaching ServerInit. Root only (the namespace).

#include <nbSvr/SModuleNbSvr.h>
#include <nbSvr/SessionFeatures.h>
#include <nbSvr/SessionMsgs.h>

#include <plat/tests/Skip.h>
#include <plat/tests/SourceRoot.h>
#include <score/tests/CoreFixture.h>

#include <hosted/native/tests/CloudRoad.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <rfb/SConnection.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace nbSvr {
namespace {

using hosted::test::readFile;
using hosted::test::shellOptions;

// The module's own call to end the process does nothing here, so the test process outlives the
// session's end.
class TestModule : public SModuleNbSvr {
 public:
  using SModuleNbSvr::SModuleNbSvr;
  void endProcess() override {}
};

struct Outcome {
  std::string viewerOut;  // the PSK viewer's steps
  std::string log;        // the session module's and the connector's lines
  std::string requests;   // the stand-in's request log
  int violations = -1;
  bool confirmAsked = false;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs one session in a fresh network namespace and returns what it saw. If the namespace cannot
// be made, the defaults are returned: violations stays -1 and confirmAsked stays false, so the
// callers' checks fail. Any mode other than "relay" adds an SCTP peer whose port goes to the
// viewer. In "relay" mode the viewer reaches the module through the relay's TCP port instead.
Outcome runSession(const std::string& viewerMode) {
  Outcome o;
  io::test::NetNamespace ns;
  if (!ns.ok()) return o;
  EXPECT_TRUE(ns.ip("link set lo up"));
  ns.run([&] {
    loc::LocaleSetter english("en");
    plat::test::TempDir dir;
    hosted::test::CloudStandin standin({"--session", "123456789", "--config",
                                        std::string("{\"broker\": {\"secret_hash_label\": \"") +
                                            hosted::kSecretHashLabel + "\"}}"});
    ASSERT_TRUE(standin.running());
    plat::test::CollectDest log("session");
    // Level 100 for both sources puts the connector's "Connected ..." lines into the collecting
    // destination that the tests search.
    plat::applyLogParameter("SModuleNbSvr:session:100,NbSvrConnector:session:100");
    score::test::CoreOnLoop fixture;
    io::IpResolverViaThread resolver;
    io::setThreadIpResolver(&resolver);
    // The product's security: the pre-shared-key cipher suites keyed by the cloud offer.
    new SFeatureSecurityNb(&fixture.manager);
    fixture.manager.startFeatures();
    fixture.attach();
    score::test::UiPeer ui(fixture.core);
    hosted::RfbOfferCallback offers;
    std::unique_ptr<hosted::test::SctpPeer> sctp;
    if (viewerMode != "relay") sctp = std::make_unique<hosted::test::SctpPeer>();
    hosted::test::StandinViewer viewer(standin, viewerMode, sctp ? sctp->port() : 0, dir.path());
    auto ready = viewer.waitFor(fixture.loop, "ready");
    ASSERT_TRUE(ready) << viewer.text();
    ASSERT_TRUE(viewer.waitFor(fixture.loop, "offered")) << viewer.text();
    // The SCTP peer can start only once "ready" has given the viewer's local UDP port.
    if (sctp) sctp->start(int(ready->get("local_udp_port")->asNumber()->value));
    {
      TestModule module(&fixture.core, standin.clientConfig(), &offers, nullptr, nullptr);
      fixture.core.addRemoveModule(&module, true);
      // Takes the module out of the core when this scope ends, including when an ASSERT returns
      // early. It is declared after the module, so it runs before the module is destroyed.
      struct Remove {
        score::SModuleMgr& core;
        score::SModule* module;
        ~Remove() { core.addRemoveModule(module, false); }
      } remove{fixture.core, &module};
      fixture.core.uiStarted(true);
      // Looks through everything the UI peer has received so far without consuming it, so a
      // message that came earlier also counts.
      auto uiSaw = [&](const char* name) {
        return io::test::runUntil(fixture.loop, [&] {
          for (auto& [n, body] : ui.got)
            if (n == name) return true;
          return false;
        });
      };
      ASSERT_TRUE(uiSaw(sessionmsg::kPromptCode));
      // The leading byte 1 marks an entered code; a leading 0 byte is a stop, as the module test
      // shows.
      ui.send(sessionmsg::kCodeEntered, std::string(1, '\1') + score::test::shortText("123456789"));
      auto psk = viewer.waitFor(fixture.loop, "psk");
      ASSERT_TRUE(psk) << viewer.text();
      const std::string keys = std::string(" --client-psk ") +
                               psk->getString("viewer_psk")->c_str() + " --server-psk " +
                               psk->getString("host_psk")->c_str() + " --sync";
      const std::string client =
          "/usr/bin/python3 " NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py";
      std::unique_ptr<io::testing::IoBridge> bridge;
      std::unique_ptr<plat::test::Child> rfbViewer;
      const std::string out = dir.path() + "/rfb.out";
      if (sctp) {
        ASSERT_TRUE(io::test::runUntil(fixture.loop, [&] { return sctp->up(); }));
        // sv[0] is bridged to the SCTP stream and sv[1] goes to the child by number. The parent
        // closes its copy, so the socket ends when the child exits.
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        bridge = std::make_unique<io::testing::IoBridge>(sctp->take(),
                                                         new io::TcpIo(sv[0], true, false));
        rfbViewer = std::make_unique<plat::test::Child>(
            plat::test::Child::shell(client + " --fd " + std::to_string(sv[1]) + keys),
            shellOptions(out, dir.path() + "/rfb.err", sv[1]));
        close(sv[1]);
      } else {
        // Only in relay mode: the relay's TCP port is known once the viewer has joined.
        auto joined = viewer.waitFor(fixture.loop, "relay-joined");
        ASSERT_TRUE(joined) << viewer.text();
        rfbViewer = std::make_unique<plat::test::Child>(
            plat::test::Child::shell(
                client + " --connect 127.0.0.1:" +
                std::to_string(int(joined->get("tcp_port")->asNumber()->value)) + keys),
            shellOptions(out, dir.path() + "/rfb.err"));
      }
      // The viewer waits for the person at this computer to say yes.
      o.confirmAsked = uiSaw(sessionmsg::kConfirmConnect);
      // While the question is open, the module stays Connected; it has not yet granted the viewer.
      EXPECT_EQ(module.state(), SModuleNbSvr::Connected);
      ui.send(sessionmsg::kAcceptConnect, "");
      int status = -1;
      // Waits for the python client to exit, which fills in its exit status.
      EXPECT_TRUE(io::test::runUntil(fixture.loop, [&] { return rfbViewer->ended(&status); }));
      o.viewerOut = readFile(out);
      EXPECT_EQ(status, 0) << o.viewerOut << readFile(dir.path() + "/rfb.err");
      // The viewer hung up without a word: the path may come back, so the session waits for it
      // (accepted once: no new question then).
      EXPECT_TRUE(io::test::runUntil(fixture.loop,
                                     [&] { return module.state() == SModuleNbSvr::RetryWait; }));
    }
    // The SCTP peer goes only after the module's scope has removed the module. The loop then gets
    // 50 ms before the log lines are taken.
    sctp.reset();
    io::test::runFor(fixture.loop, 50);
    for (const std::string& line : log.takeTexts())
      o.log += line + "\n";
    // The log parameter and the resolver are settings of the whole thread, and the resolver dies
    // with this lambda, so both are cleared.
    plat::applyLogParameter("");
    io::setThreadIpResolver(nullptr);
    o.requests = standin.logText();
    standin.requests(&o.violations);
  });
  return o;
}

// Without root no namespace can be made, so the test is skipped rather than failed.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("for a network namespace")

TEST(SessionCloud, PeerToPeerFromCodeToServerInit) {
  SKIP_UNLESS_ROOT();
  Outcome o = runSession("p2p");
  EXPECT_TRUE(o.confirmAsked);
  EXPECT_TRUE(has(o.viewerOut, "OK server-init")) << o.viewerOut << o.log;
  EXPECT_TRUE(has(o.log, "Connected peer to peer")) << o.log;
  // The technician's details in the log show the join's creator data reached the module.
  EXPECT_TRUE(has(o.log, "Technician details: Name(")) << o.log;
  EXPECT_EQ(o.violations, 0) << o.requests;
}

TEST(SessionCloud, RelayedFromCodeToServerInit) {
  SKIP_UNLESS_ROOT();
  Outcome o = runSession("relay");
  EXPECT_TRUE(o.confirmAsked);
  EXPECT_TRUE(has(o.viewerOut, "OK server-init")) << o.viewerOut << o.log;
  EXPECT_TRUE(has(o.log, "Connected through the data relay")) << o.log;
  EXPECT_EQ(o.violations, 0) << o.requests;
}

}  // namespace
}  // namespace nbSvr
