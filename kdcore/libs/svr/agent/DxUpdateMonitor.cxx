/*
 * Turns one output's duplicated frames into updates on the desktop. getUpdate checks that the
 * output is unchanged, releases the previous frame and acquires the next one. processFrame turns
 * the move and dirty rectangles into copied and changed desktop regions. copyPixels applies the
 * copies to the destination buffer and converts the changed pixels into it, rotating them as
 * needed.
 */
#include <svr/agent/DxUpdateMonitor.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <rfb/PixelRows.h>
#include <rfb/Region.h>

#include <climits>
#include <cstdio>

namespace svr {

namespace {

plat::LogSrc vlog("DxUpdateMonitor");

// The index passed to dxFrameFormat as badFormat.
plat::IntParameter dxBadFormat("DxBadFormat",
                               "How to read the screen's pixels where the X server's 32-bit "
                               "images are not byte BGRX (as on a screen of depth 30): as byte "
                               "BGRX (0), byte RGBX (1) or 32-bit words R10G10B10X2 (2)",
                               0, true, nullptr, 0, INT_MAX);

// Formats into the caller's buffer, so several rectangles need separate buffers.
const char* printRect(const rfb::Rect& r, char (&buf)[64]) {
  snprintf(buf, sizeof buf, "%dx%d at %d,%d", r.width(), r.height(), r.x1, r.y1);
  return buf;
}

}  // namespace

// output_ and rotation_ are built from duplication_ in the initialiser list, so they rely on
// duplication_ having been set first.
DxUpdateMonitor::DxUpdateMonitor(rfb::WritablePixelBuffer* destination,
                                 std::unique_ptr<OutputDuplication> duplication)
    : destination_(destination),
      duplication_(std::move(duplication)),
      output_(duplication_->describeOutput()),
      rotation_(output_.rotation, output_.desktopCoords) {
  // The translator converts the frame's format into the destination's format.
  translator_.setPf(destination_->getPf());
  DuplicationDesc dupl = duplication_->describe();
  duplRect_ = rfb::Rect(0, 0, dupl.width, dupl.height);
  char buf[64];
  vlog.debug("Display %s %s %.1fHz rot=%d mem=%d format=%d",
             output_.name.c_str() ? output_.name.c_str() : "",
             printRect(output_.desktopCoords, buf), dupl.refreshHz, output_.rotation,
             dupl.inSystemMemory ? 1 : 0, dupl.format);
  // A duplication that does not match its output is a failed attempt like any other: the core
  // drops its displays and tries again.
  if (!output_.attached) throw plat::Exception("Output is not attached to the desktop");
  // The duplication's size is compared with the output's desktop size before the texture rectangle
  // is swapped below.
  if (dupl.width != output_.desktopCoords.width() || dupl.height != output_.desktopCoords.height())
    throw plat::Exception("Unexpected dupl size %dx%d", dupl.width, dupl.height);
  if (dupl.rotation != output_.rotation)
    throw plat::Exception("Unexpected dupl rotation %d", dupl.rotation);
  if (dupl.format != duplFormatBgrx) vlog.info("Bad desktop duplication format %d", dupl.format);
  framePf_ = dxFrameFormat(dupl.format, dxBadFormat.getValue());
  // The texture keeps the output's unrotated orientation.
  if (rotation_.r == 1 || rotation_.r == 3) duplRect_ = rfb::Rect(0, 0, dupl.height, dupl.width);
}

DxUpdateMonitor::~DxUpdateMonitor() {
  // A frame still held from the last getUpdate is released here.
  if (frameAcquired_) duplication_->releaseFrame();
}

bool DxUpdateMonitor::getUpdate(int timeoutMs, rfb::UpdateInfo& out) {
  owner_.check("DxUpdateMonitor::getUpdate");
  OutputDesc now = duplication_->describeOutput();
  // Any change in attachment, rotation or place of the output ends this monitor with
  // DuplicationLost, because rotation_ and duplRect_ were computed for the old ones.
  if (!now.attached) throw DuplicationLost("Monitor attachment changed");
  if (now.rotation != output_.rotation) throw DuplicationLost("Monitor rotation changed");
  if (now.desktopCoords != output_.desktopCoords) throw DuplicationLost("Monitor coords changed");
  // A frame stays acquired between calls and is released only just before the next one is
  // acquired.
  if (frameAcquired_) {
    frameAcquired_ = false;
    duplication_->releaseFrame();
  }
  bool newImage = false;
  // On a timeout nothing is held and out is left untouched.
  if (!duplication_->acquireNextFrame(timeoutMs, newImage)) return false;
  frameAcquired_ = true;
  // A frame that only moved the pointer changes no pixel.
  if (newImage) processFrame(out);
  return true;
}

void DxUpdateMonitor::processFrame(rfb::UpdateInfo& out) {
  moveBuffer_.clear();
  duplication_->getMoveRects(moveBuffer_);
  for (const DuplMoveRect& move : moveBuffer_) {
    rfb::Rect d = rotation_.toDesktop(move.dest);
    // The move's source rectangle is its destination shifted to the source point. The delta is
    // measured between the two after rotation. For r 0, a destination at (10,10) with source point
    // (0,0) gives delta (10,10).
    rfb::Rect source = move.dest.translate(move.source - move.dest.tl());
    rfb::Point delta = d.tl() - rotation_.toDesktop(source).tl();
    moves_.addCopied(rfb::Region(d), delta);
  }
  // Moves are merged in moves_ and then read out, and moves_ is cleared so the next frame starts
  // empty.
  moves_.flushPendingCopy();
  out.copied = moves_.getCopied();
  out.copyDelta = moves_.getCopyDelta();
  out.changed = moves_.getChanged();
  moves_.clear();

  dirtyBuffer_.clear();
  duplication_->getDirtyRects(dirtyBuffer_);
  for (const rfb::Rect& r : dirtyBuffer_)
    out.changed.unite(rotation_.toDesktop(r));

  // Keeps the update within the output's own rectangle on the desktop.
  out.clip(rfb::Region(rotation_.toDesktop(duplRect_)));
  copyPixels(out);
}

void DxUpdateMonitor::copyPixels(const rfb::UpdateInfo& update) {
  // Copies go first, because their sources refer to buffer contents from before this frame's
  // changed pixels are written.
  if (!update.copied.isEmpty()) destination_->applyCopy(update);
  if (update.changed.isEmpty()) return;
  // Only the texture area behind the changed region is mapped.
  rfb::Region texture;
  for (const auto& box : update.changed.boxes())
    texture.unite(rotation_.toTexture(rfb::Rect(box.x1, box.y1, box.x2, box.y2)));
  DuplMapped mapped = duplication_->map(texture);
  try {
    copyRects(mapped, update.changed);
  } catch (...) {
    // The frame is unmapped on a failure as well before the exception is passed on.
    duplication_->unmap();
    throw;
  }
  duplication_->unmap();
}

void DxUpdateMonitor::copyRects(const DuplMapped& mapped, const rfb::Region& changed) {
  int bytesPerPixel = framePf_.bpp / 8;
  // A null mapping, or a pitch shorter than a texture row, is refused before any pixel is read.
  if (!mapped.bits || mapped.pitch < duplRect_.width() * bytesPerPixel)
    throw plat::Exception("Mapped frame too small (pitch %d)", mapped.pitch);
  // The wrapper outlives the call so that the translator keeps its tables between frames.
  auto frame = std::make_unique<rfb::FullFramePixelBuffer>(framePf_, duplRect_, nullptr,
                                                           const_cast<uint8_t*>(mapped.bits),
                                                           mapped.pitch / bytesPerPixel);
  translator_.setSource(frame.get());
  frame_ = std::move(frame);
  int outBytes = destination_->bytesPerPixel();
  for (const auto& box : changed.boxes()) {
    // The box is clipped to the texture, then to the destination, and t is computed again from the
    // clipped r, so source and destination are the same size.
    rfb::Rect t =
        rotation_.toTexture(rfb::Rect(box.x1, box.y1, box.x2, box.y2)).intersect(duplRect_);
    rfb::Rect r = rotation_.toDesktop(t).intersect(destination_->getRect());
    if (r.isEmpty()) continue;
    t = rotation_.toTexture(r);
    int dstStride, srcStride;
    uint8_t* dst = destination_->getPixelsRW(r, &dstStride);
    const uint8_t* src = translator_.getPixelsR(t, &srcStride);
    // Copies from texture to desktop orientation, turning the pixels by rotation_.r quarter turns.
    rfb::copyPixelsRotated(src, dst, rfb::Point(r.width(), r.height()), outBytes, srcStride,
                           dstStride, rotation_.r);
  }
}

}  // namespace svr
