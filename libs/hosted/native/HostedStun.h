// How the machine is seen from the internet: a Binding request from a fresh UDP socket to the
// cloud's STUN server, signed with credentials from discovery. Every caller gets one host socket
// per local address and, when a NAT was detected, the socket that asked with its external
// address. One HostedStun serves the process; it runs on its thread's loop.

#pragma once

#include <hosted/HostedDiscovery.h>
#include <hosted/native/StunMessage.h>

#include <io/Dgram.h>
#include <io/IpInfo.h>
#include <io/IpResolver.h>

#include <plat/ConfigParameter.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>
#include <utility>
#include <vector>

namespace io {
class UdpDgram;
}

namespace plat {
class LogSrc;
}

namespace hosted {

extern plat::IntParameter hostedStunMaxAddrs;
extern plat::IntParameter hostedStunMaxTime;
extern plat::IntParameter hostedStunRetransmitTime;

using UdpDgramPtr = plat::SharedPtr<io::UdpDgram>;
using ReflexiveList = std::vector<std::pair<UdpDgramPtr, io::IpInfo>>;

class HostedStunCallback {
 public:
  virtual ~HostedStunCallback() = default;
  // reflexive is empty or holds the socket that asked with its external address.
  virtual void stunComplete(const std::vector<UdpDgramPtr>& hostSockets,
                            const ReflexiveList& reflexive) = 0;
};

// The local addresses of both families, at most _HostedStunMaxAddrs of each.
std::vector<io::IpInfo> collectLocalAddresses();
// A socket on an ephemeral port for each address (host candidates); one that cannot be bound is
// logged to log and left out.
std::vector<UdpDgramPtr> bindHostSockets(const std::vector<io::IpInfo>& addresses,
                                         plat::LogSrc& log);

// The STUN service's data in a discovery answer: the server and the credentials of the
// Binding request. Throws plat::Exception (a BedException for the form) when any is unusable.
struct StunServiceData {
  plat::String userName;
  plat::SecureString password;
  int port = 0;
  plat::String dnsName;  // null when the data give the address
  io::IpInfo address;    // with the port, when there is no name
  int validForMs = 0;
};
StunServiceData readStunServiceData(const BedMap& result);

// The STUN server's answer to a Binding request, on any datagram: ignored (not authentic under
// the password, not for the request, or not a well-formed answer), refused with an error that
// ends the service's use, or the address the server saw.
struct StunBindingAnswer {
  enum Outcome { Ignored, Refused, Mapped };
  Outcome outcome = Ignored;
  io::IpInfo mapped;
};
StunBindingAnswer readBindingResponse(io::Packet datagram, const plat::SecureString& password,
                                      const uint8_t (&transactionId)[kStunTransactionIdSize]);

class HostedStun : private HostedDiscoveryCallback,
                   private plat::Timer::Callback,
                   private io::IpResolver::Callback {
 public:
  static constexpr int kServiceDownMs = 1800000;

  explicit HostedStun(plat::SharedPtr<HostedDiscovery> discovery);
  ~HostedStun() override;
  HostedStun(const HostedStun&) = delete;
  HostedStun& operator=(const HostedStun&) = delete;

  // Starts a detection for the callback unless it has one; the result comes from a timer.
  void request(HostedStunCallback* callback);
  // Drops the callback's detection without calling it.
  void cancel(HostedStunCallback* callback);

  bool serviceDown() const { return serviceDownTimer_.isRunning(); }

 private:
  class Attempt;

  void serviceFound(const char* service, const char* uri, const BedMap& result) override;
  void lookupFailed(const char* service, const HostedException& error) override;
  bool timerFired(plat::Timer* timer) override;
  void resolved(io::IpResolver* resolver, const std::vector<io::IpInfo>& addresses) override;
  void resolveFailed(io::IpResolver* resolver, const plat::Exception& error) override;
  void resolveDone(io::IpResolver* resolver) override;

  void readServiceData(const BedMap& result);
  void invalidate();
  void failAll();
  void startAll();
  void startServiceDown() { serviceDownTimer_.start(kServiceDownMs); }
  void remove(Attempt* attempt);
  void cancelPending();

  plat::SharedPtr<HostedDiscovery> discovery_;
  std::vector<std::unique_ptr<Attempt>> attempts_;
  bool lookupPending_ = false;
  plat::Timer serviceDownTimer_{this};
  plat::Timer validityTimer_{this};
  plat::String userName_;
  plat::SecureString password_;
  plat::String serverEndpoint_;
  io::IpResolver* resolver_ = nullptr;
};

}  // namespace hosted
