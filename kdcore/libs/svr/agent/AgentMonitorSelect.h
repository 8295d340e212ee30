// The agent's side of monitor selection: the display's monitor list goes to the server process
// as "monitorsUpdated", and the server's "setMonitor" becomes the display's choice of monitor.
// Main thread of the agent only.
#pragma once

#include <svr/AgentMsgReader.h>
#include <svr/agent/SDisplayCallback.h>

#include <io/MsgIpc.h>

namespace svr {

class AgentMonitorSelect : public AgentMsgReader, public MonitorSelectResponse {
 public:
  AgentMonitorSelect(io::MsgIpc& channel, MonitorSelectCallback* display);
  ~AgentMonitorSelect() override;

  void monitorsUpdated(const os::MonitorDescList& monitors, const char* fixed,
                       const char* current) override;
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  io::MsgIpc& channel_;
  MonitorSelectCallback* display_;
};

}  // namespace svr
