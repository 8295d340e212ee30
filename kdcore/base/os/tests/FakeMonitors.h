// Physical monitors in memory for the tests of monitor power: their power modes, readable from
// the test's thread while the blanker's thread switches them.
#pragma once

#include <os/PhysicalMonitor.h>
#include <plat/tests/Eventually.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace os::testing {

// Monitors whose power modes the test reads from its own thread.
struct Panel {
  std::mutex lock;
  std::vector<uint32_t> modes;
  std::vector<uint32_t> writes;  // of monitor 0
  std::chrono::milliseconds delay{0};
  int scans = 0;
  uint32_t mode(int i) {
    std::lock_guard<std::mutex> g(lock);
    return modes[i];
  }
};

class PanelControl : public MonitorPowerControl {
 public:
  PanelControl(Panel& p, int i) : p_(p), i_(i) {}
  const char* description() const override { return "panel"; }
  plat::String capabilities() override { return plat::String("(vcp(D6(01 04)))"); }
  uint32_t getPowerMode() override { return p_.mode(i_); }
  void setPowerMode(uint32_t v) override {
    std::this_thread::sleep_for(p_.delay);
    std::lock_guard<std::mutex> g(p_.lock);
    p_.modes[i_] = v;
    if (i_ == 0) p_.writes.push_back(v);
  }

 private:
  Panel& p_;
  int i_;
};

class PanelSource : public MonitorPowerSource {
 public:
  explicit PanelSource(Panel& p) : p_(p) {}
  int displayMonitors() override {
    std::lock_guard<std::mutex> g(p_.lock);
    p_.scans++;
    return static_cast<int>(p_.modes.size());
  }
  std::vector<std::unique_ptr<MonitorPowerControl>> physicalMonitors(int i) override {
    std::vector<std::unique_ptr<MonitorPowerControl>> list;
    list.push_back(std::make_unique<PanelControl>(p_, i));
    return list;
  }

 private:
  Panel& p_;
};

using plat::test::eventually;

}  // namespace os::testing
