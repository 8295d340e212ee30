/*
 * Relays monitor choices between connections and the owner. `requested_` holds each active
 * connection's requested monitor, where null means all monitors, and `commonMonitor_` holds the
 * last id the owner reported. A choice from `processMsg` is recorded and forwarded through
 * `selectMonitor`; the owner answers through `monitorsUpdated` and `monitorSelected`, which write
 * extension messages to the viewer. `setActive(true)` must come before a connection's choice so
 * that it is counted; `setActive(false)` settles the others' agreed monitor before removing the
 * connection.
 */
#include <rfbext/SMonitorSelectExtension.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace rfbext {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("SMonitorSelectExtension");
  return log;
}

const char* text(const MonitorId& id) {
  return id.isNull() ? "<null>" : id.c_str();
}

bool multiSurface(rfb::Connection* conn) {
  return conn->hasExtension("MultiSurface");
}

}  // namespace

// Writes nothing when the connection has no extension writer; a write failure is logged and not
// rethrown, so the caller carries on.
template <typename F>
void SMonitorSelectExtension::send(rfb::Connection* conn, F&& write) {
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  try {
    write(writer->startExtensionMsg(name()));
    writer->endMsg(true);
  } catch (plat::Exception& e) {
    rfb::Connection::logWriteError(&vlog(), e);
  }
}

// With fewer than two registered connections nothing is shared. Example: plain b and MultiSurface
// a with except=a gives false; with no except it gives true.
bool SMonitorSelectExtension::sharing(rfb::Connection* except) const {
  if (requested_.size() < 2) return false;
  for (const auto& [c, id] : requested_)
    if (c != except && multiSurface(c)) return true;
  return false;
}

// Passing conn as except keeps conn's own MultiSurface out of the sharing test. Example: with
// MultiSurface a and plain b, `maySelect(b)` is false and `maySelect(a)` is true.
bool SMonitorSelectExtension::maySelect(rfb::Connection* conn) const {
  return !(sharing(conn) && !multiSurface(conn));
}

// The first counted request sets the choice and any differing one yields null, meaning all
// monitors. Example: a "DP-1" and b null gives null; with nobody counted the result is also null.
MonitorId SMonitorSelectExtension::commonChoice(rfb::Connection* except) const {
  bool first = true;
  MonitorId choice;
  for (const auto& [c, id] : requested_) {
    if (c == except) continue;
    if (first) {
      choice = id;
      first = false;
    } else if (!(choice == id)) {
      return MonitorId();
    }
  }
  return choice;
}

// A null connection tells the owner the extension settled this monitor, not a viewer.
void SMonitorSelectExtension::setCommon(const MonitorId& choice) {
  vlog().info("Set common monitor to '%s'", text(choice));
  owner_->selectMonitor(choice, nullptr);
}

// Type 0 is a choice and type 1 is a list request; any other type reads only its type byte. The
// message always counts as consumed.
bool SMonitorSelectExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  const int type = is.readU8();
  if (type == 0) {
    plat::String read = is.readShortString();
    // An empty string is stored as a null id, which means all monitors.
    MonitorId id = read.empty() ? MonitorId() : read;
    vlog().info("Connection %p requests monitor '%s'", static_cast<void*>(conn), text(id));
    // A refused choice is not recorded, so the connection's earlier request still counts toward
    // agreement.
    if (!maySelect(conn)) {
      // Not this connection's choice: it hears so, and what everybody sees stays.
      vlog().info("Connection %p does not support multi-surfaces. Selection not allowed",
                  static_cast<void*>(conn));
      sendSelected(conn, commonMonitor_);
      monitorSelectionAllowed(conn, false);
      return true;
    }
    // The request is recorded first so that `commonChoice` includes it. Example: a and b both
    // MultiSurface, a picks "DP-1" while b is still null, so the owner gets all monitors; once b
    // picks "DP-1", the owner gets "DP-1".
    requested_[conn] = id;
    owner_->selectMonitor(sharing() ? commonChoice() : id, conn);
  } else if (type == 1) {
    vlog().info("Connection %p requests monitor update", static_cast<void*>(conn));
    owner_->updateMonitors(conn);
  }
  return true;
}

