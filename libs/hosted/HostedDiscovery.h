// Looking up the cloud's services by name. The client of the discovery service implements this;
// the connectivity code only asks and listens.

#pragma once

#include <hosted/Bed.h>

#include <plat/Exception.h>

namespace hosted {

class HostedDiscoveryCallback {
 public:
  virtual ~HostedDiscoveryCallback() = default;
  // result is the discovery answer's map.
  virtual void serviceFound(const char* service, const char* uri, const BedMap& result) = 0;
  virtual void lookupFailed(const plat::Exception& error) = 0;
};

class HostedDiscovery {
 public:
  virtual ~HostedDiscovery() = default;
  // The answer comes later, never from inside the call.
  virtual void lookup(const char* service, HostedDiscoveryCallback* callback) = 0;
  // No answer follows for a withdrawn lookup.
  virtual void cancelLookup(const char* service, HostedDiscoveryCallback* callback) = 0;
  // Drops the cached answer for the service, so that the next lookup asks afresh.
  virtual void invalidateService(const char* service) = 0;
  // Keeps the URI out of use for a while.
  virtual void blacklistUri(const char* uri) = 0;
};

}  // namespace hosted
