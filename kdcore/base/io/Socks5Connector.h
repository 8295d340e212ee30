// A SOCKS 5 tunnel (RFC 1928) with user name and password authentication (RFC 1929).
//
// A proxy that refuses the greeting without user name and password (05 FF), or refuses the
// connection by its rules (reply 02), is asked once more on a new connection, offering user
// name and password authentication.

#pragma once

#include <io/ProxyTcpConnector.h>

namespace io {

class Socks5Connector : public ProxyTcpConnector {
 public:
  Socks5Connector(const char* host, int port, const char* proxyEndpoint, Io* existing = nullptr);

 protected:
  void sendRequest() override;
  bool processInput() override;

 private:
  enum class State { MethodReply, UserPassReply, ConnectReply, Done };

  // The one new attempt of the retry rule; false when it does not apply.
  bool retry();
  void sendUserPass();
  void sendConnect();

  State state = State::MethodReply;
  bool offeredUserPass = false;
  bool retried = false;
};

}  // namespace io
