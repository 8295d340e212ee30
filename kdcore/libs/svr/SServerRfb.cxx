/*
 * Implements the RFB server that sits between one desktop and its viewer connections. Desktop
 * reports fan out through forEachConn, which works on a copy of the list and closes only a
 * connection that throws. processUpdate drains the shared tracker once per report, grabs the
 * touched pixels and optionally compares them, adds the result to each connection that can view,
 * and then refreshes the rendered cursor. Viewer input first passes the pointer-ownership and
 * local-input checks, then runs from inputHead_ through any filters to finalInput_. The desktop
 * starts when a connection asks for it and stops when no active connection remains.
 */
#include <svr/SServerRfb.h>

#include <svr/KeyRemapper.h>
#include <svr/SConn.h>
#include <svr/ServerParams.h>
#include <svr/SvrTexts.h>

#include <rfb/Encoder.h>
#include <rfbenc/StandardEncoders.h>
#include <rfbext/StandardExtensions.h>
#include <rfbsec/SProtoV4Down.h>
#include <rfbsec/SProtoV6.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace svr {

namespace {

// A function-local static, so the log source is built on its first use, whatever the order of
// static initialisation.
plat::LogSrc& vlog() {
  static plat::LogSrc log("SServerRfb");
  return log;
}

// Registration happens during static initialisation; the stored value is never read.
[[maybe_unused]] const int gTexts = registerTranslations();

// X keysyms used by handleKeyEvent to turn a left tab into Shift plus Tab.
constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kShiftR = 0xFFE2;
constexpr uint32_t kTab = 0xFF09;
constexpr uint32_t kIsoLeftTab = 0xFE20;

}  // namespace

SServerRfb::SServerRfb(const char* name, SDesktop* desktop, rfb::SSecTypeFactoryMgr* secTypes,
                       rfb::SCipherFactoryMgr* ciphers, kdauth::SAuthProtoFactory* authProto,
                       bool registerV6)
    : blacklist_(vlog()),
      desktop_(desktop),
      name_(name),
      defaultCursor_(rfb::PixelFormat::argb8888Native(), nullptr, rfb::Rect()),
      cursor_(defaultCursor_.clone()),
      cursorBuffer_(rfb::PixelFormat(), rfb::Rect()),
      finalInput_(desktop),
      secTypes_(secTypes),
      ciphers_(ciphers),
      authProto_(authProto) {
  vlog().debug("creating server %s", name_.c_str());
  // Versions 3 to 5 always; version 6 when asked (else its feature switches it).
  rfb::registerProtoFactories();
  if (registerV6) rfb::registerProtoV6(true);
  rfb::registerStandardEncoders();
  rfb::registerMediaEncoders();
  // The chain starts with no filters: the head points straight at the final handler, which was
  // built with the desktop.
  inputHead_.next = &finalInput_;
  for (rfb::Extension* ext : rfbext::standardExtensions(&vlog()))
    addRemoveExtension(ext, true);
  // Registered so that switching off pointer or key acceptance releases whatever viewers hold (see
  // parameterChanged).
  params::acceptPointerEvents.registerCallback(this, true);
  params::acceptKeyEvents.registerCallback(this, true);
}

SServerRfb::~SServerRfb() {
  vlog().debug("shutting down server %s", name_.c_str());
  params::acceptKeyEvents.registerCallback(this, false);
  params::acceptPointerEvents.registerCallback(this, false);
  rfb::ConnClose reason(loc::tr("svr_server_exit"), "ServerShutdown",
                        rfb::ConnClose::codeTellPeer | rfb::ConnClose::codeShowText);
  // Every peer is told the reason before any connection is deleted.
  closeClients(reason);
  // The loop reads front() on each pass, so it ends only if deleting a connection takes it out of
  // conns_.
  while (!conns_.empty())
    delete conns_.front();
  localInputTimer_.stop();
  updateRetryTimer_.stop();
}

