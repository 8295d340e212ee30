// The RFB extension "Annotation": it reads a viewer's requests (shapes to place, its shapes to
// clear) and writes what the viewer is told (its colour and width, whether it may and can draw).
// Shapes leave it in desktop coordinates. Main thread only.
#pragma once

#include <rfb/Extension.h>

#include <cstdint>
#include <set>

namespace annotation {

class SAnnotationInterface;

class SAnnotationExtension : public rfb::SExtension {
 public:
  explicit SAnnotationExtension(SAnnotationInterface* annotations);
  ~SAnnotationExtension() override;

  const char* name() override;
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;

  // Each does nothing without a connection or without its extension writer.
  void sendInit(rfb::Connection* conn);
  void sendAvailability(rfb::Connection* conn, bool available);
  void sendPermission(rfb::Connection* conn, bool permitted);
  void sendColour(rfb::Connection* conn, uint32_t colour);
  void sendWidth(rfb::Connection* conn, uint32_t width);
  // To every active connection; one that fails does not keep the others from hearing it.
  void broadcastAvailability(bool available);

  const std::set<rfb::Connection*>& active() const { return active_; }

 private:
  template <typename F>
  void send(rfb::Connection* conn, uint8_t subtype, F&& write);

  SAnnotationInterface* annotations_;
  std::set<rfb::Connection*> active_;
};

}  // namespace annotation
