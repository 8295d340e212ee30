/*
 * Runs one DxDisplay worker per captured output, all writing into one pixel buffer, and forwards
 * their frames to the server directly. Outputs come from the factory. The buffer covers the
 * bounding box of the outputs' places and is handed to the display once per buffer, which
 * announced_ tracks. A failed output drops every display; the retry timer makes them again every
 * retryMs until countError passes maxErrors and schedules a restart. A PixelDataCheck result
 * either resets the error count (good pixels) or schedules a restart (blank pixels).
 */
#include <svr/agent/SDisplayCoreDx.h>

#include <svr/SDesktop.h>
#include <svr/agent/OutputDuplication.h>

#include <os/MonitorInfo.h>

#include <plat/LogSrc.h>
#include <plat/String.h>
#include <rfb/Region.h>

#include <strings.h>

#include <algorithm>

namespace svr {

namespace {

plat::LogSrc vlog("SDisplayCoreDx");

const char* tooManyErrors = "too many DirectX errors";

}  // namespace

SDisplayCoreDx::SDisplayCoreDx(const Source& source, SDisplayCore::Callback& callback,
                               OutputDuplicationFactory& factory, bool inInputDesktop)
    : source_(source), callback_(callback), server_(source.server), factory_(factory) {
  displayChange_ = std::make_unique<os::DisplayChange>(this, source_.xDisplayName.c_str());
  // The constructor gives the buffer the monitor's rectangle first, so a buffer exists even when
  // no display can be made. inputDesktopChanged then replaces it with the outputs' bounds when
  // they differ.
  setupPixelBuffer(os::MonitorInfo(source_.display, source_.monitor.c_str()).rcMonitor);
  inputDesktopChanged(inInputDesktop);
  announcePixelBuffer();
}

SDisplayCoreDx::~SDisplayCoreDx() {
  // Display-change callbacks and retries are stopped first. The workers are then cleared before
  // pb_ is reset because each was started on pb_.get().
  displayChange_.reset();
  retryTimer_.stop();
  check_.reset();
  displays_.clear();
  pb_.reset();
  cursor_.reset();
}

void SDisplayCoreDx::fbUpdateRequest() {
  for (auto& d : displays_)
    d->requestUpdate();
}

void SDisplayCoreDx::pointerMoved() {
  if (cursor_) cursor_->syncPosition();
}

void SDisplayCoreDx::inputDesktopChanged(bool inInputDesktop) {
  vlog.debug("inInputDesktop %d", inInputDesktop ? 1 : 0);
  if (inInputDesktop) {
    // Displays are made only when none exist. A failed attempt leaves the timer to retry every
    // retryMs.
    if (displays_.empty() && !createDisplays()) retryTimer_.start(retryMs);
    return;
  }
  destroyDisplays();
  retryTimer_.stop();
  // Losing the input desktop is not counted as an error, so the count starts again from 0.
  errorCount_ = 0;
}

bool SDisplayCoreDx::createDisplays() {
  try {
    vlog.debug("Creating displays");
    const char* name = source_.monitor.empty() ? nullptr : source_.monitor.c_str();
    // A named monitor is tried first. If none of the attached outputs match, every attached output
    // is captured instead, and if that also finds none, the attempt fails.
    rfb::Rect rect = enumerateOutputs(name);
    if (displays_.empty() && name) {
      vlog.info("Display %s not found; capturing all displays", name);
      rect = enumerateOutputs(nullptr);
    }
    if (displays_.empty()) throw plat::Exception("No displays found");
    setupPixelBuffer(rect);
    for (auto& d : displays_)
      d->start(pb_.get());
    announcePixelBuffer();
    return true;
  } catch (plat::Exception& e) {
    vlog.debug("createDisplays: %s", plat::ExceptionText(e).c_str());
    // Any failure, including one from a worker's start, drops all displays, and the failure notice
    // is shown.
    destroyDisplays();
    return false;
  }
}

rfb::Rect SDisplayCoreDx::enumerateOutputs(const char* name) {
  rfb::Rect bounds;
  for (const OutputDuplicationFactory::Output& o : factory_.enumOutputs()) {
    if (!o.desc.attached) continue;
    // Only outputs whose name matches, ignoring case, are kept; an empty name is compared as "".
    const char* outputName = o.desc.name.c_str() ? o.desc.name.c_str() : "";
    // Monitor names on X11 match in any case, as everywhere else.
    if (name && strcasecmp(outputName, name) != 0) continue;
    const rfb::Rect& r = o.desc.desktopCoords;
    vlog.debug("Display %s adapter %u output %u rect %dx%d at %d,%d", outputName, o.adapter,
               o.output, r.width(), r.height(), r.x1, r.y1);
    displays_.push_back(
        std::make_unique<DxDisplay>(this, &factory_, outputName, o.adapter, o.output));
    // Outputs with an empty place still get a display but do not widen the bounds. Example: places
    // (0,0)-(1920,1080) and (1920,0)-(3200,1024) give (0,0)-(3200,1080).
    if (!r.isEmpty())
      bounds = bounds.isEmpty() ? r
                                : rfb::Rect(std::min(bounds.x1, r.x1), std::min(bounds.y1, r.y1),
                                            std::max(bounds.x2, r.x2), std::max(bounds.y2, r.y2));
    // With a name, only the first matching output is taken.
    if (name) break;
  }
  return bounds;
}

void SDisplayCoreDx::setupPixelBuffer(const rfb::Rect& rect) {
  // A buffer of the same rectangle is kept, together with its announced_ state, so a repeat call
  // changes nothing.
  if (pb_ && pb_->getRect() == rect) return;
  plat::SharedPtr<os::DibPixelBuffer> pb(
      new os::DibPixelBuffer(rfb::PixelFormat::rgb888Native(), rect, nullptr, source_.sharedMem));
  // A new buffer is black and unannounced, and the cursor poller is remade for its rectangle and
  // pixel format.
  pb->fillRect(rect, 0);
  pb_ = pb;
  announced_ = false;
  cursor_ = std::make_unique<PollCursor>(server_, source_.display, rect, pb_->getPf());
  cursor_->refresh();
  // A check that has reported is not renewed: it runs once per core unless the buffer changes
  // before it reports.
  if (!check_ || check_->pending()) check_ = std::make_unique<PixelDataCheck>(this, pb_.get());
}

void SDisplayCoreDx::announcePixelBuffer() {
  if (announced_) return;
  announced_ = true;
  callback_.setPixelBuffer(pb_);
}

void SDisplayCoreDx::destroyDisplays() {
  displays_.clear();
  // The notice is what the buffer shows now.
  announcePixelBuffer();
  callback_.renderCaptureFailMsg();
}

void SDisplayCoreDx::displayUpdated(DxDisplay*, const rfb::UpdateInfo& update) {
  if (cursor_) cursor_->poll();
  if (server_ && !update.isEmpty()) server_->updateChanged(update);
  // Each delivered frame, empty or not, gives a pending check another chance to see pixel data.
  if (check_ && check_->pending()) check_->trigger();
}

void SDisplayCoreDx::displayFailed(DxDisplay*, const plat::Exception& e) {
  vlog.debug("%s", plat::ExceptionText(e).c_str());
  // Destroys the reporting display too: nothing of it is touched after its report.
  destroyDisplays();
  // countError can already have scheduled a restart and stopped the timer. Example: the tenth
  // error leaves a count of 10 and retries; the eleventh makes it 11 and no retry starts.
  countError();
  if (errorCount_ <= maxErrors) {
    retryTimer_.start(retryMs);
    callback_.announceMonitors(false);
  }
}

bool SDisplayCoreDx::timerFired(plat::Timer*) {
  // Returns false once displays exist or the limit has been passed; true while retries remain.
  if (createDisplays()) return false;
  countError();
  return errorCount_ <= maxErrors;
}

void SDisplayCoreDx::countError() {
  // The count returns to 0 only when pixel data is seen or the input desktop is lost, so the
  // eleventh error since then ends this core however far apart the errors are.
  if (++errorCount_ <= maxErrors) return;
  retryTimer_.stop();
  callback_.scheduleRestart(tooManyErrors, true);
}

void SDisplayCoreDx::pixelDataCheckResult(PixelDataCheck*, bool ok) {
  vlog.debug("pixelDataCheckResult %d", ok ? 1 : 0);
  if (ok) {
    errorCount_ = 0;
    return;
  }
  // Blank pixels end this core at once, whatever the error count is.
  callback_.scheduleRestart("blank pixel data from DirectX", true);
}

void SDisplayCoreDx::displayChanged() {
  callback_.announceMonitors(false);
  // Outputs that moved or went are noticed by their workers at their next frame.
  fbUpdateRequest();
}

}  // namespace svr