void SServerRfb::accept(io::Io* io) {
  // Must run on the owning thread. A connection carrying connTransfer is accepted and listed but
  // not started here.
  owner_.check("svr::SServerRfb");
  auto* conn = new SConn(this);
  conn->accept(io);
  conns_.push_front(conn);
  if (!io->hasProperty("connTransfer")) conn->start();
}

template <typename Fn>
void SServerRfb::forEachConn(Fn fn) {
  // A connection may close (not delete itself) from inside; the list stays as it is.
  std::vector<SConn*> list(conns_.begin(), conns_.end());
  for (SConn* c : list) {
    try {
      fn(c);
    } catch (plat::Exception& e) {
      c->closeOnException(e);
    }
  }
}

// --- the desktop's reports -------------------------------------------------------------------

void SServerRfb::setPixelBuffer(const rfb::PixelBuffer* pb) {
  // A null buffer is accepted only while the desktop is stopped.
  PLAT_ASSERT_MSG(pb || !desktopStarted_, "pb || !desktopStarted");
  pb_ = pb;
  // solid_ takes the buffer's format, rectangle and colour map. For a null buffer, solid_ and the
  // comparer are cleared and all other state is left as it was.
  solid_.reset(pb ? new rfb::SolidPixelBuffer(pb->getPf(), pb->getRect(), pb->getColourMap())
                  : nullptr);
  comparer_.setPixelBuffer(pb);
  if (!pb) return;
  // A new buffer resets the tracker to the whole rectangle changed, and marks the cursor image for
  // rendering again.
  tracker_.clear();
  tracker_.addChanged(rfb::Region(pb->getRect()));
  cursorBuffer_.setPf(pb->getPf());
  cursorBuffer_.setColourMap(pb->getColourMap());
  cursorRendered_ = false;
  // The order is: connections are told, then the owner's callback runs, and only then is an update
  // attempted.
  forEachConn([](SConn* c) { c->pixelBufferChanged(); });
  if (callback_) callback_->pixelBufferChanged(this);
  forEachConn([](SConn* c) { c->tryUpdate(); });
}

void SServerRfb::setColourMapEntries(int first, int count) {
  forEachConn([=](SConn* c) { c->colourMapChanged(first, count); });
}

void SServerRfb::serverCutText(rfb::WireText text) {
  forEachConn([=](SConn* c) { c->sendCutText(text); });
}

void SServerRfb::bell() {
  forEachConn([](SConn* c) { c->sendBell(); });
}

bool SServerRfb::wantsUpdate() {
  // Counts every listed connection, active or not, that has an outstanding request.
  return std::any_of(conns_.begin(), conns_.end(),
                     [](SConn* c) { return !c->requested().isEmpty(); });
}

void SServerRfb::desktopFailure(const plat::Exception& e) {
  closeClients(rfb::ConnClose(e.str(), e.typeName(), 7));
}

void SServerRfb::closeClients(const rfb::ConnClose& reason) {
  forEachConn([&](SConn* c) { c->close(reason); });
}

void SServerRfb::closeOtherClients(const rfb::ConnClose& reason, SConn* except) {
  forEachConn([&](SConn* c) {
    if (c != except) c->close(reason);
  });
}

void SServerRfb::updateChanged(const rfb::UpdateInfo& update) {
  if (!update.copied.isEmpty()) tracker_.addCopied(update.copied, update.copyDelta);
  if (!update.changed.isEmpty()) tracker_.addChanged(update.changed);
  forEachConn([](SConn* c) { c->tryUpdate(); });
}

void SServerRfb::setAudioSource(aud::AudioSource* source) {
  if (source == audioSource_) return;
  audioSource_ = source;
  forEachConn([](SConn* c) { c->audioSourceChanged(); });
}

void SServerRfb::setDesktopName(const char* name) {
  if (name_ == name) return;
  name_ = name;
  forEachConn([](SConn* c) { c->nameChanged(); });
}

