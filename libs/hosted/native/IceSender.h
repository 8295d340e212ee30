// The local and remote ends of the connectivity checks. A sender wraps one local transport (a
// UDP socket, the TURN multiplexer's socket or a TURN allocation), sends to remote endpoints,
// hands what arrives with its source to one handler, and finally fixes its transport to the
// endpoint that won. A remote is a peer's candidate endpoint with the relay details it gave.
// Owner thread only: everything runs on the loop of the transports' thread.

#pragma once

#include <hosted/native/HostedStun.h>
#include <hosted/native/TurnDgram.h>
#include <hosted/native/TurnMux.h>

#include <io/Dgram.h>
#include <io/IpInfo.h>

#include <plat/Exception.h>
#include <plat/SharedPtr.h>

#include <rdr/Span.h>

#include <cstdint>
#include <memory>

namespace hosted {

class IceRemote {
 public:
  virtual ~IceRemote() = default;
  // host::port.
  virtual const char* getEndpoint() = 0;
  virtual int getFamily() = 0;
  virtual const char* getViaText() = 0;
  virtual const char* getToText() = 0;
  // Bytes per second the peer advertised; -1 for none.
  virtual int64_t getBandwidth() = 0;
  virtual bool sameEndpoint(IceRemote* other) = 0;
};

using IceRemotePtr = plat::SharedPtr<IceRemote>;
using TurnDgramPtr = plat::SharedPtr<TurnDgram>;

class IceSender {
 public:
  class Handler {
   public:
    // The source may be kept: the next packet then arrives in a new remote.
    virtual void packetReceived(IceSender* sender, io::Packet packet,
                                const IceRemotePtr& source) = 0;
    virtual void packetTooLarge(IceSender* sender, const io::DgramFragException& e) = 0;
    virtual void receiveFailed(IceSender* sender, const plat::Exception& e) = 0;
    virtual ~Handler() = default;
  };

  virtual ~IceSender() = default;
  // Null detaches.
  virtual void setHandler(Handler* handler) = 0;
  // The transport's exceptions pass through.
  virtual void sendTo(const io::PacketBufs& packet, IceRemote* remote) = 0;
  // Several datagrams to the remote, as that many sendTo calls would send them, counted as
  // io::Dgram::sendBatch counts; transports that hand them over at once override it.
  virtual void sendBatchTo(const io::PacketBufs* datagrams, int count, IceRemote* remote,
                           int& sent);
  // False when the transport has a peer already.
  virtual bool connectTo(IceRemote* remote) = 0;
  virtual void prepareRemote(IceRemote* remote) = 0;
  virtual int getMaxPayload() = 0;
  // The smaller of the remote's and the transport's rate, ignoring -1.
  virtual int64_t getBandwidth(IceRemote* remote) = 0;
  virtual const char* getLocalEndpoint() = 0;
  virtual int getLocalFamily() = 0;
  // The TURN server's and the relayed endpoint; null without a relay.
  virtual const char* getRelayServerEndpoint() = 0;
  virtual const char* getRelayedEndpoint() = 0;
  // The relayed path's token; empty without a relay.
  virtual rdr::Span getRelayBuffer() = 0;
  virtual bool sameTransport(IceSender* other) = 0;
  virtual bool pathMtuProbing() = 0;
};

using IceSenderPtr = plat::SharedPtr<IceSender>;

// The senders of the three kinds of transport; the remotes they are given must come from
// makeIpIceRemote.
std::unique_ptr<IceSender> makeUdpIceSender(UdpDgramPtr socket);
std::unique_ptr<IceSender> makeTurnMuxIceSender(TurnMuxPtr mux);
std::unique_ptr<IceSender> makeTurnIceSender(TurnDgramPtr turn);
// toText and viaText may be null; bandwidth -1 for none.
IceRemotePtr makeIpIceRemote(const io::IpInfo& endpoint, const char* toText, const char* viaText,
                             int64_t bandwidth);

}  // namespace hosted
