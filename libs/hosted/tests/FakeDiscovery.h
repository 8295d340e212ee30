// A discovery for tests that answers every lookup of one service from a 0-ms timer, with a URI
// and reply the test chose (or a failure), and records what its clients ask of it.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedDiscovery.h>

#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hosted::test {

class FakeDiscovery : public HostedDiscovery, private plat::Timer::Callback {
 public:
  FakeDiscovery(std::string service, std::string uri)
      : service(std::move(service)), uri(std::move(uri)) {}

  void lookup(const char* name, HostedDiscoveryCallback* cb) override {
    ++lookups;
    EXPECT_EQ(name, service);
    pending = cb;
    timer.start(0);
  }
  void cancelLookup(const char*, HostedDiscoveryCallback* cb) override {
    if (pending == cb) pending = nullptr;
  }
  void invalidateService(const char* name) override { invalidated.push_back(name); }
  int blacklist(const char* address) override {
    blacklisted.push_back(address);
    return 0;
  }

  std::string service;
  std::string uri;
  BedPtr result{new BedMap};
  // Given instead of an answer while set.
  std::optional<HostedException> failure;
  int lookups = 0;
  HostedDiscoveryCallback* pending = nullptr;
  std::vector<std::string> invalidated;
  std::vector<std::string> blacklisted;

 private:
  bool timerFired(plat::Timer*) override {
    HostedDiscoveryCallback* cb = pending;
    pending = nullptr;
    if (!cb) return false;
    if (failure)
      cb->lookupFailed(service.c_str(), *failure);
    else
      cb->serviceFound(service.c_str(), uri.c_str(), result->asMap());
    return false;
  }

  plat::Timer timer{this};
};

}  // namespace hosted::test