// --- updates ---------------------------------------------------------------------------------

bool SServerRfb::comparing() const {
  return params::compareFB.getValue();
}

void SServerRfb::processUpdate() {
  // The pending copy is flushed first so it becomes part of this update. The tracker is cleared
  // straight after, so each report is taken only once.
  tracker_.flushPendingCopy();
  rfb::UpdateInfo update;
  update.copied = tracker_.getCopied();
  update.copyDelta = tracker_.getCopyDelta();
  update.changed = tracker_.getChanged();
  tracker_.clear();
  // touched is captured before compare, which may shrink update. For example, a changed rectangle
  // 0,0-10,10 found identical leaves update.changed empty, so no connection gets it, but
  // renderCursor still checks that rectangle.
  const rfb::Region touched = update.copied.united(update.changed);
  if (!update.isEmpty() && pb_) {
    pb_->grabRegion(touched);
    if (comparing()) {
      comparer_.compare(update);
      if (params::debugUpdates.getValue())
        vlog().debug("done compare, empty %d", update.isEmpty() ? 1 : 0);
    }
    for (SConn* c : conns_) {
      // Connections that cannot view receive no regions.
      if (!c->canView()) continue;
      if (!update.copied.isEmpty()) c->addCopied(update.copied, update.copyDelta);
      if (!update.changed.isEmpty()) c->addChanged(update.changed);
    }
  }
  renderCursor(touched);
}

// --- cursor ----------------------------------------------------------------------------------

void SServerRfb::setCursorImage(const rfb::Cursor* cursor) {
  // A null cursor selects the default one. It is cropped before the comparison, so shapes that are
  // equal after cropping notify nobody.
  std::unique_ptr<rfb::Cursor> c = (cursor ? *cursor : defaultCursor_).clone();
  c->crop();
  if (c->equals(*cursor_)) return;
  cursor_ = std::move(c);
  cursorRendered_ = false;
  forEachConn([](SConn* conn) {
    conn->cursorChanged();
    conn->cursorShapeChanged();
  });
  // Viewers that see the cursor rendered into the picture need an update for the new shape too.
  updateRetryTimer_.start(0);
}

void SServerRfb::setCursorPos(rfb::Point pos) {
  if (pos == cursorPos_) return;
  cursorPos_ = pos;
  cursorRendered_ = false;
  forEachConn([](SConn* c) { c->cursorChanged(); });
  updateRetryTimer_.start(0);
}

bool SServerRfb::anyConnNeedsRenderedCursor() const {
  return std::any_of(conns_.begin(), conns_.end(),
                     [](SConn* c) { return c->needsRenderedCursor(); });
}

void SServerRfb::renderCursor(const rfb::Region& region) {
  // Returns without touching cursorRendered_ when there is no buffer or no connection needs a
  // rendered cursor.
  if (!pb_ || !anyConnNeedsRenderedCursor()) return;
  // The image rectangle is moved to cursorPos_ and clipped to the screen. For example, an image
  // rectangle 0,0-16,16 at (630,470) on a 640x480 buffer gives r = 630,470-640,480.
  const rfb::Rect r = cursor_->image.getRect().translate(cursorPos_).intersect(pb_->getRect());
  // A rendered cursor is redone only where region overlaps it. One marked stale by a shape,
  // position or buffer change is always redone.
  if (cursorRendered_ && !region.intersects(rfb::Region(r))) return;
  cursorBuffer_.setPosition(r.tl());
  cursorBuffer_.setSize(r.width(), r.height());
  if (!r.isEmpty()) {
    // While comparing, the pixels come from the comparer's copy, which is also what the
    // connections read from then.
    const rfb::PixelBuffer& from = comparing() ? comparer_.copy() : *pb_;
    int stride;
    uint8_t* dst = cursorBuffer_.getPixelsRW(r, &stride);
    from.getImage(dst, r, stride);
    cursor_->renderOnto(cursorBuffer_, cursorPos_);
  }
  cursorRendered_ = true;
}

