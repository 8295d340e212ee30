// Addresses of a service that the bootstrap configuration lists under a named parameter (the
// directory's "enterprise/directory-uris", for example): fetched from the cache or a bootstrap
// server, handed out one at a time in a shuffled order that is stable per computer, the next one
// each time the owner reports that the last one failed.

#pragma once

#include <hosted/BootstrapRequest.h>
#include <hosted/HostedException.h>

#include <plat/ConfigParameter.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace hosted {

class HostedClientConfig;
class HostedRequestContext;

// "_HostedBootstrapInfoOverride": "key=address" items separated by ";", handed out first.
extern plat::StringParameter hostedBootstrapInfoOverride;

class HostedBootstrapInfoCallback {
 public:
  virtual ~HostedBootstrapInfoCallback() = default;
  virtual void serviceUriFound(const char* uri) = 0;
  // No further address can be given.
  virtual void serviceUriFailed(const HostedException& error) = 0;
};

class HostedBootstrapInfo : private plat::Timer::Callback, private BootstrapRequestCallback {
 public:
  HostedBootstrapInfo(HostedClientConfig* clientConfig, HostedRequestContext* requestContext,
                      HostedBootstrapInfoCallback* owner, const char* key);
  ~HostedBootstrapInfo() override;
  HostedBootstrapInfo(const HostedBootstrapInfo&) = delete;
  HostedBootstrapInfo& operator=(const HostedBootstrapInfo&) = delete;

  // Asks for the next address after delayMs; error (stage 0: none) is reported when nothing is
  // left. Not while a fetch is pending.
  void fetch(const HostedException& error, int delayMs);
  void cancel();
  // An address the owner reuses by itself, so that it is not handed out again.
  void addGiven(const char* uri) { urisGiven_.insert(plat::String(uri)); }

  int maxBackoffSecs() const { return maxBackoffSecs_; }
  const std::map<plat::String, plat::String>& parameters() const { return parameters_; }
  // The bootstrap URIs still to try, the next one last.
  const std::vector<plat::String>& bootstrapUris() const { return bootstrapUris_; }

 private:
  void buildList();
  void giveNext();
  void fail(bool keyPresent);
  bool timerFired(plat::Timer* timer) override;
  void bootstrapComplete(BootstrapRequest* request, const BootstrapConfig& config) override;
  void bootstrapFailed(BootstrapRequest* request, const HostedException& error) override;

  HostedClientConfig* clientConfig_;
  HostedRequestContext* requestContext_;
  HostedBootstrapInfoCallback* owner_;
  plat::String key_;
  uint64_t seed_;
  bool listBuilt_ = false;
  int32_t maxBackoffSecs_;
  std::map<plat::String, plat::String> parameters_;
  std::vector<plat::String> urisToGive_;
  std::set<plat::String> urisGiven_;
  std::vector<plat::String> bootstrapUris_;
  HostedException lastError_;
  std::unique_ptr<BootstrapRequest> request_;
  plat::Timer fetchTimer_{this};
};

}  // namespace hosted
