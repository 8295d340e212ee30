// "UserAgent": both sides tell each other the program and version they run. The peer's text is
// kept on the connection (peerUserAgent); this side's goes out as soon as the extension starts.

#pragma once

#include <rfb/Extension.h>

namespace plat {
class LogSrc;
}

namespace rfb {

class UserAgentExt : public Extension {
 public:
  // log (may be null) receives the peer's text.
  explicit UserAgentExt(plat::LogSrc* log = nullptr) : log(log) {}

  const char* name() override { return "UserAgent"; }
  // U8 length, then UTF-8 text.
  bool processMsg(rdr::InStream& is, Connection* conn) override;
  void init(Connection* conn, bool enabled) override;

 private:
  plat::LogSrc* log;
};

}  // namespace rfb
