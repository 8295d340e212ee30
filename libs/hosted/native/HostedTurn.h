// A TURN relay for an offer: a reservation at the cloud's "turn" resource gives the TURN server
// and its credentials (a user name, an access token and a MAC key), then an Allocate request from
// a fresh UDP socket obtains the relay. On success the caller gets the host sockets, the
// allocation's socket behind a TurnMux with the external address when a NAT was seen, and the
// TurnDgram that carries datagrams through the relay. After the server failed to answer, TURN is
// skipped for half an hour. Owner thread only: it runs on its thread's loop.

#pragma once

#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/HostedStun.h>
#include <hosted/native/StunMessage.h>
#include <hosted/native/TurnDgram.h>
#include <hosted/native/TurnMux.h>

#include <io/IpInfo.h>

#include <plat/ConfigParameter.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hosted {

extern plat::IntParameter hostedTurnMaxTime;

using TurnDgramPtr = plat::SharedPtr<TurnDgram>;
using TurnReflexiveList = std::vector<std::pair<TurnMuxPtr, io::IpInfo>>;

// Stage Rendezvous; "TRNNoCompletionTask", "TRNReservationFailed", "TRNAllocationFailed" or
// another identifier.
class HostedTurnException : public HostedException {
 public:
  explicit HostedTurnException(const char* errorId) noexcept;
};

// What the cloud's TURN reservation answer holds: the relay's credentials and where it is.
// Throws BedException for a field that is missing, mistyped or out of range.
struct TurnReservation {
  plat::SecretBytes accessToken;
  plat::SecureString userName;
  plat::SecretBytes macKey;
  int64_t bandwidth = -1;  // bytes per second, -1 when not given
  int port = 0;
  plat::String dnsName;  // null when the answer gives the address
  io::IpInfo address;    // with the port, when there is no name
};
TurnReservation readTurnReservation(const BedMap& reply);

// The TURN server's answer to an Allocate request, on any datagram: ignored (not authentic
// under the MAC key, not for the request, or not a well-formed answer), refused with an error
// that ends the attempt, or the allocation with its addresses and lifetime.
struct TurnAllocation {
  enum Outcome { Ignored, Refused, Allocated };
  Outcome outcome = Ignored;
  int lifetime = 0;  // seconds
  io::IpInfo relayed;
  io::IpInfo mapped;
};
TurnAllocation readAllocateResponse(io::Packet datagram, rdr::Span macKey,
                                    const uint8_t (&transactionId)[kStunTransactionIdSize]);

class HostedTurnCallback {
 public:
  virtual ~HostedTurnCallback() = default;
  // reflexive is empty or holds the allocation's mux with its external address.
  virtual void turnComplete(const std::vector<UdpDgramPtr>& hostSockets,
                            const TurnReflexiveList& reflexive, const TurnDgramPtr& relay) = 0;
  virtual void turnFailed(const HostedTurnException& error) = 0;
};

class HostedTurn : private plat::Timer::Callback {
 public:
  static constexpr int kServiceDownMs = 1800000;

  HostedTurn(plat::SharedPtr<HostedClientConfig> config,
             plat::SharedPtr<HostedRequestContext> context);
  // Drops the attempts without calling their callbacks.
  ~HostedTurn() override;
  HostedTurn(const HostedTurn&) = delete;
  HostedTurn& operator=(const HostedTurn&) = delete;

  // Reserves and allocates for the callback unless it has an attempt already; the result comes
  // from a timer. regionName may be null; a negative bandwidth asks for none.
  void request(const char* serviceUri, int64_t correlationId, const char* regionName,
               int64_t bandwidth, HostedTurnCallback* callback);
  // Drops the callback's attempt without calling it.
  void cancel(HostedTurnCallback* callback);

  bool serviceDown() const { return serviceDownTimer_.isRunning(); }

 private:
  class Attempt;

  bool timerFired(plat::Timer*) override { return false; }
  void startServiceDown() { serviceDownTimer_.start(kServiceDownMs); }
  // Takes the attempt out; the caller owns it then.
  std::unique_ptr<Attempt> remove(Attempt* attempt);

  plat::OwnerThread owner_;
  plat::SharedPtr<HostedClientConfig> config_;
  plat::SharedPtr<HostedRequestContext> context_;
  plat::Timer serviceDownTimer_{this};
  std::vector<std::unique_ptr<Attempt>> attempts_;
};

}  // namespace hosted
