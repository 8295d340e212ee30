// The RFB extension "Chat2": the technician's messages, typing notices and audit notices come
// in; the desktop side's messages and typing notices go out to every connection on which the
// extension is active. Messages of a connection whose session carries no permissions are not
// read. Main thread only.
#pragma once

#include <rfb/Extension.h>

#include <set>

namespace rfb {
class MsgWriter;
}

namespace chat2 {

class SChat2Extension : public rfb::SExtension {
 public:
  static constexpr const char* kName = "Chat2";

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void viewerMsg(const char* text) = 0;
    virtual void auditMsg(const char* text) = 0;
    virtual void viewerPending(bool typing) = 0;
  };

  explicit SChat2Extension(Callback* owner) : owner_(owner) {}

  const char* name() override { return kName; }
  // Consumes every message; a text over the limit throws (the connection closes).
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;

  // To every active connection with an extension writer, in set order. A connection that fails
  // is closed and the others still hear it; while that connection is processing its own
  // message, the failure goes on to that processing instead.
  void sendServerMsg(const char* text);
  void sendPending(bool typing);

  const std::set<rfb::Connection*>& active() const { return active_; }

 private:
  template <typename Write>
  void sendToAll(const char* msgName, Write&& write);

  Callback* owner_;
  std::set<rfb::Connection*> active_;
};

}  // namespace chat2
