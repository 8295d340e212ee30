// Monitor selection in the server process: SMonitorSelect owns the "MonitorSelect" extension
// and adds it to every connection of the RFB server; SMonitorSelectMgr talks to the agent over
// the "Agent" channel, keeps the monitor list the agent last reported, decides per connection
// whether it may choose, tells the active connections about changes and forwards a permitted
// choice to the agent. A choice from a connection that may not choose is refused: it hears
// "not allowed" and the monitor now shown, and nothing is switched. Main thread only.

#pragma once

#include <svr/AgentMsgReader.h>
#include <svr/AgentMsgs.h>

#include <io/MsgIpc.h>
#include <rfbext/SMonitorSelectExtension.h>

#include <vector>

namespace kdauth {
class Permissions;
}  // namespace kdauth

namespace svr {

class SServerRfb;

class SMonitorSelectMgr : public rfbext::SMonitorSelectRequest, public AgentMsgReader {
 public:
  class PermsChecker {
   public:
    virtual bool isAllowed(const kdauth::Permissions& permissions) = 0;
    virtual ~PermsChecker() = default;
  };

  SMonitorSelectMgr(io::MsgIpc& agent, rfbext::SMonitorSelectResponse& response,
                    SServerRfb& server);
  ~SMonitorSelectMgr() override;

  void selectMonitor(const rfbext::MonitorId& id, rfb::Connection* conn) override;
  void updateMonitors(rfb::Connection* conn) override;
  // The connection's permissions changed from previous.
  void permissionsChanged(rfb::Connection* conn, const kdauth::Permissions& previous);

  void setPermsChecker(PermsChecker* checker) { checker_ = checker; }
  // At least two monitors, none fixed by configuration, and the checker (if any) agrees.
  bool allowed(rfb::Connection* conn) const;

  const std::vector<rfbext::MonitorRecord>& monitors() const { return monitors_; }

  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  bool selectable() const;

  io::MsgIpc& agent_;
  rfbext::SMonitorSelectResponse& response_;
  SServerRfb& server_;
  std::vector<rfbext::MonitorRecord> monitors_;
  rfbext::MonitorId fixed_;
  rfbext::MonitorId current_;
  PermsChecker* checker_ = nullptr;
  agentmsg::MonitorsUpdatedReader reader_;
};

class SMonitorSelect : public rfbext::SMonitorSelectRequest, public rfbext::SMonitorSelectResponse {
 public:
  SMonitorSelect(io::MsgIpc& agent, SServerRfb& server);
  ~SMonitorSelect() override;

  void selectMonitor(const rfbext::MonitorId& id, rfb::Connection* conn) override;
  void updateMonitors(rfb::Connection* conn) override;
  void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) override;
  void monitorsUpdated(rfb::Connection* conn, const std::vector<rfbext::MonitorRecord>& monitors,
                       const rfbext::MonitorId& id, bool allowed) override;
  void monitorSelected(rfb::Connection* conn, const rfbext::MonitorId& id) override;

  void setPermsChecker(SMonitorSelectMgr::PermsChecker* checker) { mgr_.setPermsChecker(checker); }
  rfbext::SMonitorSelectExtension& extension() { return extension_; }

 private:
  rfbext::SMonitorSelectExtension extension_;
  SMonitorSelectMgr mgr_;
  SServerRfb& server_;
};

}  // namespace svr
