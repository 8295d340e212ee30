// A server connection's callback that records what the connection reports.

#pragma once

#include <rfb/SConnection.h>

#include <string>
#include <utility>
#include <vector>

namespace rfb::testing {

// Each override appends its arguments to a vector, in call order, so that tests compare whole
// sequences. The relative flag of pointer events is dropped.
struct Recorder : SConnCallback {
  void clientCutText(Connection*, WireText text) override {
    cutTexts.emplace_back(text.data, text.length);
  }
  void syncReceived(Connection*, uint32_t id, bool response) override {
    syncs.emplace_back(id, response);
  }
  void closing(Connection*, const ConnClose& reason) override {
    // Stored as "text|reason|code"; an empty text or reason leaves an empty field.
    closes.push_back(std::string(reason.text()) + "|" + reason.reason() + "|" +
                     std::to_string(reason.code));
  }
  // Counts calls only; the tests expect one call per connection that needs a palette.
  void colourMapNeeded(SConnection*) override { ++colourMapCalls; }
  void framebufferUpdateRequest(SConnection*, const Rect& r, bool incremental,
                                bool withdraw) override {
    requests.push_back({r, incremental, withdraw});
  }
  void keyEvent(SConnection*, uint32_t key, bool down) override { keys.emplace_back(key, down); }
  void pointerEvent(SConnection*, Point pos, int mask, bool relative) override {
    pointers.emplace_back(pos, mask);
  }
  void clientInit(SConnection*, bool shared) override { inits.push_back(shared); }

  // Each framebufferUpdateRequest stores its rectangle and both flags here.
  struct Request {
    Rect r;
    bool incremental, withdraw;
  };
  std::vector<std::string> cutTexts, closes;
  std::vector<std::pair<uint32_t, bool>> syncs, keys;
  std::vector<std::pair<Point, int>> pointers;
  std::vector<Request> requests;
  std::vector<bool> inits;
  int colourMapCalls = 0;
};

}  // namespace rfb::testing
