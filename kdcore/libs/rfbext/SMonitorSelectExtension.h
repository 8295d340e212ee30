// "MonitorSelect": a viewer sees the desktop's monitors and chooses which one is remoted. The
// extension relays between the connections and its owner (the server's monitor selection),
// which switches the captured monitor. When several connections share one desktop, one monitor
// (the common one) serves them all: a connection that has not announced "MultiSurface" may not
// choose then, and its choice is refused without touching what everybody sees.
//
// Messages (after the type byte): client 0 short string id (empty: all monitors), 1 monitor
// list request; server 0 count, records, id, allowed; 1 allowed; 2 notice; 3 id.

#pragma once

#include <rfb/Extension.h>
#include <rfb/MonitorRecord.h>

#include <plat/String.h>

#include <map>
#include <vector>

namespace rfbext {

// An identifier that may be absent (null string): absent means all monitors.
using MonitorId = plat::String;

class SMonitorSelectRequest {
 public:
  // Switch the remoted monitor to id; conn is the asking connection, or null when the
  // extension settles the common monitor.
  virtual void selectMonitor(const MonitorId& id, rfb::Connection* conn) = 0;
  // Send conn the current list (the owner answers through monitorsUpdated).
  virtual void updateMonitors(rfb::Connection* conn) = 0;
  virtual ~SMonitorSelectRequest() = default;
};

class SMonitorSelectResponse {
 public:
  virtual void monitorNotice(rfb::Connection* conn, int value) {}
  virtual void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) = 0;
  virtual void monitorsUpdated(rfb::Connection* conn, const std::vector<MonitorRecord>& monitors,
                               const MonitorId& id, bool allowed) = 0;
  virtual void monitorSelected(rfb::Connection* conn, const MonitorId& id) = 0;
  virtual ~SMonitorSelectResponse() = default;
};

class SMonitorSelectExtension : public rfb::SExtension, public SMonitorSelectResponse {
 public:
  explicit SMonitorSelectExtension(SMonitorSelectRequest* owner) : owner_(owner) {}

  const char* name() override { return "MonitorSelect"; }
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;
  void initComplete(rfb::Connection* conn) override;

  void monitorNotice(rfb::Connection* conn, int value) override;
  void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) override;
  void monitorsUpdated(rfb::Connection* conn, const std::vector<MonitorRecord>& monitors,
                       const MonitorId& id, bool allowed) override;
  void monitorSelected(rfb::Connection* conn, const MonitorId& id) override;

  const MonitorId& commonMonitor() const { return commonMonitor_; }
  // Whether conn may choose under the sharing rule.
  bool maySelect(rfb::Connection* conn) const;

 private:
  // At least two connections, one of them (other than except) with "MultiSurface".
  bool sharing(rfb::Connection* except = nullptr) const;
  // The identifier all connections but except asked for, if they agree; else none.
  MonitorId commonChoice(rfb::Connection* except = nullptr) const;
  void setCommon(const MonitorId& choice);
  void sendSelected(rfb::Connection* conn, const MonitorId& id);
  template <typename F>
  void send(rfb::Connection* conn, F&& write);

  SMonitorSelectRequest* owner_;
  std::map<rfb::Connection*, MonitorId> requested_;
  MonitorId commonMonitor_;
};

}  // namespace rfbext
