// The "FileTransfer" extension of the server's viewer connections: a connection may transfer
// files once its session grants the permission letter t, and every message from the viewer
// counts as activity.

#pragma once

#include <ft/Extension.h>

namespace ft {

class SExtension : public Extension {
 public:
  static constexpr char kPermission = 't';

  bool isPermitted(rfb::Connection* conn) override;
  bool isServer(rfb::Connection*) override { return true; }
  bool readMsg(rdr::InStream& is, rfb::Connection* conn) override;
};

}  // namespace ft