// --- connections -----------------------------------------------------------------------------

void SServerRfb::startDesktop() {
  if (desktopStarted_) return;
  vlog().debug("starting desktop");
  desktop_->start(this);
  desktopStarted_ = true;
  // start() must have supplied a pixel buffer through setPixelBuffer, or this assertion fails.
  PLAT_ASSERT_MSG(pb_, "pb");
}

void SServerRfb::removeConnection(SConn* conn) {
  if (conn == pointerOwner_) releasePointer();
  conns_.remove(conn);
  // Inactive connections still listed do not keep the desktop running. The comparer and tracker
  // are reset so a restart carries no old state.
  if (desktopStarted_ && countActiveConns() == 0) {
    vlog().debug("no authenticated clients - stopping desktop");
    desktopStarted_ = false;
    desktop_->stop();
    comparer_.setPixelBuffer(nullptr);
    tracker_.clear();
  }
}

int SServerRfb::countActiveConns() const {
  return static_cast<int>(
      std::count_if(conns_.begin(), conns_.end(), [](SConn* c) { return c->active(); }));
}

std::vector<SConn*> SServerRfb::getActiveConns() const {
  std::vector<SConn*> list;
  for (SConn* c : conns_)
    if (c->active()) list.push_back(c);
  return list;
}

bool SServerRfb::anyConnHasKeyDown(uint32_t keysym) const {
  return std::any_of(conns_.begin(), conns_.end(), [=](SConn* c) { return c->hasKeyDown(keysym); });
}

void SServerRfb::addRemoveExtension(rfb::Extension* ext, bool add) {
  // Adding an extension twice, or removing one that is absent, leaves the list unchanged, but
  // every connection is still told.
  auto i = std::find(extensions_.begin(), extensions_.end(), ext);
  if (add && i == extensions_.end()) extensions_.push_back(ext);
  if (!add && i != extensions_.end()) extensions_.erase(i);
  forEachConn([=](SConn* c) { c->setExtensionEnabled(ext, add); });
}

void SServerRfb::disconnectClient(const char* peerName, const char* localEndpoint,
                                  const rfb::ConnClose& reason) {
  try {
    // One connection is targeted only when both endpoints are non-empty, and then only the first
    // match in conns_ is closed; otherwise all connections are closed.
    if (peerName && *peerName && localEndpoint && *localEndpoint) {
      auto i = std::find_if(conns_.begin(), conns_.end(), [&](SConn* c) {
        return strcmp(c->io()->getPeerName(), peerName) == 0 &&
               strcmp(c->io()->getLocalEndpoint(), localEndpoint) == 0;
      });
      if (i == conns_.end()) {
        vlog().debug("Cannot disconnect. Client with endpoints '%s' and '%s' not found", peerName,
                     localEndpoint);
        return;
      }
      vlog().info("disconnecting from '%s'", peerName);
      (*i)->close(reason);
      vlog().info("disconnecting from '%s' succeeded", peerName);
    } else {
      vlog().info("disconnecting from all clients");
      closeClients(reason);
      vlog().info("disconnecting from all clients succeeded");
    }
  } catch (plat::Exception& e) {
    vlog().error("disconnecting from '%s' failed: %s", peerName ? peerName : "", e.str());
  }
}

// --- input -----------------------------------------------------------------------------------

void SServerRfb::addRemoveInputFilter(rfb::InputFilter* filter, bool add) {
  // The chain runs from the head through the filters to the final handler.
  rfb::InputFilter* prev = &inputHead_;
  // Stops at the filter itself or at the last filter before finalInput_. A new filter is appended
  // there, so filters run in the order they were added, and adding one twice changes nothing.
  while (prev->next != &finalInput_ && prev->next != filter)
    prev = static_cast<rfb::InputFilter*>(prev->next);
  if (add) {
    if (prev->next == filter) return;
    filter->next = &finalInput_;
    prev->next = filter;
  } else if (prev->next == filter) {
    prev->next = filter->next;
    filter->next = nullptr;
  }
}

