/*
 * Implements the cursor watcher: poll() and refresh() read the cursor, updateShape sends an image
 * only when it differs from the last one sent, and reportPosition sends the clamped position only
 * when it changed. PollCursor drives poll() from a timer.
 */
#include <svr/agent/CursorMonitor.h>

#include <svr/SDesktop.h>
#include <svr/agent/AgentTexts.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <rfb/Cursor.h>

#include <algorithm>
#include <memory>

namespace svr {

namespace {

// Registers the catalogue during static initialisation of this unit, so the LocKey descriptions of
// the parameters below can be looked up.
[[maybe_unused]] const int gTexts = registerAgentTranslations();

plat::LogSrc vlog("CursorMonitor");

plat::IntParameter pollCursorTime("PollCursorTime", plat::LocKey{"svr_param_pollcursortime"}, 100,
                                  false, nullptr, 0, INT_MAX);
plat::BoolParameter alwaysShowCursor("AlwaysShowCursor", plat::LocKey{"svr_param_alwaysshowcursor"},
                                     false);
// A second switch with the same effect as AlwaysShowCursor; alwaysShow() is true when either of
// them is set.
plat::BoolParameter alwaysShowCursorInternal("_AlwaysShowCursor", "", false);

bool alwaysShow() {
  return alwaysShowCursor.getValue() || alwaysShowCursorInternal.getValue();
}

}  // namespace

CursorMonitor::CursorMonitor(SServer* server, const os::XDisplay& dpy, const rfb::Rect& area,
                             const rfb::PixelFormat& pf)
    : server_(server), dpy_(dpy), area_(area), pf_(pf) {
  // The starting showing state equals alwaysShow(). When that is true and the desktop's cursor is
  // hidden, the first poll sees a change and sends the arrow.
  last_.showing = alwaysShow();
}

CursorMonitor::~CursorMonitor() = default;

os::CursorInfo CursorMonitor::readCursor() {
  return os::getCursorInfo(dpy_);
}

rfb::Point CursorMonitor::readPosition() {
  return os::getCursorPos(dpy_);
}

void CursorMonitor::poll() {
  os::CursorInfo previous = last_;
  // If reading fails, the assignment does not happen, last_ keeps its old state, and nothing is
  // reported for this check.
  try {
    last_ = readCursor();
  } catch (plat::Exception& e) {
    vlog.info("[%s] %s", e.typeName(), e.str());
    return;
  }
  // A new image is sent when visibility flips, or when a visible cursor's handle changed. A hidden
  // cursor's handle is ignored.
  if (last_.showing != previous.showing || (last_.showing && last_.handle != previous.handle))
    updateShape();
  // Any change of position counts as local input, which is why the core calls syncPosition after a
  // viewer moves the pointer.
  if (last_.pos != previous.pos) server_->localInput();
  reportPosition();
}

void CursorMonitor::refresh() {
  try {
    last_ = readCursor();
  } catch (plat::Exception& e) {
    vlog.info("[%s] %s", e.typeName(), e.str());
  }
  // The image is sent even when the read failed, built from the state read last.
  updateShape(true);
  reportPosition();
}

void CursorMonitor::syncPosition() {
  last_.pos = readPosition();
}

void CursorMonitor::updateShape(bool evenIfSame) {
  try {
    std::unique_ptr<rfb::Cursor> cursor;
    // The desktop's image is used only for a visible cursor with a handle. Otherwise the arrow is
    // used if alwaysShow() is set, and otherwise the cursor stays null, which is sent as "no
    // cursor".
    if (last_.showing && last_.handle) {
      plat::SharedPtr<rfb::Cursor> current = os::currentCursor(dpy_);
      cursor = current->clone();
    } else if (alwaysShow()) {
      cursor = std::make_unique<rfb::ArrowCursor>(12, pf_, nullptr);
    }
    // Two images count as the same only when both exist and are equal, or both are absent, and
    // only after a first send. Before that, even a null image is sent.
    const bool same =
        shapeSent_ && (cursor && sentShape_ ? cursor->equals(*sentShape_) : !cursor && !sentShape_);
    if (same && !evenIfSame) return;
    server_->setCursorImage(cursor.get());
    shapeSent_ = true;
    sentShape_ = std::move(cursor);
  } catch (plat::Exception& e) {
    vlog.info("[%s] %s", e.typeName(), e.str());
  }
}

void CursorMonitor::reportPosition() {
  rfb::Point p = last_.pos;
  // With area (0,0)-(1920,1080), a position of (2000,-5) is clamped to (1919,0), the last pixel
  // inside.
  p.x = std::max(std::min(p.x, area_.x2 - 1), area_.x1);
  p.y = std::max(std::min(p.y, area_.y2 - 1), area_.y1);
  if (p == reported_) return;
  reported_ = p;
  server_->setCursorPos(p);
}

PollCursor::PollCursor(SServer* server, const os::XDisplay& dpy, const rfb::Rect& area,
                       const rfb::PixelFormat& pf)
    : CursorMonitor(server, dpy, area, pf) {
  // A PollCursorTime of 0 leaves the timer unstarted, so this monitor then never polls by itself.
  if (int ms = pollCursorTime.getValue()) timer_.start(ms);
}

bool PollCursor::timerFired(plat::Timer*) {
  poll();
  // Returning true keeps the timer firing every PollCursorTime ms.
  return true;
}

}  // namespace svr
