// An SDisplayCallback for the display's tests: records what the display tells its owner.
#pragma once

#include <svr/agent/SDisplayCallback.h>

#include <string>
#include <utility>
#include <vector>

namespace svr::testing {

class RecordingOwner : public SDisplayCallback {
 public:
  void monitorsUpdated(const os::MonitorDescList& list, const char*, const char* current) override {
    announced.push_back({list.size(), current ? current : ""});
  }
  void quit() override {}
  void ctrlAltDelPressed(SKeyboard*) override {}
  void captureBroken(bool broken) override { captureBrokenCalls.push_back(broken); }

  // Per announcement: how many monitors, and the one shown.
  std::vector<std::pair<size_t, std::string>> announced;
  std::vector<bool> captureBrokenCalls;
};

}  // namespace svr::testing
