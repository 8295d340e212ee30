// An HTTP CONNECT tunnel with Basic proxy authentication.
//
// A 2xx answer opens the tunnel: it has no body, so every byte after its head is the
// destination's. A 407 is answered once with the credentials, on the same connection unless the
// proxy closes it.

#pragma once

#include <http/HttpHeaderParser.h>
#include <io/ProxyTcpConnector.h>

#include <memory>

namespace http {

class HttpConnectConnector : public io::ProxyTcpConnector {
 public:
  static constexpr unsigned kMaxBody = 1000000;

  HttpConnectConnector(const char* host, int port, const char* proxyEndpoint,
                       io::Io* existing = nullptr);

 protected:
  void sendRequest() override;
  bool processInput() override;

 private:
  enum class State { None, NewResponse, Headers, Finish, Done };

  // Sets the authorization line and sends the request again on this connection.
  void credentialsEntered();
  void setAuthorization();
  void proxyAuthentication();
  void startBody();

  State state = State::None;
  std::unique_ptr<HttpResponseHeaderParser> parser;
  plat::SecureString authorization;
  bool authSent = false;
  int bodyLeft = -1;  // -1: no body being skipped
};

}  // namespace http
