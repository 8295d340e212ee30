// An SServer for the agent's tests: records what a desktop reports to it.
#pragma once

#include <svr/SDesktop.h>

#include <plat/Exception.h>
#include <rfb/ConnClose.h>
#include <rfb/Cursor.h>
#include <rfb/PixelBuffer.h>
#include <rfb/Region.h>
#include <rfb/UpdateTracker.h>

#include <memory>
#include <string>
#include <vector>

namespace svr::testing {

// Each callback only bumps a counter or appends to a vector. A test can therefore read back, in
// order, everything a desktop reported.
class RecordingServer : public SServer {
 public:
  // Only the latest pointer is kept and the server does not own it; pixelBuffers counts how many
  // times it was set.
  void setPixelBuffer(const rfb::PixelBuffer* pb) override {
    this->pb = pb;
    pixelBuffers++;
  }
  void setColourMapEntries(int first, int count) override { colourMaps.push_back({first, count}); }
  void serverCutText(rfb::WireText) override {}
  void bell() override { bells++; }
  bool wantsUpdate() override { return wants; }
  void desktopFailure(const plat::Exception& e) override { failures.push_back(e.str()); }
  void closeClients(const rfb::ConnClose&) override {}
  void updateChanged(const rfb::UpdateInfo& update) override { updates.push_back(update); }
  void setCursorImage(const rfb::Cursor* cursor) override {
    // A clone is kept so that the record owns its own copy; a null cursor is recorded as a null
    // entry.
    cursors.push_back(cursor ? cursor->clone() : nullptr);
  }
  void setCursorPos(rfb::Point pos) override { positions.push_back(pos); }
  void setDesktopName(const char*) override {}
  void localInput() override { localInputs++; }
  void setBlankRegion(const rfb::Region& region) override { blankRegions.push_back(region); }
  void inputRoom() override { inputRooms++; }

  // Defaults to true, so a desktop sees a client that wants updates unless a test clears it.
  bool wants = true;
  const rfb::PixelBuffer* pb = nullptr;
  int pixelBuffers = 0;
  int localInputs = 0;
  int inputRooms = 0;
  int bells = 0;
  std::vector<std::pair<int, int>> colourMaps;
  std::vector<std::string> failures;
  std::vector<rfb::UpdateInfo> updates;
  std::vector<std::unique_ptr<rfb::Cursor>> cursors;
  std::vector<rfb::Point> positions;
  std::vector<rfb::Region> blankRegions;
};

}  // namespace svr::testing
