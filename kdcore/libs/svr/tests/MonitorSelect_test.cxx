// Monitor selection in the server: the agent's monitor lists reach the active connections with
// whether each may choose, a permitted choice goes to the agent as "setMonitor", and a choice
// from a connection that may not choose (one monitor, a fixed monitor, no input rights) is
// refused and never switches the monitor everybody sees.

#include <svr/SMonitorSelect.h>
#include <svr/tests/AgentPipe.h>
#include <svr/tests/ServerFixture.h>

#include <kdauth/Permissions.h>

namespace svr::testing {
namespace {

namespace am = agentmsg;

struct Response : rfbext::SMonitorSelectResponse {
  void monitorSelectionAllowed(rfb::Connection* c, bool allowed) override {
    log.push_back("allowed " + std::to_string(allowed));
    conns.push_back(c);
  }
  void monitorsUpdated(rfb::Connection* c, const std::vector<rfbext::MonitorRecord>& m,
                       const rfbext::MonitorId& id, bool allowed) override {
    log.push_back("list " + std::to_string(m.size()) + " " + (id.isNull() ? "-" : id.c_str()) +
                  " " + std::to_string(allowed));
    conns.push_back(c);
  }
  void monitorSelected(rfb::Connection* c, const rfbext::MonitorId& id) override {
    log.push_back(std::string("selected ") + (id.isNull() ? "-" : id.c_str()));
    conns.push_back(c);
  }
  std::vector<std::string> take() {
    conns.clear();
    return std::exchange(log, {});
  }
  std::vector<std::string> log;
  std::vector<rfb::Connection*> conns;
};

// Reads "setMonitor" on the agent's side.
struct AgentSide : io::MsgIpc::Reader {
  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    plat::String id = am::readShortStringMsg(body);
    got.push_back(id.c_str() ? id.c_str() : "");
    return true;
  }
  std::vector<std::string> got;
};

struct InputOnly : SMonitorSelectMgr::PermsChecker {
  bool isAllowed(const kdauth::Permissions& p) override { return p.allowsInput(); }
};

// What the module answers for a view-only connection.
struct Nobody : SMonitorSelectMgr::PermsChecker {
  bool isAllowed(const kdauth::Permissions&) override { return false; }
};

rfbext::MonitorRecord monitor(const char* name, int x) {
  rfbext::MonitorRecord m;
  m.deviceName = plat::String(name);
  m.rect = rfb::Rect(x, 0, x + 100, 100);
  m.bitsPerPixel = 32;
  return m;
}

class MonitorSelectTest : public ::testing::Test {
 protected:
  MonitorSelectTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    pipe.agent.addReader(am::kSetMonitor, &agentSide);
    for (auto& v : viewers) {
      v->handshake();
      Viewer::pump();
    }
    EXPECT_EQ(server->getActiveConns().size(), 2u);
  }
  ~MonitorSelectTest() override {
    viewers[0].reset();
    viewers[1].reset();
    server.reset();
    Viewer::pump();
  }
  void report(std::vector<rfbext::MonitorRecord> monitors, const char* fixed, const char* current) {
    am::MonitorsUpdated m;
    m.monitors = std::move(monitors);
    m.fixedMonitor = plat::String(fixed);
    m.currentMonitor = plat::String(current);
    am::writeMonitorsUpdated(pipe.agent, m);
    pipe.run([&] { return false; }, 100);
  }
  std::vector<std::string> agentGot() {
    pipe.run([&] { return false; }, 100);
    return std::exchange(agentSide.got, {});
  }
  SConn* conn(int i) { return server->getActiveConns()[i]; }

  test::AgentPipe pipe;
  AgentSide agentSide;
  FakeDesktop desktop;
  std::unique_ptr<SServerRfb> server = std::make_unique<SServerRfb>("desktop", &desktop);
  NoneProtoFactory protocol{"d"};
  std::unique_ptr<Viewer> viewers[2] = {std::make_unique<Viewer>(*server, "a"),
                                        std::make_unique<Viewer>(*server, "b")};
  Response response;
  SMonitorSelectMgr mgr{pipe.server, response, *server};
};

