// The TCP connectors: TcpConnector dials a host name and port (resolve, then race every address
// it has, 10 ms apart), TcpAddrConnector one resolved address. Both run on the thread's loop.

#pragma once

#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/IoConnectorMulti.h>
#include <io/IpInfo.h>
#include <io/IpResolver.h>

#include <memory>

namespace io {

class TcpIo;

class TcpConnector : public IoConnector, private IpResolver::Callback, private IoConnected {
 public:
  // How long the race waits for one address before it tries the next as well.
  static constexpr int kStaggerMs = 10;

  // host may be a bracketed IPv6 literal (unbalanced brackets throw EndpointInvalid).
  TcpConnector(const char* host, int port);
  // An endpoint text (host, host:offset or host::port) read as parseEndpoint reads it.
  TcpConnector(const char* endpoint, int basePort, int portRange);
  // Cancels a running look-up and abandons the attempts.
  ~TcpConnector() override;

  // Resolves on the thread's resolver (getThreadIpResolver); calling it again restarts.
  void start(IoConnected* callback) override;
  Io* connect() override;
  plat::String getMethodName(bool localised) override;

  const char* host() const { return host_.c_str(); }
  int port() const { return port_; }

 private:
  void resolved(IpResolver* resolver, const std::vector<IpInfo>& addresses) override;
  void resolveFailed(IpResolver* resolver, const plat::Exception& error) override;
  void resolveDone(IpResolver* resolver) override { resolver_ = nullptr; }
  void connected(IoConnector* connector, Io* io) override;
  void connectFailed(IoConnector* connector, plat::Exception& error) override;

  IoConnected* callback_ = nullptr;
  plat::String host_;
  int port_ = 0;
  IpResolver* resolver_ = nullptr;  // while a look-up runs
  std::unique_ptr<IoConnectorMulti> multi_;
};

class TcpAddrConnector : public IoConnectorBase, private IoHandler {
 public:
  // hostName (may be null) is the name the user dialled, handed on to the connection.
  TcpAddrConnector(const IpInfo& address, const char* hostName);
  // Shuts a connection still being made down.
  ~TcpAddrConnector() override;

  Io* connect() override;

  // The translated text of a failed connect for the user, else null.
  static const char* errorText(const plat::SystemException& e);

 protected:
  void startAttempt() override;
  void cancel() override;

 private:
  void ioReadable(Io*) override {}
  void ioWritable(Io* io) override;
  void ioShutdown(Io* io) override;
  void fail(plat::Exception& error);

  IpInfo address_;
  TcpIo* io_ = nullptr;  // being connected
  plat::String hostName_;
};

}  // namespace io
