// Where the cloud's services are: the discovery client finds a first discovery service through
// the bootstrap walk, asks it for named services with authenticated requests, caches the answers
// and takes addresses that failed out of use for a while. One object, shared through
// plat::SharedPtr, serves every cloud client of the process; it runs on its owner's loop.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedBootstrap.h>
#include <hosted/HostedException.h>

#include <plat/ConfigParameter.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace hosted {

class HostedClientConfig;
class HostedRequestContext;

// The service URI of a discovery answer, checked as the client will use it (https, no query or
// fragment, a valid host); plat::Exception (a BedException for the form) when it is unusable.
plat::String readDiscoveryAnswer(const plat::SharedArray<>& body, const char* contentType);

class HostedDiscoveryCallback {
 public:
  virtual ~HostedDiscoveryCallback() = default;
  // reply is the whole discovery answer; keys other than the URI are the caller's business.
  virtual void serviceFound(const char* service, const char* uri, const BedMap& reply) = 0;
  virtual void lookupFailed(const char* service, const HostedException& error) = 0;
};

// A failure of discovery (stage "Discovery"); "HTTPNoContent" becomes "DSYNoService".
class HostedDiscoveryException : public HostedException {
 public:
  explicit HostedDiscoveryException(const char* errorId);
  // From a failed lookup's exception (an HTTP status or a failure below HTTP).
  explicit HostedDiscoveryException(const plat::Exception& cause);
};

// Addresses taken out of use: "scheme://host[:port]/" prefixes with one expiry for the set.
class DiscoveryBlacklist {
 public:
  // The prefix of uri; throws "Bad uri" for one without scheme or host.
  static plat::String prefixOf(const char* uri);

  // Adds the prefix of uri and moves the set's expiry (monotonic ticks) for every entry.
  void add(const char* uri, int64_t expiry);
  // True when uri parses and its prefix is in the set; the expiry is not consulted.
  bool contains(const char* uri) const;
  // Each entry's prefix followed by service; an expired set is emptied first.
  std::vector<plat::String> exclusions(const char* service, int64_t now);

 private:
  std::set<plat::String> prefixes_;
  int64_t expiry_ = 0;
};

// "_HostedDiscoveryBlacklistTime": seconds an address stays out of use.
extern plat::IntParameter hostedDiscoveryBlacklistTime;

class HostedDiscovery : public HostedBootstrapCallback, public HostedDiscoveryCallback {
 public:
  HostedDiscovery(plat::SharedPtr<HostedClientConfig> clientConfig,
                  plat::SharedPtr<HostedRequestContext> requestContext);
  ~HostedDiscovery() override;
  HostedDiscovery(const HostedDiscovery&) = delete;
  HostedDiscovery& operator=(const HostedDiscovery&) = delete;

  // The answer comes later through the callback, never from inside the call; a callback
  // registered twice for a service is answered once.
  virtual void lookup(const char* service, HostedDiscoveryCallback* callback);
  // No answer follows for a withdrawn lookup.
  virtual void cancelLookup(const char* service, HostedDiscoveryCallback* callback);
  // Forgets the cached answer (a client found the address unusable).
  virtual void invalidateService(const char* service);
  // Takes the address out of use; returns the delay in ms after which to retry.
  virtual int blacklist(const char* uri);
  int maxBackoffSecs() const;

 protected:
  // For stand-ins in tests, which override every lookup operation.
  HostedDiscovery();

 private:
  class Task;

  Task* findOrCreate(const char* service);
  void startTask(Task* task, const char* discoveryUri);
  // Every task takes the error and reports it on the next turn.
  void failAll(const HostedException& error);
  // Called by a finishing task, which has taken itself out of tasks_.
  std::unique_ptr<Task> release(Task* task);

  void bootstrapComplete(const char* discoveryUri) override;
  void bootstrapFailed(const HostedException& error) override;
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override;
  void lookupFailed(const char* service, const HostedException& error) override;

  struct Answer {
    plat::String uri;
    plat::SharedArray<> reply;
  };

  std::unique_ptr<HostedBootstrap> bootstrap_;
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::String discoveryUri_;
  std::map<plat::String, std::unique_ptr<Task>> tasks_;
  // Tasks out of tasks_ that are calling their callbacks, which cancelLookup still withdraws.
  std::vector<Task*> delivering_;
  std::map<plat::String, Answer> resultsCache_;
  DiscoveryBlacklist blacklist_;
};

}  // namespace hosted