void SServerRfb::keyEvent(uint32_t key, bool down) {
  desktop_->keyEvent(key, down);
}

void SServerRfb::handleKeyEvent(SConn*, uint32_t keysym, bool down) {
  // Viewer keys are dropped while local input has priority.
  if (localInputTimer_.isRunning()) return;
  keysym = KeyRemapper::global().map(keysym);
  // The desktop sees Shift and Tab, with Shift pressed around the key unless a viewer holds it.
  std::optional<plat::KeyStateModifier> shift;
  // ISO left tab becomes Tab. If no viewer holds either Shift, left Shift is pressed through
  // keyEvent(). The modifier lives until this function returns, so whatever its destruction does
  // comes after the Tab event.
  if (keysym == kIsoLeftTab) {
    keysym = kTab;
    if (!anyConnHasKeyDown(kShiftL) && !anyConnHasKeyDown(kShiftR)) {
      shift.emplace(static_cast<plat::KeyStateModifier::Callback*>(this));
      shift->setKey(kShiftL, true);
    }
  }
  inputHead_.keyEvent(keysym, down);
}

void SServerRfb::handlePointerEvent(SConn* conn, rfb::Point pos, int buttonMask, bool relative) {
  if (localInputTimer_.isRunning()) return;
  // Only the connection holding buttons drives the pointer. Ownership is taken on any nonzero mask
  // and dropped at zero; for example, if A presses with mask 1, B's events are ignored until A
  // sends mask 0.
  if (pointerOwner_ && pointerOwner_ != conn) return;
  pointerOwner_ = buttonMask ? conn : nullptr;
  inputHead_.pointerEvent(pos, buttonMask, relative);
}

void SServerRfb::handleCutText(SConn*, rfb::WireText text) {
  inputHead_.clientCutText(text);
}

void SServerRfb::releasePointer() {
  // Ownership is cleared first. The desktop then gets a no-button event at the owner's last
  // position, or at the zero point for a relative pointer.
  SConn* owner = std::exchange(pointerOwner_, nullptr);
  if (!owner) return;
  const bool relative = owner->isRelative();
  desktop_->pointerEvent(relative ? rfb::Point() : owner->lastPointerPos(), 0, relative);
}

void SServerRfb::releaseAllKeys() {
  forEachConn([](SConn* c) { c->releaseKeys(); });
}

void SServerRfb::inputRoom() {
  // An event of each viewer in turn: one with much waiting keeps no other waiting.
  for (bool more = true; more && !desktop_->inputFull();) {
    more = false;
    forEachConn([&more](SConn* c) { more = c->passInput(1) || more; });
  }
}

void SServerRfb::localInput() {
  const int ms = params::localInputPriorityTime.getValue();
  // A priority time of 0 disables the feature. Otherwise viewer keys and the pointer are released,
  // and the window restarts at ms on each local event.
  if (ms == 0) return;
  releaseAllKeys();
  releasePointer();
  if (!localInputTimer_.isRunning()) vlog().debug("local input");
  localInputTimer_.start(ms);
}

void SServerRfb::parameterChanged(plat::ConfigParameter* parameter, int) {
  if (parameter == &params::acceptPointerEvents && !params::acceptPointerEvents.getValue())
    releasePointer();
  if (parameter == &params::acceptKeyEvents && !params::acceptKeyEvents.getValue())
    releaseAllKeys();
}

bool SServerRfb::timerFired(plat::Timer* timer) {
  if (timer == &localInputTimer_) {
    // Expiry only ends the priority window; localInputActive() and the input checks then see the
    // timer stopped.
    vlog().debug("local input stopped");
  } else if (timer == &updateRetryTimer_) {
    forEachConn([](SConn* c) { c->tryUpdate(); });
  }
  return false;
}

}  // namespace svr
