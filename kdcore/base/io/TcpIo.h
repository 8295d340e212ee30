// A TCP connection, as the TCP connectors make it and listeners accept it.

#pragma once

#include <io/FdIo.h>
#include <io/IpInfo.h>
#include <plat/Exception.h>

namespace io {

class TcpIo : public FdIo {
 public:
  // Switches Nagle's algorithm off and marks a connection between two loopback addresses
  // "secureTransport": at once, or once the connect under way has ended.
  TcpIo(int socket, bool closeOnDestroy, bool connecting, int inBufSize = -1, int outBufSize = -1);

  // "host::port (TCP)" with the host as dialled, else the peer's numeric address.
  const char* getDescription() override;
  // The dialled host with the peer's port (host::port), else the peer's endpoint text.
  const char* getPeerName() override;
  const char* getPeerEndpoint() override;
  const char* getPeerAddress() override;
  const char* getLocalEndpoint() override;

  // The host as the user dialled it (set by the connector).
  void setHostName(const char* host) { hostName = host; }
  // The pending or last error of the socket (SO_ERROR), kept once read. Throws "getsockopt".
  int getConnectError();

  // TCP_NODELAY = !delay; false (logged) on failure.
  static bool setDelay(int socket, bool delay);
  // The translated text for the common failures of a TCP connection (connecting: of its
  // connect, where a reset and a refusal have texts of their own), else null (then the
  // exception's own message is shown).
  static const char* errorText(const plat::SystemException& e, bool connecting = false);

 protected:
  void connectEnded() override;

 private:
  // Nagle off and the loopback check, once the socket is connected.
  void setUpConnected();
  // The socket's own (local) or its peer's address, read once; null when the socket has none.
  const IpInfo* address(IpInfo& info, bool& known, bool local);
  const IpInfo* local() { return address(localAddress, haveLocal, true); }
  const IpInfo* peer() { return address(peerAddress, havePeer, false); }

  IpInfo localAddress, peerAddress;
  bool haveLocal = false, havePeer = false;
  plat::String hostName;
  plat::String peerName;
  plat::String tcpDescription;
};

}  // namespace io
