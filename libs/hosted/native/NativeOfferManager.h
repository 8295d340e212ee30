// The offer manager over this program's own STUN and TURN clients: a plain offer gathers host
// and server-reflexive candidates through STUN; a TURN offer (which nothing starts yet) adds the
// allocation's multiplexed and relayed addresses. The data relay is reached through the
// configured proxy when there is one. Main thread only.

#pragma once

#include <hosted/HostedClientConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/HostedStun.h>
#include <hosted/native/HostedTurn.h>
#include <hosted/native/OfferManager.h>

#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>

#include <memory>
#include <vector>

namespace hosted {

// The transport that every offered and accepted candidate uses.
extern const char* const kIceTransport;  // "KRTC2-UDP"

class NativeOfferManager : public OfferManager {
 public:
  class NativeOffer;

  // The manager of a set of cloud services, with STUN and TURN clients of its own.
  static plat::SharedPtr<OfferManager> create(plat::SharedPtr<HostedClientConfig> config,
                                              plat::SharedPtr<HostedRequestContext> context,
                                              plat::SharedPtr<HostedDiscovery> discovery);

  NativeOfferManager(plat::SharedPtr<HostedStun> stun, plat::SharedPtr<HostedTurn> turn);

  bool canOffer() override { return true; }
  std::unique_ptr<DirectOffer> createOffer(DirectOffer::Callback* owner, int acceptKinds) override;
  std::unique_ptr<DirectOffer> createTurnOffer(const TurnOffer& offer) override;
  // Through the configured proxy; directly when the proxy settings cannot be used.
  std::unique_ptr<io::IoConnector> createRelayConnector(const char* host, int port,
                                                        rdr::Span relaySessionId) override;
  const char* describeError(bool refusedAsReset, const plat::Exception& error) override;

 private:
  plat::SharedPtr<HostedStun> stun_;
  plat::SharedPtr<HostedTurn> turn_;
};

class NativeOfferManager::NativeOffer : public OfferManager::DirectOffer,
                                        private HostedStunCallback,
                                        private HostedTurnCallback {
 public:
  // A plain offer (turn null) asks STUN; a TURN offer asks TURN with the offer's arguments.
  NativeOffer(DirectOffer::Callback* owner, int offerKinds, int acceptKinds,
              plat::SharedPtr<HostedStun> stun, plat::SharedPtr<HostedTurn> turn,
              const TurnOffer* turnArgs = nullptr);
  ~NativeOffer() override;
  NativeOffer(const NativeOffer&) = delete;
  NativeOffer& operator=(const NativeOffer&) = delete;

  void answer(const std::vector<IceCandidate>& peerCandidates, std::vector<IceSenderPtr>& senders,
              std::vector<IceRemotePtr>& remotes) override;

  bool gathering() const { return gathering_; }

  // The results of the STUN and TURN clients (public for tests).
  void stunComplete(const std::vector<UdpDgramPtr>& hostSockets,
                    const ReflexiveList& reflexive) override;
  void turnComplete(const std::vector<UdpDgramPtr>& hostSockets, const TurnReflexiveList& reflexive,
                    const TurnDgramPtr& relay) override;
  void turnFailed(const HostedTurnException& error) override;

 private:
  // Host candidates of the sockets, each with its sender.
  void addHostCandidates(const std::vector<UdpDgramPtr>& hostSockets,
                         std::vector<IceCandidate>& candidates);
  // Keeps sender unless one of the same transport is there already.
  void addSender(std::unique_ptr<IceSender> sender);

  plat::OwnerThread owner_;
  DirectOffer::Callback* callback_;
  const int offerKinds_;
  const int acceptKinds_;
  plat::SharedPtr<HostedStun> stun_;
  plat::SharedPtr<HostedTurn> turn_;
  bool gathering_ = true;
  std::vector<IceSenderPtr> senders_;
};

}  // namespace hosted
