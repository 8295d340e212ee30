// A named addition to the RFB protocol that a connection carries: the peer learns of it through
// announcements and it exchanges its own messages inside the framed protocol. Extensions belong
// to their features; a connection only points at them.

#pragma once

#include <cstdint>

namespace rdr {
class InStream;
}

namespace rfb {

class Connection;

class Extension {
 public:
  virtual ~Extension() = default;

  // Null: never announced, gets no messages.
  virtual const char* name() = 0;
  // The payload of one message for this name: true when complete (the rest is skipped), false
  // to be called again with the same message when more data has arrived.
  virtual bool processMsg(rdr::InStream& is, Connection* conn) { return true; }
  virtual void connWritable(Connection* conn) {}
  virtual void syncResponse(Connection* conn, uint32_t id) {}
  virtual void setActive(Connection* conn, bool active) {}
  virtual void peerExtensionEnabled(Connection* conn, const char* name, bool enabled) {}
  // The connection starts (or drops) the extension while initialising its extensions; one that
  // has work to do first calls conn->extensionReady(this) when done.
  virtual void init(Connection* conn, bool enabled);
  // The client's initialisation has arrived.
  virtual void initComplete(Connection* conn) {}
  // A security type this extension adds to the 3.x and 4.x offer; 0 for none.
  virtual int secType() { return 0; }
};

class SExtension : public Extension {};

}  // namespace rfb
