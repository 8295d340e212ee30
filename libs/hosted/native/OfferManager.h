// The maker of this side's contributions to cloud connections: a direct offer gathers the UDP
// candidates at which the peer may reach us, each backed by a sender for the connectivity
// checks, and turns the peer's candidates into remotes once the answer arrives. The manager also
// makes the TCP connector of the data relay and words connection errors for the user.
// One per set of cloud services, shared by every connection attempt; main thread only.

#pragma once

#include <hosted/native/IceCandidate.h>
#include <hosted/native/IceSender.h>

#include <io/IoConnector.h>

#include <plat/Exception.h>

#include <rdr/Span.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace hosted {

class OfferManager {
 public:
  class DirectOffer {
   public:
    // The owner of an offer (the cloud connection): told of this side's candidates once, from
    // the loop, never from inside the call that made the offer. An empty list means none.
    class Callback {
     public:
      virtual void offerReady(const std::vector<IceCandidate>& candidates) = 0;
      virtual ~Callback() = default;
    };

    // Remotes for the peer's candidates of transport "KRTC2-UDP" whose kind is accepted, and
    // this side's senders; the offer keeps no senders afterwards.
    virtual void answer(const std::vector<IceCandidate>& peerCandidates,
                        std::vector<IceSenderPtr>& senders, std::vector<IceRemotePtr>& remotes) = 0;
    // Withdraws a gathering still running: no offerReady follows.
    virtual ~DirectOffer() = default;
  };

  // What a TURN offer needs: its owner, the candidate kinds offered and accepted (bits of
  // IceCandidate::Kind) and the TURN request's arguments.
  struct TurnOffer {
    DirectOffer::Callback* owner = nullptr;
    int offerKinds = IceCandidate::Direct | IceCandidate::Relayed;
    int acceptKinds = IceCandidate::Direct;
    const char* serviceUri = nullptr;
    int64_t correlationId = 0;
    const char* regionName = nullptr;  // may be null
    int64_t bandwidth = -1;            // negative: none requested
  };

  virtual ~OfferManager() = default;
  virtual bool canOffer() = 0;
  // An offer of this side's direct candidates; acceptKinds are the bits of the peer's
  // candidate kinds that are accepted (the connection types PeerToPeer and UdpRelay).
  virtual std::unique_ptr<DirectOffer> createOffer(DirectOffer::Callback* owner,
                                                   int acceptKinds) = 0;
  virtual std::unique_ptr<DirectOffer> createTurnOffer(const TurnOffer& offer) = 0;
  // The TCP connector to the data relay at host and port.
  virtual std::unique_ptr<io::IoConnector> createRelayConnector(const char* host, int port,
                                                                rdr::Span relaySessionId) = 0;
  // A text for the user about a connection error, or null. With refusedAsReset a refused
  // connection reads as one closed by the far end.
  virtual const char* describeError(bool refusedAsReset, const plat::Exception& error) = 0;
};

}  // namespace hosted
