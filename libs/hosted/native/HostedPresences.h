// Whether monitored principals are present at the connection broker, and the connectivity options
// each last announced. The client long-polls the broker's "connectivity" resource with the
// presence it believes for each principal; the broker answers when something differs (or after
// its wait), the table is updated, the listener told of every change, and the next poll follows.
// A failure of discovery or of a request stops polling until a principal is added again. Main
// thread only.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace hosted {

enum PresenceState : uint8_t {
  kPresencePresent = 0,
  kPresenceAbsent = 1,
  kPresenceUnannounced = 2,  // no presence reported yet
};

class PresenceListener {
 public:
  virtual ~PresenceListener() = default;
  // state is a PresenceState. The listener may change the monitored set.
  virtual void presenceChanged(const char* principal, int state) = 0;
};

// A failed presence request (stage "Connection-Broker"); a 403 is the broker's connection limit.
class PresencesException : public HostedException {
 public:
  explicit PresencesException(const plat::Exception& cause) noexcept;
};

// One principal's entry of the broker's presence answer.
struct PresenceUpdate {
  plat::String name;
  uint8_t state;    // a PresenceState; unannounced when the answer says nothing
  bool hasOptions;  // the answer gave connectivity options (a sequence) for the principal
  plat::SharedPtr<BedSeq> options;
};
// The broker's answer, read whole; BedException when any of it is malformed. presenceInfo
// tells whether any entry announced a presence.
std::vector<PresenceUpdate> readPresencesAnswer(const plat::SharedArray<>& body,
                                                const char* contentType, bool* presenceInfo);

class HostedPresences : private HostedDiscoveryCallback,
                        private HostedRequestCallback,
                        private plat::Timer::Callback {
 public:
  static constexpr int kWaitSecs = 30;
  static constexpr int kRetryMs = 5000;

  // listener (not owned) may be null while nothing is monitored.
  HostedPresences(plat::SharedPtr<HostedClientConfig> clientConfig, PresenceListener* listener,
                  plat::SharedPtr<HostedRequestContext> requestContext,
                  plat::SharedPtr<HostedDiscovery> discovery);
  ~HostedPresences() override;
  HostedPresences(const HostedPresences&) = delete;
  HostedPresences& operator=(const HostedPresences&) = delete;

  // Adding a principal not yet monitored polls again soon with the new set; removing the last
  // one ends the running poll.
  void monitor(const char* principal, bool add);
  // The principal's last announced options (a sequence), or null.
  plat::SharedPtr<BedSeq> getConnectivityOptions(const char* principal) const;
  // The principal's PresenceState, or -1 when it is not monitored.
  int presence(const char* principal) const;

  // Ends polling and forgets every principal.
  void reset();
  // Ends polling; the table stays.
  void stopRequests();
  // Ends polling, forgets the broker's address and makes every announced presence unannounced,
  // telling the listener.
  void stop();

 private:
  struct Entry {
    uint8_t state = kPresenceUnannounced;
    plat::SharedPtr<BedSeq> options;
  };

  void update();
  void sendPoll();
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override;
  void lookupFailed(const char* service, const HostedException& error) override;
  void requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;
  bool timerFired(plat::Timer* timer) override;
  // True when the answer carried presence information.
  bool applyAnswer(const plat::SharedArray<>& body, const char* contentType);
  void stopPolling();
  void tell(const char* principal, int state);

  plat::SharedPtr<HostedClientConfig> clientConfig_;
  PresenceListener* listener_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  plat::String serviceUri_;
  bool lookingUp_ = false;
  std::unique_ptr<HostedRequest> request_;
  plat::Timer updateTimer_{this};
  plat::Timer retryTimer_{this};
  std::map<plat::String, Entry> principals_;
};

}  // namespace hosted
