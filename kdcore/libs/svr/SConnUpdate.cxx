// A connection's framebuffer updates and cursor: the requested region, the tracker of what the
// viewer has not seen, the translated view, the rendered cursor and the SetCursor shape; for a
// version-6 viewer the same updates as video frames.

#include <svr/SConn.h>

#include <svr/SServerRfb.h>
#include <svr/ServerParams.h>

#include <rfb/CursorOverlayPixelBuffer.h>
#include <rfb/Proto.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <optional>
#include <utility>

namespace svr {

namespace {

// Builds the viewer's framebuffer updates: requests gather in requested_, the tracker collects
// changes and copies, and tryUpdate runs repairCursorArea, decideRenderedCursor and computeUpdate
// to fill pending_, which writeUpdate writes as a FramebufferUpdate or writeVideoFrame hands to
// the waiting RTP sender for version 6. translated_ converts the pixel source to the viewer's
// format and colour map. The cursor goes either as a SetCursor shape through the writer's callback
// or rendered into cursorRect_, whose old area is marked changed when the cursor changes or a copy
// would carry it. A failure while updating closes the connection.
plat::LogSrc& vlog() {
  static plat::LogSrc log("SConn");
  return log;
}

bool debugging() {
  return params::debugUpdates.getValue();
}

// "%dx%d at %d,%d"
plat::String rectText(const rfb::Rect& r) {
  char buf[64];
  snprintf(buf, sizeof buf, "%dx%d at %d,%d", r.width(), r.height(), r.x1, r.y1);
  return plat::String(buf);
}

}  // namespace

rfb::SMsgWriter* SConn::writer() {
  return sproto() ? sproto()->msgWriter() : nullptr;
}

const rfb::PixelBuffer* SConn::pixelSource() const {
  // Without the view the viewer gets the server's solid buffer; while the server compares, it gets
  // the compared copy instead of the live pixels.
  if (!view_) return server_->solidPixelBuffer();
  if (server_->comparing()) return server_->comparedCopy();
  return server_->pixelBuffer();
}

void SConn::addChanged(const rfb::Region& region) {
  tracker_.addChanged(region);
}

void SConn::addCopied(const rfb::Region& region, rfb::Point delta) {
  tracker_.addCopied(region, delta);
}

// --- requests and update attempts ------------------------------------------------------------

void SConn::framebufferUpdateRequest(rfb::SConnection*, const rfb::Rect& r, bool incremental,
                                     bool withdraw) {
  // Version 6 takes its frames from video.
  if (version >= rfb::Version(6, 0)) return;
  rfb::Region region(r);
  // A withdraw takes the rect out of the request unclipped and never starts an update.
  if (withdraw) {
    requested_.subtract(region);
    return;
  }
  if (debugging()) vlog().debug("framebufferUpdateRequest inc %d", incremental ? 1 : 0);
  region.intersect(fbRect);
  requested_.unite(region);
  // The rect is clipped to the framebuffer first, so a rect wholly outside it with nothing
  // requested before closes the connection.
  if (requested_.isEmpty())
    throw rfb::ConnClose("Bad FramebufferUpdateRequest rect", "BadFburRect", 7);
  // A full request resends the region as changed and disables copies for the next update.
  if (!incremental) {
    copiesAllowed_ = false;
    tracker_.addChanged(region);
    server_->markChanged(region);
  }
  // Within a turn the requests gather: the turn ends with one update for all of them.
  if (inTurn_)
    updateDue_ = true;
  else
    tryUpdate();
}

bool SConn::updateReady() const {
  // Ready when part of an update is still pending, a rendered cursor is due, or the writer has
  // something of its own to send.
  if (!pending_.isEmpty() || renderedCursorDue_) return true;
  rfb::SMsgWriter* w = const_cast<SConn*>(this)->writer();
  return w && w->needsUpdate();
}

void SConn::tryUpdate() {
  // Nothing is written before initialisation, without a request, before the desktop's pixels are
  // ready or while output is congested; the request stays for a later try.
  if (state != stateInitialised || requested_.isEmpty() || !server_->desktop()->pixelsReady() ||
      congested())
    return;
  try {
    if (debugging()) vlog().debug("tryUpdate");
    server_->processUpdate();
    repairCursorArea();
    // Nothing ready and no tracked change: the update is not computed at all.
    if (!updateReady() && tracker_.isEmpty()) return;
    decideRenderedCursor();
    computeUpdate();
    // Computing may still leave nothing, for example when every change lies outside the request.
    if (!updateReady()) return;
    if (params::earlyFburHack.getValue()) server_->desktop()->fbUpdateRequest();
    if (debugging()) {
      rfb::Region all = pending_.copied.united(pending_.changed);
      vlog().debug("writing update %s", rectText(all.extents()).c_str());
    }
    if (version >= rfb::Version(6, 0)) {
      writeVideoFrame();
    } else {
      writeUpdate();
      if (debugging()) vlog().debug("wrote update, complete %d", pending_.isEmpty() ? 1 : 0);
      // An update that leaves too much unsent starts the watch on the socket at once: the
      // viewer may never ask again.
      congested();
    }
  } catch (rfb::ConnClose& reason) {
    close(reason);
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

void SConn::computeUpdate() {
  // A partly written update is finished before anything new is taken.
  pending_.clip(requested_);
  // A partly written update stays pending, cut to the new request, and goes before any new change
  // is taken.
  if (!pending_.isEmpty()) return;
  tracker_.getUpdateInfo(pending_, requested_);
  // Copies become plain changes when useCopyRect is off or copies were disabled; after this update
  // copies are allowed again.
  if ((!useCopyRect || !copiesAllowed_) && !pending_.copied.isEmpty()) {
    pending_.changed.unite(pending_.copied);
    pending_.copied.clear();
    pending_.copyDelta = rfb::Point();
  }
  copiesAllowed_ = true;
  // The writer may widen the changed region for its alignment relative to the last written rect;
  // the intersect keeps it within the request.
  writer()->alignUpdateRegion(pending_.changed, lastWritten_.tl());
  pending_.changed.intersect(requested_);
}

void SConn::writeUpdate() {
  rfb::SMsgWriter* w = writer();
  const rfb::PixelBuffer* source = pixelSource();
  w->writeFramebufferUpdateStartFor(pending_, renderedCursorDue_);
  translated_.setSource(source);
  rfb::Region sent;
  // complete tells whether everything fitted; only the rects in sent leave pending_.changed, and
  // the rest goes in the next update.
  const bool complete = w->writeUpdateRects(pending_, translated_, *source, sent);
  pending_.copied.clear();
  pending_.copyDelta = rfb::Point();
  pending_.changed.subtract(sent);
  if (renderedCursorDue_) {
    if (debugging()) vlog().debug("writing rendered cursor %s", rectText(cursorRect_).c_str());
    const rfb::PixelBuffer& cursorPixels = server_->cursorBuffer();
    translated_.setSource(&cursorPixels);
    w->writeSingleRect(cursorRect_, translated_, cursorPixels);
    translated_.setSource(source);
    renderedCursorDue_ = false;
  }
  w->writeFramebufferUpdateEnd();
  lastWritten_ = fbRect;
  // The request is used up: the viewer must ask again before the next update.
  requested_.clear();
  // An incomplete update also disables copies for the next computeUpdate.
  if (!complete) copiesAllowed_ = false;
}

// --- video (version 6) -----------------------------------------------------------------------

void SConn::writeVideoFrame() {
  const rfb::PixelBuffer* source = pixelSource();
  lastWritten_ = fbRect;
  requested_.clear();
  // A frame always takes all of pending_, unlike a partial update.
  rfb::UpdateInfo frame = std::exchange(pending_, rfb::UpdateInfo());
  // A viewer that does not draw the cursor gets it composed into the frame's pixels; the
  // sender copies the pixels before frameGrabbed returns, so the overlay may go then.
  std::optional<rfb::CursorOverlayPixelBuffer> overlay;
  if (renderedCursorDue_) {
    if (debugging()) vlog().debug("writing rendered cursor %s", rectText(cursorRect_).c_str());
    overlay.emplace(*source, server_->cursor(), server_->cursorPos());
    // The cursor's rect joins the frame's changes so the sender takes the composed pixels there.
    frame.changed.unite(cursorRect_.intersect(fbRect));
    source = &*overlay;
    renderedCursorDue_ = false;
  }
  translated_.setSource(source);
  // The frames carry the framebuffer's size.
  writer()->clearDesktopSizePending();
  // Only a waiting sender gets the frame, and it must call requestFrame again for the next one.
  if (rtp::VideoSourceCallback* sender = std::exchange(videoSender_, nullptr))
    sender->frameGrabbed(translated_, *source, frame);
  // The overlay ends with this function, so translated_ goes back to the real source.
  translated_.setSource(pixelSource());
}

rtp::VideoSource* SConn::getVideoSource(rfb::SConnection*) {
  return view_ ? this : nullptr;
}

void SConn::requestFrame(rtp::VideoSourceCallback* sender) {
  PLAT_ASSERT_MSG(!videoSender_, "!rtpSender");
  const bool wanted = server_->wantsUpdate();
  // On the first frame a viewer without true colour gets its colour map.
  if (!colourMapSettled) {
    colourMapSettled = true;
    if (!pf.trueColour) colourMapNeeded(this);
  }
  // Each frame asks for the whole framebuffer; an empty framebuffer asks for nothing.
  requested_ = fbRect.isEmpty() ? rfb::Region() : rfb::Region(fbRect);
  videoSender_ = sender;
  // The desktop is asked for pixels only when the server does not already want an update.
  if (state != stateClosed && !wanted && !requested_.isEmpty())
    server_->desktop()->fbUpdateRequest();
  tryUpdate();
}

void SConn::addVideoRegion(rtp::VideoSourceCallback*, const rfb::Region& region, bool serverWide,
                           bool noCopies) {
  rfb::Region lost = region;
  lost.intersect(fbRect);
  lostRegion_.unite(lost);
  if (serverWide) server_->markChanged(lost);
  if (noCopies) copiesAllowed_ = false;
  // The timer starts only with the first loss, so losses are flushed at most one timeout after the
  // first one.
  plat::Timer& t = timers_[lostRegionTimer].timer;
  if (!t.isRunning()) t.start(params::flushLostRegionTimeout.getValue());
}

rfb::Rect SConn::getRect() {
  return fbRect;
}

void SConn::setPixelFormat(const rfb::PixelFormat& newPf) {
  rfb::SConnection::setPixelFormat(newPf);
}

rfb::PixelFormat SConn::getPixelFormat() {
  return pf;
}

void SConn::stopVideo(rtp::VideoSourceCallback*) {
  // Without a request or a sender, tryUpdate writes nothing until the next requestFrame.
  requested_.clear();
  videoSender_ = nullptr;
}

void SConn::flushLostRegion() {
  tracker_.addChanged(lostRegion_);
  lostRegion_.clear();
  timers_[lostRegionTimer].timer.stop();
}

// --- the view of the framebuffer -------------------------------------------------------------

void SConn::setupView() {
  const rfb::PixelBuffer* pb = server_->pixelBuffer();
  rfb::PixelFormat serverPf = pb->getPf();
  // The desktop may adjust the buffer's format before it becomes the viewer's default.
  server_->desktop()->getPixelFormat(serverPf);
  pf = serverPf;
  char text[rfb::PixelFormat::printBufferSize] = "";
  serverPf.print(text);
  vlog().info("Server default pixel format %s", text);
  translated_.setPf(serverPf);
  fbRect = lastWritten_ = pb->getRect();
  pixelBufferChanged();
  // The first update covers the whole framebuffer.
  tracker_.addChanged(rfb::Region(fbRect));
}

void SConn::pixelBufferChanged() {
  if (!active()) return;
  const rfb::PixelBuffer* pb = server_->pixelBuffer();
  if (!pb) return;
  translated_.setSource(pixelSource());
  if (!pf.trueColour) colourMapChanged(0, 0);
  const rfb::Rect newRect = pb->getRect();
  if (newRect == fbRect) return;
  const rfb::Rect oldRect = fbRect;
  fbRect = newRect;
  vlog().info("Pixel buffer %s depth %d", rectText(fbRect).c_str(), pb->getPf().depth);
  // Viewers below version 4 get the whole new framebuffer as changed.
  if (version < rfb::Version(4, 0)) {
    tracker_.clear();
    tracker_.addChanged(rfb::Region(fbRect));
  }
  // What is pending keeps its place, cut to the new size.
  tracker_.flushPendingCopy();
  // The tracker is rebuilt with its copies and changes cut to the new rect, e.g. shrinking from
  // 1024x768 to 800x600 drops every change beyond 800x600.
  rfb::UpdateInfo kept;
  kept.copied = tracker_.getCopied();
  kept.copyDelta = tracker_.getCopyDelta();
  kept.changed = tracker_.getChanged();
  kept.clip(rfb::Region(fbRect));
  tracker_.clear();
  if (!kept.copied.isEmpty()) tracker_.addCopied(kept.copied, kept.copyDelta);
  if (!kept.changed.isEmpty()) tracker_.addChanged(kept.changed);
  tracker_.flushPendingCopy();
  cursorRect_ = cursorRect_.intersect(fbRect);
  // Rects kept for the viewer move with the origin; with the same top-left the shift is zero.
  const rfb::Point shift = fbRect.tl() - oldRect.tl();
  lastWritten_ = lastWritten_.translate(shift).intersect(fbRect);
  // An empty result means nothing is requested until the viewer asks again.
  if (!requested_.isEmpty()) {
    requested_.translate(shift);
    requested_.intersect(lastWritten_);
  }
  if (state == stateInitialised) {
    // A size change after initialisation needs desktop-resize support, or the connection closes.
    if (!supportsDesktopResize)
      throw rfb::ConnClose("Client does not support desktop resize", "NoDesktopResize", 3);
    writer()->setDesktopSizePending();
  }
}

void SConn::setPixelFormat(rfb::SConnection*, const rfb::PixelFormat& newPf) {
  char text[rfb::PixelFormat::printBufferSize] = "";
  newPf.print(text);
  vlog().info("Client pixel format %s", text);
  translated_.setPf(newPf);
  colourMapChanged(0, 0);
  // The cursor shape depends on the format, so SetCursor is set to go again.
  if (state == stateInitialised && view_ && supportsLocalCursor) writer()->setCursorCallback(this);
}

void SConn::colourMapNeeded(rfb::SConnection*) {
  colourMapChanged(0, 0);
}

void SConn::colourMapChanged(int first, int count) {
  const rfb::PixelBuffer* pb = server_->pixelBuffer();
  if (!active() || !view_ || !pb) return;
  const bool fbTrueColour = pb->getPf().trueColour;
  if (fbTrueColour && pf.trueColour) return;
  if (!fbTrueColour) {
    // A palette framebuffer resets the translation's map; a true-colour viewer then gets the whole
    // framebuffer redrawn instead of map entries.
    translated_.setColourMap(nullptr);
    if (pf.trueColour) {
      tracker_.addChanged(rfb::Region(fbRect));
      return;
    }
  }
  if (pf.trueColour || !colourMapSettled || !sproto()) return;
  // count 0 means every entry from first, e.g. depth 8 and first 0 give 256.
  if (count == 0) count = (1 << pf.depth) - first;
  sproto()->writeSetColourMapEntries(first, count, *translated_.getColourMap());
}

// --- the cursor ------------------------------------------------------------------------------

bool SConn::needsRenderedCursor() const {
  if (state != stateInitialised || !view_) return false;
  // The viewer steers when its last position is the server's cursor position, or it moved within
  // the last second and no local input is active.
  const bool steering =
      lastPointerPos_ == server_->cursorPos() ||
      (timers_[pointerActivityTimer].timer.isRunning() && !server_->localInputActive());
  // A rendered cursor is needed unless the viewer draws its own, its pointer is absolute and it
  // steers.
  return !(supportsLocalCursor && !relative_ && steering);
}

void SConn::cursorChanged() {
  if (state != stateInitialised) return;
  cursorChanged_ = true;
  if (view_ && needsRenderedCursor()) renderedCursorDue_ = true;
}

void SConn::cursorShapeChanged() {
  if (state != stateInitialised || !view_ || !supportsLocalCursor) return;
  writer()->setCursorCallback(this);
  // An update goes at once only when the writer has something to send.
  if (writer()->needsUpdate()) tryUpdate();
}

void SConn::localCursorSupportChanged(rfb::SConnection*) {
  if (!supportsLocalCursor) return;
  cursorChanged_ = true;
  renderedCursorDue_ = needsRenderedCursor();
  if (state == stateInitialised && view_) {
    writer()->setCursorCallback(this);
    if (writer()->needsUpdate()) tryUpdate();
  }
}

void SConn::writeSetCursor(rfb::SMsgWriter& w) {
  if (debugging())
    vlog().debug("writing SetCursor %s", rectText(server_->cursor().image.getRect()).c_str());
  w.writeSetCursor(server_->cursor(), translated_.getColourMap());
}

void SConn::repairCursorArea() {
  tracker_.flushPendingCopy();
  if (!tracker_.getCopied().isEmpty() && !cursorRect_.isEmpty()) {
    // A copy would carry the old rendered cursor along.
    const rfb::Rect moved = cursorRect_.translate(tracker_.getCopyDelta()).intersect(fbRect);
    const rfb::Region movedRegion(moved);
    // Only when the copy reaches the moved rect: a copy by (10,0) over a cursor at 100,100 marks
    // the area at 110,100 changed.
    if (tracker_.getCopied().intersects(movedRegion)) tracker_.addChanged(movedRegion);
  }
  if (cursorChanged_) {
    // The viewer still shows the old rendered cursor there.
    tracker_.addChanged(rfb::Region(cursorRect_));
    cursorRect_ = rfb::Rect();
    cursorChanged_ = false;
  }
}

void SConn::decideRenderedCursor() {
  if (!needsRenderedCursor()) {
    renderedCursorDue_ = false;
    return;
  }
  // The rendered cursor is limited to the extents of the request; with no overlap nothing is
  // drawn.
  cursorRect_ = server_->cursorBuffer().getRect().intersect(requested_.extents());
  if (cursorRect_.isEmpty()) {
    renderedCursorDue_ = false;
    return;
  }
  tracker_.flushPendingCopy();
  const rfb::Region cursorRegion(cursorRect_);
  // Drawn when something under it changes or is copied; otherwise it stays as cursorChanged left
  // it.
  if (tracker_.getCopied().intersects(cursorRegion) ||
      tracker_.getChanged().intersects(cursorRegion))
    renderedCursorDue_ = true;
}

}  // namespace svr
