/*
 * Routes one UDP socket's datagrams to a TURN acceptor and a peer acceptor: before a connect by
 * sender address, afterwards by the mode chosen, and only one connect of either kind is allowed.
 * Each readable event drains a batch of datagrams, with readGuard_ pointing at a stack flag so
 * that an acceptor that destroys the mux stops the loop.
 */
#include <hosted/native/TurnMux.h>

#include <io/UdpDgram.h>

#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>

#include <utility>

namespace hosted {

namespace {

plat::LogSrc vlog("TurnMux");

}  // namespace

TurnMux::TurnMux(UdpDgramPtr socket, io::IpInfo server)
    : socket_(std::move(socket)), server_(std::move(server)) {
  socket_->setHandler(this);
}

TurnMux::~TurnMux() {
  socket_->setHandler(nullptr);
  // Tells a running dgramReadable that the members are gone.
  if (readGuard_) *readGuard_ = true;
}

void TurnMux::connect(const io::IpInfo& peer, const char* hostName) {
  if (mode_ != Unconnected) throw plat::Exception("connect(): Already connected");
  socket_->connect(peer, hostName);
  peer_ = peer;
  mode_ = ToPeer;
}

void TurnMux::connectToTurnServer() {
  if (mode_ != Unconnected) throw plat::Exception("connectToTurnServer(): Already connected");
  socket_->connect(server_);
  mode_ = ToTurnServer;
}

void TurnMux::sendToServer(const io::PacketBufs& packet) {
  if (mode_ == ToTurnServer)
    socket_->send(packet);
  else
    socket_->sendTo(packet, server_);
}

// One datagram to its side; false when none was waiting.
bool TurnMux::readOne() {
  if (mode_ == Unconnected) {
    io::IpInfo sender;
    io::Packet p = socket_->receiveFrom(&sender, nullptr);
    // A packet with no length and no data means nothing was waiting.
    if (!p.length && !p.data) return false;
    // Datagrams are dropped when their side has no acceptor.
    if (sender.equals(server_)) {
      if (turnAcceptor_) turnAcceptor_->packetReceived(p);
    } else if (peerAcceptor_) {
      peerAcceptor_->packetReceived(p, sender);
    }
    return true;
  }
  io::Packet p = socket_->receive();
  if (!p.length && !p.data) return false;
  if (mode_ == ToTurnServer) {
    if (turnAcceptor_) turnAcceptor_->packetReceived(p);
  } else if (peerAcceptor_) {
    peerAcceptor_->packetReceived(p, peer_);
  }
  return true;
}

void TurnMux::dgramReadable(io::Dgram*) {
  bool destroyed = false;
  readGuard_ = &destroyed;
  int batch = plat::params::dgramBatchSize.getValue();
  try {
    // With a batch of 8, at most 8 are read; the rest wait for a later call.
    for (int i = 0; i < batch && !destroyed; ++i)
      if (!readOne()) break;
  } catch (plat::Exception& e) {
    if (destroyed) return;
    vlog.info("Read error from socket: %s", e.str());
    // Cleared before the callback, since receiveError may destroy the mux.
    readGuard_ = nullptr;
    // Only one side hears of the error, the peer side first.
    if (peerAcceptor_)
      peerAcceptor_->receiveError(e);
    else if (turnAcceptor_)
      turnAcceptor_->receiveError(e);
    return;
  }
  if (!destroyed) readGuard_ = nullptr;
}

}  // namespace hosted
