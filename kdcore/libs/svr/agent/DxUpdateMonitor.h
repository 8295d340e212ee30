// One output's frames turned into updates of the core's pixel buffer: the frame's moves become
// a copied region with one copy delta, its changes a changed region, both in desktop coordinates
// and clipped to the output; the copy is applied to the buffer and the changed pixels are
// translated (and turned, for a rotated output) into it.
//
// Lives on its output's worker thread and writes only the buffer's pixels inside its output.
#pragma once

#include <svr/agent/DxRotation.h>
#include <svr/agent/OutputDuplication.h>

#include <plat/OwnerThread.h>
#include <rfb/PixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <memory>
#include <vector>

namespace svr {

class DxUpdateMonitor {
 public:
  // Checks that the duplication matches its output; a mismatch throws (the core retries).
  DxUpdateMonitor(rfb::WritablePixelBuffer* destination,
                  std::unique_ptr<OutputDuplication> duplication);
  ~DxUpdateMonitor();
  DxUpdateMonitor(const DxUpdateMonitor&) = delete;
  DxUpdateMonitor& operator=(const DxUpdateMonitor&) = delete;

  // False when no frame came within timeoutMs; true when one did (out then holds its changes,
  // possibly none). Throws DuplicationLost when the output went, moved or turned.
  bool getUpdate(int timeoutMs, rfb::UpdateInfo& out);
  // Whether the foreground window moved since the last look.
  bool foregroundMoved() { return duplication_->foregroundMoved(); }

  const DxRotation& rotation() const { return rotation_; }

 private:
  void processFrame(rfb::UpdateInfo& out);
  void copyPixels(const rfb::UpdateInfo& update);
  void copyRects(const DuplMapped& mapped, const rfb::Region& changed);

  plat::OwnerThread owner_;
  rfb::WritablePixelBuffer* destination_;
  std::unique_ptr<OutputDuplication> duplication_;
  OutputDesc output_;
  DxRotation rotation_;
  rfb::TransPixelBuffer translator_;
  std::unique_ptr<rfb::FullFramePixelBuffer> frame_;  // the mapped image, the translator's source
  rfb::PixelFormat framePf_;
  rfb::Rect duplRect_;  // the texture: (0, 0, width, height)
  bool frameAcquired_ = false;
  rfb::SimpleUpdateTracker moves_;
  std::vector<DuplMoveRect> moveBuffer_;
  std::vector<rfb::Rect> dirtyBuffer_;
};

}  // namespace svr
