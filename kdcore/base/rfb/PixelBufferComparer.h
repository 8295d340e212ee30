// Drops from an update every 16 x 16 block whose pixels did not really change, by comparing the
// live buffer with a copy of what the viewer is believed to show.
#pragma once

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <optional>
#include <vector>

namespace rfb {

class PixelBufferComparer {
 public:
  static constexpr int blockSize = 16;

  PixelBufferComparer();

  // Null frees the reference copy.
  void setPixelBuffer(const PixelBuffer* pb);
  // Makes ui.changed exactly the blocks that differ (updating the reference copy), drops them
  // from ui.copied, and adds the whole buffer after a change of format or the new area after a
  // change of size.
  void compare(UpdateInfo& ui);
  // Copies the region from the live buffer into the reference copy.
  void updateCopy(const Region& region);

  // Overrides the SimpleRegions setting: unchanged solid blocks that continue a run of changed
  // blocks are reported too, which keeps the region simpler.
  void setSimpleRegions(std::optional<bool> on) { simpleRegions_ = on; }
  // The reference copy: the pixels the viewers are believed to show.
  const ManagedPixelBuffer& copy() const { return copy_; }

 private:
  Region syncFormatAndSize(UpdateInfo& ui);
  void compareRect(const Rect& r, std::vector<Rect>& changed, bool simple);

  const PixelBuffer* pb_ = nullptr;
  ManagedPixelBuffer copy_;
  std::optional<bool> simpleRegions_;
  std::vector<int> firstDiff_;
};

}  // namespace rfb
