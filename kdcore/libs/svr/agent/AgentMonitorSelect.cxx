/*
 * Relays monitor selection between an agent message channel and a display callback. The
 * constructor registers this object as the channel's reader for kSetMonitor, and the destructor
 * unregisters it, so the channel must outlive it. monitorsUpdated copies each monitor description
 * into a MonitorsUpdated message and sends it; readMsg passes a received monitor id to the
 * display.
 */
#include <svr/agent/AgentMonitorSelect.h>

#include <svr/AgentMsgs.h>

#include <plat/LogSrc.h>

namespace svr {

namespace {

plat::LogSrc vlog("AgentMonitorSelect");

}  // namespace

AgentMonitorSelect::AgentMonitorSelect(io::MsgIpc& channel, MonitorSelectCallback* display)
    : channel_(channel), display_(display) {
  channel_.addReader(agentmsg::kSetMonitor, this);
}

AgentMonitorSelect::~AgentMonitorSelect() {
  channel_.removeReader(this);
}

void AgentMonitorSelect::monitorsUpdated(const os::MonitorDescList& monitors, const char* fixed,
                                         const char* current) {
  agentmsg::MonitorsUpdated msg;
  for (const os::MonitorDesc& m : monitors) {
    rfbext::MonitorRecord r;
    r.primary = m.primary;
    r.secondFlag = m.second;
    r.attached = m.attached;
    r.bitsPerPixel = m.bitsPerPixel;
    r.rect = m.rect;
    r.deviceName = m.deviceName;
    r.description = m.description;
    msg.monitors.push_back(std::move(r));
  }
  // Null names are sent as empty strings, because a plat::String is built from each pointer.
  msg.fixedMonitor = plat::String(fixed ? fixed : "");
  msg.currentMonitor = plat::String(current ? current : "");
  agentmsg::sendLogged(vlog, [&] { agentmsg::writeMonitorsUpdated(channel_, msg); });
}

bool AgentMonitorSelect::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  plat::String id = agentmsg::readShortStringMsg(body);
  const char* name = id.c_str();
  // An empty or null id reaches the display as nullptr, reversing the mapping used in
  // monitorsUpdated.
  display_->monitorSelected(name && *name ? name : nullptr);
  return true;
}

}  // namespace svr
