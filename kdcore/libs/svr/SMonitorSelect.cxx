/*
 * Routes monitor selection between viewers and the agent. SMonitorSelect enables its extension on
 * the server for its lifetime, passes each request to SMonitorSelectMgr and passes each response
 * back to the extension. The manager caches the monitor list, the fixed monitor and the current
 * monitor from the agent's MonitorsUpdated messages. Its readMsg sends either the full list or
 * only the new current monitor to each active connection. A permitted choice is only sent to the
 * agent; current_ changes when the agent reports back.
 */
#include <svr/SMonitorSelect.h>

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <plat/LogSrc.h>

namespace svr {

namespace {

plat::LogSrc vlog("SMonitorSelect");

// Gives log lines readable text for a null id instead of using its c_str().
const char* text(const rfbext::MonitorId& id) {
  return id.isNull() ? "<null>" : id.c_str();
}

// Needs two steps to succeed: the connection must be an SConn, and its session must carry
// permissions. If either step fails the result is null, which allowed() treats as a refusal.
const kdauth::Permissions* permissionsOf(rfb::Connection* conn) {
  auto* sconn = dynamic_cast<SConn*>(conn);
  auto* session =
      sconn ? dynamic_cast<const kdauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  return session ? &session->permissions() : nullptr;
}

}  // namespace

// --- SMonitorSelectMgr -----------------------------------------------------------------------

SMonitorSelectMgr::SMonitorSelectMgr(io::MsgIpc& agent, rfbext::SMonitorSelectResponse& response,
                                     SServerRfb& server)
    : agent_(agent), response_(response), server_(server) {
  agent_.addReader(agentmsg::kMonitorsUpdated, this);
}

SMonitorSelectMgr::~SMonitorSelectMgr() = default;

bool SMonitorSelectMgr::selectable() const {
  // For example, one reported monitor or a configured fixed monitor makes selection unavailable to
  // every connection.
  return monitors_.size() >= 2 && fixed_.empty();
}

bool SMonitorSelectMgr::allowed(rfb::Connection* conn) const {
  if (!selectable()) return false;
  // With a checker, a connection whose session carries no permissions is refused.
  if (!checker_) return true;
  const kdauth::Permissions* perms = permissionsOf(conn);
  return perms && checker_->isAllowed(*perms);
}

void SMonitorSelectMgr::selectMonitor(const rfbext::MonitorId& id, rfb::Connection* conn) {
  // A null conn skips the permission check. A refused connection is told it may not choose and
  // which monitor is current, and nothing is sent to the agent.
  if (conn && !allowed(conn)) {
    // Only a connection that may choose switches what everybody sees.
    vlog.info("Selection by connection %p refused", static_cast<void*>(conn));
    response_.monitorSelectionAllowed(conn, false);
    response_.monitorSelected(conn, current_);
    return;
  }
  // A different id only goes to the agent. current_ and the viewers are updated later, when
  // readMsg receives the agent's report.
  if (!(id == current_)) {
    agentmsg::sendLogged(vlog, "setMonitor", [&] {
      agentmsg::writeShortStringMsg(agent_, agentmsg::kSetMonitor, id.c_str());
    });
    return;
  }
  // Choosing the current monitor again needs no round trip to the agent; the asking connection is
  // simply confirmed.
  if (!conn) return;
  vlog.debug("Already streaming monitor '%s'", text(current_));
  response_.monitorSelected(conn, current_);
}

void SMonitorSelectMgr::updateMonitors(rfb::Connection* conn) {
  response_.monitorsUpdated(conn, monitors_, current_, allowed(conn));
}

void SMonitorSelectMgr::permissionsChanged(rfb::Connection* conn,
                                           const kdauth::Permissions& previous) {
  if (!checker_) return;
  const kdauth::Permissions* now = permissionsOf(conn);
  bool before = checker_->isAllowed(previous);
  bool after = now && checker_->isAllowed(*now);
  // Only a change in the checker's verdict is announced, and only while selection is possible at
  // all.
  if (before != after && selectable()) response_.monitorSelectionAllowed(conn, after);
}

bool SMonitorSelectMgr::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  if (!reader_.read(body)) return false;
  agentmsg::MonitorsUpdated& msg = reader_.msg;
  // A changed list or fixed monitor resends the whole list, with each active connection's own
  // allowed flag. A change of the current monitor alone sends only the selection. For example,
  // with the list unchanged and current moving from A to B, each active connection gets
  // monitorSelected(B).
  bool listChanged = !(msg.monitors == monitors_);
  bool fixedChanged = !(msg.fixedMonitor == fixed_);
  if (listChanged || fixedChanged) {
    // msg.monitors is moved only after both comparisons have used it.
    monitors_ = std::move(msg.monitors);
    fixed_ = msg.fixedMonitor;
    current_ = msg.currentMonitor;
    for (SConn* c : server_.getActiveConns())
      response_.monitorsUpdated(c, monitors_, current_, allowed(c));
  } else if (!(msg.currentMonitor == current_)) {
    current_ = msg.currentMonitor;
    for (SConn* c : server_.getActiveConns())
      response_.monitorSelected(c, current_);
  }
  return true;
}

// --- SMonitorSelect --------------------------------------------------------------------------

SMonitorSelect::SMonitorSelect(io::MsgIpc& agent, SServerRfb& server)
    : extension_(this), mgr_(agent, *this, server), server_(server) {
  // The destructor removes the extension again, so it is enabled exactly while this object lives.
  server_.addRemoveExtension(&extension_, true);
}

SMonitorSelect::~SMonitorSelect() {
  server_.addRemoveExtension(&extension_, false);
}

void SMonitorSelect::selectMonitor(const rfbext::MonitorId& id, rfb::Connection* conn) {
  vlog.debug("setMonitor('%s')", text(id));
  mgr_.selectMonitor(id, conn);
}

void SMonitorSelect::updateMonitors(rfb::Connection* conn) {
  mgr_.updateMonitors(conn);
}

void SMonitorSelect::monitorSelectionAllowed(rfb::Connection* conn, bool allowed) {
  extension_.monitorSelectionAllowed(conn, allowed);
}

void SMonitorSelect::monitorsUpdated(rfb::Connection* conn,
                                     const std::vector<rfbext::MonitorRecord>& monitors,
                                     const rfbext::MonitorId& id, bool allowed) {
  extension_.monitorsUpdated(conn, monitors, id, allowed);
}

void SMonitorSelect::monitorSelected(rfb::Connection* conn, const rfbext::MonitorId& id) {
  extension_.monitorSelected(conn, id);
}

}  // namespace svr
