// A service manager in memory: services, their states after a start or stop that settles a
// few state reads later, and counts of what was asked.

#pragma once

#include <os/Service.h>
#include <os/ServiceControl.h>

#include <plat/Exception.h>

#include <cerrno>
#include <map>
#include <string>

namespace os {

class FakeScm : public ScmBackend {
 public:
  struct Entry {
    ServiceConfig config;
    uint32_t state = kServiceStopped;
  };
  std::map<std::string, Entry> services;
  // State reads after a start or stop before the service gets there; -1: never.
  int settleAfter = 1;
  int starts = 0, stops = 0, reads = 0, sleptMs = 0;
  bool failChanges = false;

  bool open(bool) override { return true; }
  bool exists(const char* name) override { return services.count(name) > 0; }
  uint32_t state(const char* name) override {
    Entry& e = services.at(name);
    ++reads;
    if (pending_ && settleAfter >= 0 && --left_ < 0) {
      e.state = target_;
      pending_ = false;
    }
    return e.state;
  }
  void create(const char* name, const ServiceConfig& c) override { services[name].config = c; }
  ServiceConfig config(const char* name) override {
    auto it = services.find(name);
    if (it == services.end()) throw plat::SystemException("config", ENOENT);
    return it->second.config;
  }
  void setConfig(const char* name, const ServiceConfig& c) override {
    if (failChanges) throw plat::SystemException("setConfig", EACCES);
    services.at(name).config = c;
  }
  void secure(const char*) override {}
  bool start(const char* name) override {
    ++starts;
    return settle(name, kServiceRunning);
  }
  bool stop(const char* name) override {
    ++stops;
    return settle(name, kServiceStopped);
  }
  void remove(const char* name) override { services.erase(name); }
  void sleep(int ms) override { sleptMs += ms; }

 private:
  bool settle(const char* name, uint32_t target) {
    if (services.at(name).state == target) return false;
    pending_ = true;
    target_ = target;
    left_ = settleAfter;
    return true;
  }
  bool pending_ = false;
  uint32_t target_ = 0;
  int left_ = 0;
};

}  // namespace os
