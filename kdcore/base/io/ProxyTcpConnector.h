// The base of the proxy tunnels: connects to the proxy, runs the subclass's handshake over that
// connection within 10 s, and hands the finished tunnel over as a connection named after the
// destination. Every failure is reported as an io::ProxyError naming the proxy.
// Owner thread only.

#pragma once

#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/ProxyError.h>

#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class ProxyTcpConnector : public IoConnectorBase, private IoConnected, private IoHandler {
 public:
  static constexpr int kHandshakeMs = 10000;

  // proxyEndpoint is "host:port"; existing, when given, is an open connection to the proxy.
  ProxyTcpConnector(const char* host, int port, const char* proxyEndpoint, Io* existing,
                    const char* methodFormat, const char* methodKey);
  ~ProxyTcpConnector() override;

  // Before start. Both are wiped once they have been sent (or the connector goes).
  void setCredentials(const char* user, const char* password);

  void start(IoConnected* callback) override;
  plat::String getMethodName(bool localised) override;

 protected:
  void startAttempt() override;
  void cancel() override;
  // Writes the first message of the handshake.
  virtual void sendRequest() = 0;
  // One step of the handshake; false when nothing more can be done now (also after handing over
  // or failing, when the connector may already be gone).
  virtual bool processInput() = 0;
  // The TCP connector to the proxy.
  virtual std::unique_ptr<IoConnector> makeProxyConnector();

  // Hands the tunnel to the caller. The last thing the connector does.
  void handshakeDone();
  // Cancels, then reports. The last thing the connector does.
  void fail(const ProxyError& error);
  ProxyError error(const char* code, const char* message = nullptr) const {
    return ProxyError(code, proxy.c_str(), message);
  }
  // Drops the connection to the proxy and makes a new one, which sends the request again.
  void reconnect();
  void startHandshakeTimer() { handshakeTimer.start(kHandshakeMs); }
  void stopHandshakeTimer() { handshakeTimer.stop(); }
  bool hasConnection() const { return bool(connection); }
  void dropConnection();

  const plat::String host;  // no brackets
  const int port;
  const plat::String proxy;
  plat::SecureString user, password;
  rdr::InStream* in = nullptr;
  rdr::OutStream* out = nullptr;

 private:
  struct HandshakeTimeout : plat::Timer::Callback {
    explicit HandshakeTimeout(ProxyTcpConnector* owner) : owner(owner) {}
    bool timerFired(plat::Timer*) override;
    ProxyTcpConnector* owner;
  };

  void connectProxy();
  void connected(IoConnector* connector, Io* io) override;
  void connectFailed(IoConnector* connector, plat::Exception& error) override;
  void ioReadable(Io* io) override;
  void ioShutdown(Io* io) override;
  void failOnException(const plat::Exception& e);

  IoPtr connection{nullptr, false, false};
  std::unique_ptr<IoConnector> tcp;
  const plat::String methodFormat;
  const char* const methodKey;
  HandshakeTimeout timeout{this};
  plat::Timer handshakeTimer{&timeout};
};

}  // namespace io