void SMonitorSelectExtension::setActive(rfb::Connection* conn, bool active) {
  vlog().info("%s connection %p", active ? "ADD" : "DELETE", static_cast<void*>(conn));
  // A new connection counts as requesting all monitors until it chooses.
  if (active) {
    requested_[conn] = MonitorId();
    return;
  }
  // Connections that were never activated are ignored.
  if (!requested_.contains(conn)) return;
  // Agreement is computed without conn, before it is erased. Example: a and b on "DP-1" and c on
  // "HDMI-1"; removing c gives "DP-1", and when that differs from `commonMonitor_` it is selected
  // with a null connection.
  MonitorId choice = commonChoice(conn);
  if (!(choice == commonMonitor_)) setCommon(choice);
  requested_.erase(conn);
  // Each remaining connection gets a fresh list, because its allowed flag depends on who is still
  // connected.
  std::vector<rfb::Connection*> rest;
  for (const auto& [c, id] : requested_)
    rest.push_back(c);
  for (rfb::Connection* c : rest)
    owner_->updateMonitors(c);
}

void SMonitorSelectExtension::initComplete(rfb::Connection* conn) {
  MonitorId choice = commonChoice();
  // When connections share and agree on a monitor other than `commonMonitor_`, that monitor is
  // settled and no lists are refreshed.
  if (!(choice == commonMonitor_) && sharing()) {
    setCommon(choice);
    return;
  }
  std::vector<rfb::Connection*> others;
  for (const auto& [c, id] : requested_)
    if (c != conn) others.push_back(c);
  for (rfb::Connection* c : others)
    owner_->updateMonitors(c);
}

void SMonitorSelectExtension::monitorsUpdated(rfb::Connection* conn,
                                              const std::vector<MonitorRecord>& monitors,
                                              const MonitorId& id, bool allowed) {
  PLAT_ASSERT(conn);
  vlog().debug("monitorsUpdated(%p, %lu monitors, id='%s', allowed=%s)", static_cast<void*>(conn),
               static_cast<unsigned long>(monitors.size()), text(id), allowed ? "true" : "false");
  // This id becomes the one a refused viewer is told about.
  commonMonitor_ = id;
  bool may = maySelect(conn);
  if (allowed && !may)
    vlog().info("Connection %p does not support multi-surfaces. Selection not allowed",
                static_cast<void*>(conn));
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(0);
    // The count is a single byte, so records beyond 255 are not sent.
    size_t n = std::min<size_t>(monitors.size(), 255);
    os.writeU8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i)
      monitors[i].write(os);
    os.writeShortString(id.c_str());
    // The owner's permission is sent only when the sharing rule also allows it: a plain connection
    // beside a MultiSurface one gets 0.
    os.writeU8(allowed && may);
  });
}

void SMonitorSelectExtension::monitorSelected(rfb::Connection* conn, const MonitorId& id) {
  PLAT_ASSERT(conn);
  vlog().debug("monitorSelected(%p, '%s')", static_cast<void*>(conn), text(id));
  commonMonitor_ = id;
  // The id goes out first; a connection that may not choose is then also told that selection is
  // off.
  sendSelected(conn, id);
  if (!maySelect(conn)) {
    vlog().info("Connection %p does not support multi-surfaces. Selection not allowed",
                static_cast<void*>(conn));
    monitorSelectionAllowed(conn, false);
  }
}

void SMonitorSelectExtension::sendSelected(rfb::Connection* conn, const MonitorId& id) {
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(3);
    os.writeShortString(id.c_str());
  });
}

void SMonitorSelectExtension::monitorSelectionAllowed(rfb::Connection* conn, bool allowed) {
  PLAT_ASSERT(conn);
  vlog().debug("monitorSelectionAllowed(%p, %s)", static_cast<void*>(conn),
               allowed ? "true" : "false");
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(1);
    os.writeU8(allowed);
  });
}

void SMonitorSelectExtension::monitorNotice(rfb::Connection* conn, int value) {
  PLAT_ASSERT(conn);
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(2);
    // Only the low 8 bits of value are sent.
    os.writeU8(static_cast<uint8_t>(value));
  });
}

}  // namespace rfbext
