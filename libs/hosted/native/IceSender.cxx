/*
 * Adapts three transports, a plain UDP socket, a TURN multiplexer's socket and a TURN allocation,
 * to the IceSender interface, and represents remote candidates as IP endpoints. Each sender passes
 * what its transport receives to one IceSender::Handler, with the source wrapped in an
 * IpIceRemote. That remote object is reused until someone else keeps a reference, so a remote the
 * handler stored never changes. Sends and connects reach the transport with the endpoint taken
 * from the remote; the casts in endpointOf() and sameEndpoint() rely on every remote being an
 * IpIceRemote, as all remotes made here are.
 */
#include <hosted/native/IceSender.h>

#include <io/IpPacketAcceptor.h>
#include <io/UdpDgram.h>

#include <plat/BaseParameters.h>
#include <plat/OwnerThread.h>
#include <plat/String.h>

#include <sys/socket.h>

#include <utility>

namespace hosted {

namespace {

// A remote candidate as an IP endpoint with its to and via texts; a bandwidth of -1 means unknown.
class IpIceRemote : public IceRemote {
 public:
  IpIceRemote() = default;
  IpIceRemote(const io::IpInfo& endpoint, const char* toText, const char* viaText,
              int64_t bandwidth)
      : endpoint(endpoint), toText(toText), viaText(viaText), bandwidth(bandwidth) {}

  const char* getEndpoint() override { return endpoint.getEndpointText(); }
  int getFamily() override { return endpoint.getFamily(); }
  const char* getViaText() override { return viaText.c_str(); }
  const char* getToText() override { return toText.c_str(); }
  int64_t getBandwidth() override { return bandwidth; }
  bool sameEndpoint(IceRemote* other) override {
    return endpoint.equals(static_cast<IpIceRemote*>(other)->endpoint);
  }

  io::IpInfo endpoint;
  plat::String toText;
  plat::String viaText;
  int64_t bandwidth = -1;
};

using IpIceRemotePtr = plat::SharedPtr<IpIceRemote>;

const io::IpInfo& endpointOf(IceRemote* remote) {
  return static_cast<IpIceRemote*>(remote)->endpoint;
}

// -1 means unknown: smallerRate(-1, 5000) is 5000, smallerRate(3000, 5000) is 3000, and two
// unknowns stay -1.
int64_t smallerRate(int64_t a, int64_t b) {
  if (a == -1) return b;
  if (b == -1) return a;
  return a < b ? a : b;
}

// The remote that the next packet's source is read into: a new one when the handler kept the
// last, so that what it kept never changes.
IpIceRemote& freshSource(IpIceRemotePtr& source) {
  // The handler may keep the remote it was given, as IceDgram::discover() does; a shared remote is
  // never reused, so the next source read does not overwrite it.
  if (!source || !source.unique()) source = IpIceRemotePtr(new IpIceRemote);
  return *source;
}

class UdpIceSender : public IceSender, private io::DgramHandler {
 public:
  explicit UdpIceSender(UdpDgramPtr socket) : transport_(std::move(socket)) {}
  // Tells a dgramReadable() still on the stack that this sender is gone, then detaches from the
  // transport.
  ~UdpIceSender() override {
    owner_.check("UdpIceSender::~UdpIceSender");
    if (receiveGuard_) *receiveGuard_ = true;
    if (handler_) transport_->setHandler(nullptr);
  }

  void setHandler(Handler* handler) override {
    handler_ = handler;
    // The transport calls back only while a handler is set.
    transport_->setHandler(handler ? this : nullptr);
  }
  void sendTo(const io::PacketBufs& packet, IceRemote* remote) override {
    transport_->sendTo(packet, endpointOf(remote));
  }
  void sendBatchTo(const io::PacketBufs* datagrams, int count, IceRemote* remote,
                   int& sent) override {
    transport_->sendBatchTo(datagrams, count, endpointOf(remote), sent);
  }
  bool connectTo(IceRemote* remote) override {
    // A socket that already has a peer is left as it is, and false is returned.
    if (transport_->getPeerName()) return false;
    transport_->connect(endpointOf(remote));
    return true;
  }
  void prepareRemote(IceRemote*) override {}
  int getMaxPayload() override { return transport_->getMaxPayload(); }
  int64_t getBandwidth(IceRemote* remote) override {
    return smallerRate(remote->getBandwidth(), transport_->getBandwidth());
  }
  const char* getLocalEndpoint() override { return transport_->getLocalEndpoint(); }
  // The family of the socket's local address, which decides what remotes the sender is paired
  // with.
  int getLocalFamily() override { return io::IpInfo(transport_->socket, true).getFamily(); }
  const char* getRelayServerEndpoint() override { return nullptr; }
  const char* getRelayedEndpoint() override { return nullptr; }
  rdr::Span getRelayBuffer() override { return rdr::Span{}; }
  bool sameTransport(IceSender* other) override {
    // Equal only for the same sender class sharing one transport object.
    auto* o = dynamic_cast<UdpIceSender*>(other);
    return o && o->transport_ == transport_;
  }
  bool pathMtuProbing() override { return transport_->pathMtuProbing(); }

