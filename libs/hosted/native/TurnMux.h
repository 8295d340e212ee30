// One UDP socket shared by the TURN server's traffic and direct peer traffic through the same
// NAT mapping: datagrams from the server's address go to the TURN side, all others to the peer
// side, until the socket is connected to one of them for good.

#pragma once

#include <hosted/native/HostedStun.h>

#include <io/DgramSwitch.h>
#include <io/IpPacketAcceptor.h>

namespace hosted {

class TurnMux : private io::DgramHandler {
 public:
  enum Mode { Unconnected = 0, ToTurnServer = 1, ToPeer = 2 };

  TurnMux(UdpDgramPtr socket, io::IpInfo server);
  ~TurnMux() override;
  TurnMux(const TurnMux&) = delete;
  TurnMux& operator=(const TurnMux&) = delete;

  void setPeerAcceptor(io::IpPacketAcceptor* acceptor) { peerAcceptor_ = acceptor; }
  void setTurnAcceptor(io::PacketAcceptor* acceptor) { turnAcceptor_ = acceptor; }

  // Throw "connect(): Already connected" / "connectToTurnServer(): Already connected" unless
  // the socket is still unconnected.
  void connect(const io::IpInfo& peer, const char* hostName = nullptr);
  void connectToTurnServer();
  void sendToServer(const io::PacketBufs& packet);
  void sendToServer(io::Packet packet) { sendToServer(io::PacketBufs{1, &packet}); }

  const char* getDescription() const { return server_.getEndpointText(); }
  const io::IpInfo& getServerAddress() const { return server_; }
  io::UdpDgram& socket() { return *socket_; }
  Mode mode() const { return mode_; }

 private:
  void dgramReadable(io::Dgram* from) override;
  bool readOne();

  UdpDgramPtr socket_;
  io::IpInfo server_;
  io::IpInfo peer_;
  io::IpPacketAcceptor* peerAcceptor_ = nullptr;
  io::PacketAcceptor* turnAcceptor_ = nullptr;
  Mode mode_ = Unconnected;
  bool* readGuard_ = nullptr;
};

}  // namespace hosted
