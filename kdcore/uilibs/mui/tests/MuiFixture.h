// The headless toolkit for a test: installed for the test's life, with a dialog to build in.
#pragma once

#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mui::test {

class MuiTest : public ::testing::Test {
 protected:
  MuiTest() : dialog(MuDialog::create("dlg", "Test", {300, 200}, 0, nullptr, 0)) {}

  // A spacer of a natural size: exact lengths without text.
  MuSpacer* box(MuContainer* parent, int width, int height) {
    return MuSpacer::create(parent, width, height);
  }

  MuiHeadless toolkit;
  std::unique_ptr<MuDialog> dialog;
};

// Records the events it hears as "<source path>:<code>".
struct EventLog : MuObserver {
  void notify(MuElement* source, MuEventType event) override {
    plat::String path = source->getPath();
    events.push_back(std::string(path.c_str() ? path.c_str() : "") + ":" + std::to_string(event));
    MuObserver::notify(source, event);
  }
  std::vector<std::string> events;
};

}  // namespace mui::test
