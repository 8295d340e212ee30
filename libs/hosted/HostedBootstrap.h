// The bootstrap walk: finds a first discovery service for service discovery. It starts from the
// vendor's built-in bootstrap configuration, fetches configurations from bootstrap servers in a
// shuffled order that is stable per principal, follows the servers each fetched configuration
// names, and hands out initial discovery URIs one at a time, with a limit on fetches per start.

#pragma once

#include <hosted/BootstrapRequest.h>
#include <hosted/HostedException.h>

#include <plat/ConfigParameter.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace hosted {

class BootstrapConfig;
class HostedClientConfig;
class HostedRequestContext;

// "_HostedBootstrapMaxAttempts": bootstrap fetches per start of a walk.
extern plat::IntParameter hostedBootstrapMaxAttempts;
// "_HostedDiscoveryOverride": a discovery URI used in place of bootstrap and discovery.
extern plat::StringParameter hostedDiscoveryOverride;

class HostedBootstrapCallback {
 public:
  virtual ~HostedBootstrapCallback() = default;
  virtual void bootstrapComplete(const char* discoveryUri) = 0;
  // The walk gave up.
  virtual void bootstrapFailed(const HostedException& error) = 0;
};

// The URIs still to try and those already used; candidates are taken from the end.
class BootstrapProgress {
 public:
  struct Candidate {
    plat::String uri;
    int32_t index;
    int32_t generation;
  };

  // seed: the shuffle seed (the hash of the principal name).
  explicit BootstrapProgress(uint64_t seed) : seed_(seed) {}

  void addConfig(const BootstrapConfig& config);
  // preferred (may be null) is taken first when it is among the newest generation's candidates.
  const char* takeNextBootstrap(const char* preferred);
  const char* takeNextDiscovery();
  // The variant just fetched is not needed from the other servers.
  void markSucceeded();
  // The server just tried lost all its variants.
  void markFailed();

  int maxBackoffSecs() const { return maxBackoffSecs_; }
  const std::vector<Candidate>& bootstrapToTry() const { return bootstrapToTry_; }
  const std::vector<plat::String>& discoveryToTry() const { return discoveryToTry_; }

 private:
  bool addDiscovery(const char* uri);
  bool addBootstrap(const char* uri, int index);

  uint64_t seed_;
  plat::String currentBootstrap_;
  plat::String currentDiscovery_;
  int32_t currentIndex_ = -1;
  int32_t generation_ = 0;
  std::vector<Candidate> bootstrapToTry_;
  std::vector<plat::String> discoveryToTry_;
  std::set<plat::String> triedBootstrap_;
  std::set<plat::String> triedDiscovery_;
  int32_t maxBackoffSecs_ = -1;
};

class HostedBootstrap : private plat::Timer::Callback, private BootstrapRequestCallback {
 public:
  // The principal name must be set in clientConfig before.
  HostedBootstrap(HostedClientConfig* clientConfig, HostedRequestContext* requestContext,
                  HostedBootstrapCallback* owner);
  ~HostedBootstrap() override;
  HostedBootstrap(const HostedBootstrap&) = delete;
  HostedBootstrap& operator=(const HostedBootstrap&) = delete;

  // Allows _HostedBootstrapMaxAttempts fetches again and goes on with the walk.
  void start();
  int maxBackoffSecs() const { return progress_.maxBackoffSecs(); }
  void clearCache();
  // What the walk reports when it runs out of servers, unless a later failure replaces it.
  void setLastError(const HostedException& error) { lastError_ = error; }

  const BootstrapProgress& progress() const { return progress_; }

 private:
  void next();
  void scheduleNext(int delayMs);
  void tryNext();
  bool timerFired(plat::Timer* timer) override;
  void bootstrapComplete(BootstrapRequest* request, const BootstrapConfig& config) override;
  void bootstrapFailed(BootstrapRequest* request, const HostedException& error) override;

  HostedClientConfig* clientConfig_;
  std::unique_ptr<BootstrapConfig> vendorBootstrapConfig_;
  HostedRequestContext* requestContext_;
  HostedBootstrapCallback* owner_;
  BootstrapProgress progress_;
  int32_t attempts_ = 0;
  HostedException lastError_;
  std::unique_ptr<BootstrapRequest> request_;
  plat::Timer discoveryTimer_{this};
  plat::Timer failTimer_{this};
  plat::Timer requestTimer_{this};
};

}  // namespace hosted
