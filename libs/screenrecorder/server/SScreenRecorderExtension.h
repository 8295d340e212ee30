// The RFB extension "ScreenRecord": reads what a viewer reports (that it records or stopped, that
// it asks the person at the desktop for consent, that it withdraws the question) and writes what
// the viewer is told (whether it may record, the answer, a request to stop). It only translates
// between the wire and its callback; every decision is the callback's. Main thread only.
#pragma once

#include <rfb/Extension.h>

namespace screenrecorder {

class SScreenRecorderExtension : public rfb::SExtension {
 public:
  class Callback {
   public:
    // The viewer announced the extension on conn (true), withdrew it or went (false).
    virtual void connectionActive(rfb::Connection* conn, bool active) = 0;
    virtual void startQuery(rfb::Connection* conn, unsigned seconds) = 0;
    virtual void cancelQuery(rfb::Connection* conn) = 0;
    virtual void recordingState(rfb::Connection* conn, bool recording) = 0;
    virtual ~Callback() = default;
  };

  explicit SScreenRecorderExtension(Callback* callback) : callback_(callback) {}

  const char* name() override;
  // An unknown message type is skipped.
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;
  void peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) override;

  // Each sends only to a viewer that announced "ScreenRecord" and while conn can take extension
  // messages; otherwise it does nothing.
  void sendPermChange(rfb::Connection* conn, bool mayRecord, bool mayAsk);
  void sendQueryResult(rfb::Connection* conn, bool allowed, bool askAgain, bool answered);
  void sendStop(rfb::Connection* conn);

 private:
  template <typename F>
  void send(rfb::Connection* conn, uint8_t type, F&& write);

  Callback* callback_;
};

}  // namespace screenrecorder
