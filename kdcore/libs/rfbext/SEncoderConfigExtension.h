// "EncoderConfig": a viewer's settings for one of the server's encoders (such as the JPEG
// quality), applied to that connection's encoder instance whether or not it is in use yet.
// The encoding list extension answers a viewer that announces "EncodingList" with the encodings
// the server can produce.

#pragma once

#include <rfb/Extension.h>

#include <map>

namespace rfb {
class Encoder;
}

namespace rfbext {

class SEncoderConfigExtension : public rfb::SExtension {
 public:
  const char* name() override { return "EncoderConfig"; }
  // 16-bit encoding number, then the body that encoding's configure reads; false while the
  // body has not fully arrived (the number is not read again).
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;

 private:
  // Connections whose message is under way, with the encoder it configures.
  std::map<rfb::Connection*, rfb::Encoder*> pending;
};

class SEncodingListExt : public rfb::SExtension {
 public:
  // Not announced: it only answers the viewer's announcement.
  const char* name() override { return nullptr; }
  void peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) override;
};

}  // namespace rfbext
