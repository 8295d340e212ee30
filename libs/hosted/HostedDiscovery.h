// Where the cloud's services are: the discovery client finds a first discovery service through
// the bootstrap walk, asks it for named services with authenticated requests, caches the answers
// and takes addresses that failed out of use for a while. One object, shared through
// plat::SharedPtr, serves every cloud client of the process; it runs on its owner's loop.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedException.h>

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

class HostedDiscovery {
 public:
  virtual ~HostedDiscovery();
  HostedDiscovery(const HostedDiscovery&) = delete;
  HostedDiscovery& operator=(const HostedDiscovery&) = delete;

  // The answer comes later through the callback, never from inside the call.
  virtual void lookup(const char* service, HostedDiscoveryCallback* callback) = 0;
  // No answer follows for a withdrawn lookup.
  virtual void cancelLookup(const char* service, HostedDiscoveryCallback* callback) = 0;
  // Forgets the cached answer (a client found the address unusable).
  virtual void invalidateService(const char* service) = 0;
  // Takes the address out of use; returns the delay in ms after which to retry.
  virtual int blacklist(const char* uri) = 0;

 protected:
  HostedDiscovery() = default;
};

}  // namespace hosted