 private:
  // At most DgramBatchSize datagrams, then back to the loop. The handler may destroy this
  // sender: the flag tells, and nothing is touched afterwards.
  void dgramReadable(io::Dgram*) override {
    bool destroyed = false;
    // Points at a local, so that the destructor can set it while the handler runs.
    receiveGuard_ = &destroyed;
    const int batch = plat::params::dgramBatchSize.getValue();
    for (int i = 0; i < batch; ++i) {
      try {
        IpIceRemote& source = freshSource(source_);
        io::Packet p = transport_->receiveFrom(&source.endpoint, nullptr);
        // An empty packet with no data means nothing more is queued.
        if (!p.length && !p.data) break;
        handler_->packetReceived(this, p, IceRemotePtr(source_));
      } catch (io::DgramFragException& e) {
        // The handler is told only while the sender lives; then the loop ends, returning at once
        // if the call destroyed the sender.
        if (!destroyed) handler_->packetTooLarge(this, e);
        if (destroyed) return;
        break;
      } catch (plat::Exception& e) {
        if (!destroyed) handler_->receiveFailed(this, e);
        if (destroyed) return;
        break;
      }
      if (destroyed) return;
    }
    // Cleared only when the loop ends normally, since after destruction the member is gone.
    receiveGuard_ = nullptr;
  }

  plat::OwnerThread owner_;
  UdpDgramPtr transport_;
  IpIceRemotePtr source_;
  Handler* handler_ = nullptr;
  bool* receiveGuard_ = nullptr;
};

// The senders whose transport hands peer packets to an acceptor.
class AcceptorIceSender : public IceSender, protected io::IpPacketAcceptor {
 public:
  void setHandler(Handler* handler) override {
    handler_ = handler;
    attach(handler ? this : nullptr);
  }
  void prepareRemote(IceRemote*) override {}
  const char* getRelayServerEndpoint() override { return nullptr; }
  const char* getRelayedEndpoint() override { return nullptr; }
  rdr::Span getRelayBuffer() override { return rdr::Span{}; }

 protected:
  // Sets the transport's acceptor.
  virtual void attach(io::IpPacketAcceptor* acceptor) = 0;
  // Called from each subclass's destructor: attach() is pure virtual here and cannot be dispatched
  // from the base destructor.
  void detach() {
    owner_.check("IceSender::~IceSender");
    if (handler_) attach(nullptr);
  }

 private:
  // Exceptions from the handler are caught and reported back to it as receive failures.
  void packetReceived(io::Packet packet, const io::IpInfo& sender) override {
    if (!handler_) return;
    freshSource(source_).endpoint = sender;
    try {
      handler_->packetReceived(this, packet, IceRemotePtr(source_));
    } catch (plat::Exception& e) {
      handler_->receiveFailed(this, e);
    }
  }
  void receiveError(const plat::Exception& e) override {
    if (!handler_) return;
    // Fragmentation errors keep their own report; all others are receive failures.
    if (auto* frag = dynamic_cast<const io::DgramFragException*>(&e))
      handler_->packetTooLarge(this, *frag);
    else
      handler_->receiveFailed(this, e);
  }

  plat::OwnerThread owner_;
  IpIceRemotePtr source_;
  Handler* handler_ = nullptr;
};

// Sends go out on the multiplexer's socket, while connecting and the peer acceptor go through the
// multiplexer itself.
class TurnMuxIceSender : public AcceptorIceSender {
 public:
  explicit TurnMuxIceSender(TurnMuxPtr mux) : transport_(std::move(mux)) {}
  ~TurnMuxIceSender() override { detach(); }