TEST_F(MonitorSelectTest, ListsReachEveryActiveConnection) {
  report({monitor("DP-1", 0)}, "", "");
  EXPECT_EQ(response.take(), (std::vector<std::string>{"list 1 - 0", "list 1 - 0"}));
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-1");
  EXPECT_EQ(response.take(), (std::vector<std::string>{"list 2 DP-1 1", "list 2 DP-1 1"}));
  // Nothing new: nothing; a new current monitor alone: "selected" for everybody.
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-1");
  EXPECT_TRUE(response.take().empty());
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-2");
  EXPECT_EQ(response.take(), (std::vector<std::string>{"selected DP-2", "selected DP-2"}));
  // A monitor fixed by configuration stops everybody; clearing it is a change.
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "DP-1", "DP-1");
  EXPECT_EQ(response.take(), (std::vector<std::string>{"list 2 DP-1 0", "list 2 DP-1 0"}));
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-1");
  EXPECT_EQ(response.take(), (std::vector<std::string>{"list 2 DP-1 1", "list 2 DP-1 1"}));
}

TEST_F(MonitorSelectTest, PermittedChoiceGoesToTheAgent) {
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-1");
  response.take();
  mgr.selectMonitor(plat::String("DP-2"), conn(0));
  EXPECT_EQ(agentGot(), std::vector<std::string>{"DP-2"});
  EXPECT_TRUE(response.take().empty());  // until the agent reports the switch
  // The monitor already shown: answered at once, nothing to the agent.
  mgr.selectMonitor(plat::String("DP-1"), conn(0));
  EXPECT_TRUE(agentGot().empty());
  EXPECT_EQ(response.take(), std::vector<std::string>{"selected DP-1"});
  // All monitors.
  mgr.selectMonitor(plat::String(), nullptr);
  EXPECT_EQ(agentGot(), std::vector<std::string>{""});
}

TEST_F(MonitorSelectTest, ChoiceOfAConnectionThatMayNotChooseIsRefused) {
  Nobody checker;
  struct Case {
    const char* what;
    std::vector<rfbext::MonitorRecord> monitors;
    const char* fixed;
    bool viewOnly;
  } cases[] = {
      {"one monitor", {monitor("DP-1", 0)}, "", false},
      {"fixed monitor", {monitor("DP-1", 0), monitor("DP-2", 100)}, "DP-1", false},
      {"view only", {monitor("DP-1", 0), monitor("DP-2", 100)}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report({}, "", "");
    report(c.monitors, c.fixed, "DP-1");
    mgr.setPermsChecker(c.viewOnly ? static_cast<SMonitorSelectMgr::PermsChecker*>(&checker)
                                   : nullptr);
    response.take();
    mgr.selectMonitor(plat::String("DP-2"), conn(1));
    EXPECT_TRUE(agentGot().empty());
    EXPECT_EQ(response.take(), (std::vector<std::string>{"allowed 0", "selected DP-1"}));
  }
  mgr.setPermsChecker(nullptr);
}

TEST_F(MonitorSelectTest, ChangedInputRightsAreReported) {
  InputOnly checker;
  mgr.setPermsChecker(&checker);
  report({monitor("DP-1", 0), monitor("DP-2", 100)}, "", "DP-1");
  response.take();
  // NoneProto grants "d", which has keyboard and pointer: coming from view only ("v") the
  // connection may now choose.
  mgr.permissionsChanged(conn(0), kdauth::Permissions("v"));
  EXPECT_EQ(response.take(), std::vector<std::string>{"allowed 1"});
  mgr.permissionsChanged(conn(0), kdauth::Permissions("d"));
  EXPECT_TRUE(response.take().empty());
  mgr.setPermsChecker(nullptr);
}

}  // namespace
}  // namespace svr::testing