  void sendTo(const io::PacketBufs& packet, IceRemote* remote) override {
    transport_->socket().sendTo(packet, endpointOf(remote));
  }
  void sendBatchTo(const io::PacketBufs* datagrams, int count, IceRemote* remote,
                   int& sent) override {
    transport_->socket().sendBatchTo(datagrams, count, endpointOf(remote), sent);
  }
  bool connectTo(IceRemote* remote) override {
    if (transport_->socket().getPeerName()) return false;
    transport_->connect(endpointOf(remote));
    return true;
  }
  int getMaxPayload() override { return transport_->socket().getMaxPayload(); }
  int64_t getBandwidth(IceRemote* remote) override {
    return smallerRate(remote->getBandwidth(), transport_->socket().getBandwidth());
  }
  const char* getLocalEndpoint() override { return transport_->socket().getLocalEndpoint(); }
  int getLocalFamily() override {
    return io::IpInfo(transport_->socket().socket, true).getFamily();
  }
  bool sameTransport(IceSender* other) override {
    auto* o = dynamic_cast<TurnMuxIceSender*>(other);
    return o && o->transport_ == transport_;
  }
  bool pathMtuProbing() override { return transport_->socket().pathMtuProbing(); }

 private:
  void attach(io::IpPacketAcceptor* acceptor) override { transport_->setPeerAcceptor(acceptor); }

  TurnMuxPtr transport_;
};

// Has no sendBatchTo() of its own, so batches use the one-by-one loop of IceSender.
class TurnIceSender : public AcceptorIceSender {
 public:
  explicit TurnIceSender(TurnDgramPtr turn) : transport_(std::move(turn)) {}
  ~TurnIceSender() override { detach(); }

  void sendTo(const io::PacketBufs& packet, IceRemote* remote) override {
    transport_->sendTo(packet, endpointOf(remote));
  }
  bool connectTo(IceRemote* remote) override {
    if (transport_->connected()) return false;
    transport_->connect(endpointOf(remote));
    return true;
  }
  // Each remote gets a channel when it is paired, before any check is sent to it.
  void prepareRemote(IceRemote* remote) override { transport_->createChannel(endpointOf(remote)); }
  int getMaxPayload() override { return transport_->getMaxPayload(); }
  int64_t getBandwidth(IceRemote* remote) override {
    return smallerRate(remote->getBandwidth(), transport_->getBandwidth());
  }
  const char* getLocalEndpoint() override { return transport_->getLocalEndpoint(); }
  // The family of the relayed address, so remotes are paired by the address the relay sends from.
  int getLocalFamily() override { return transport_->relayedAddress().getFamily(); }
  const char* getRelayServerEndpoint() override {
    return transport_->serverAddress().getEndpointText();
  }
  const char* getRelayedEndpoint() override {
    return transport_->relayedAddress().getEndpointText();
  }
  rdr::Span getRelayBuffer() override { return transport_->accessToken(); }
  bool sameTransport(IceSender* other) override {
    auto* o = dynamic_cast<TurnIceSender*>(other);
    return o && o->transport_ == transport_;
  }
  bool pathMtuProbing() override { return false; }

 private:
  void attach(io::IpPacketAcceptor* acceptor) override { transport_->setAcceptor(acceptor); }

  TurnDgramPtr transport_;
};

}  // namespace

void IceSender::sendBatchTo(const io::PacketBufs* datagrams, int count, IceRemote* remote,
                            int& sent) {
  // Sends one datagram at a time; when a send throws, sent holds the number already sent.
  for (sent = 0; sent < count; ++sent)
    sendTo(datagrams[sent], remote);
}

// Each factory takes over a transport handle; the sender sets the transport's handler or acceptor
// only once setHandler() is called.
std::unique_ptr<IceSender> makeUdpIceSender(UdpDgramPtr socket) {
  return std::make_unique<UdpIceSender>(std::move(socket));
}

std::unique_ptr<IceSender> makeTurnMuxIceSender(TurnMuxPtr mux) {
  return std::make_unique<TurnMuxIceSender>(std::move(mux));
}

std::unique_ptr<IceSender> makeTurnIceSender(TurnDgramPtr turn) {
  return std::make_unique<TurnIceSender>(std::move(turn));
}

IceRemotePtr makeIpIceRemote(const io::IpInfo& endpoint, const char* toText, const char* viaText,
                             int64_t bandwidth) {
  return IceRemotePtr(new IpIceRemote(endpoint, toText, viaText, bandwidth));
}

}  // namespace hosted
