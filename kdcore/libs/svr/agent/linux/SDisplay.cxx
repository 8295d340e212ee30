/*
 * Connects a remote-viewing server to an X display: it captures the screen through a replaceable
 * capture core, injects viewers' keys and pointer events into the X server, and follows desktop,
 * session, monitor and parameter changes. start() builds the core, the on-screen-keyboard tracker
 * and the keyboard, and stop() tears them down after blacking the shared buffer. Each core hands
 * its pixel buffer back through setPixelBuffer, which passes it on to the server. Cores are
 * rebuilt through restartCore, directly or via scheduleRestart, which defers the work to a
 * zero-delay timer. When capture cannot go on, a black screen carrying captureFailMsg_ is drawn
 * and periodically re-sent.
 */
#include <svr/agent/SDisplay.h>

#include <svr/agent/AgentTexts.h>
#include <svr/agent/SDisplayCoreDx.h>
#include <svr/agent/SDisplayCorePolling.h>

#include <kdutil/Font.h>
#include <os/BitmapInfo.h>
#include <os/Session.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>
#include <plat/Translate.h>
#include <rfb/Region.h>

#include <X11/Xlib.h>

#include <unistd.h>

#include <climits>

namespace svr {

namespace {

// The call runs once during static initialisation; the constant exists only to force that call.
[[maybe_unused]] const int gTexts = registerAgentTranslations();

plat::LogSrc vlog("SDisplay");

plat::StringParameter displayDevice("DisplayDevice",
                                    plat::LocKey{"svr_param_sdisplay_displaydevice"}, "");
// Only the value 0 lets createCore pick the event-driven core; 1 and 2 both give the polling core.
plat::IntParameter captureMethod("CaptureMethod",
                                 plat::LocKey{"svr_param_win_sdisplay_capturemethod"}, 0, false,
                                 nullptr, 0, 2);
// When true and the process is not root, the constructor holds a KeepSystemAwake for the display's
// whole life.
plat::BoolParameter umRequireDisplay("_UmRequireDisplay", "", true);

// Each key, each pointer event and each core start asks the display to stay awake for this many
// milliseconds.
constexpr int keepAwakeMs = 10000;
// Interval of the redraw timer, whose firing marks the whole buffer changed so the failure message
// keeps reaching viewers.
constexpr int redrawMs = 500;

// A process outside every login session (started into a display by hand) has no session to be
// switched away from: only the end of its X connection ends it.
bool ownSessionConnected() {
  try {
    return os::isSessionConnected(os::getOwnSessionId());
  } catch (plat::Exception&) {
    // A failed lookup counts as connected, so an error here never ends the agent by itself.
    return true;
  }
}

// Injects a viewer's pointer event: moves the pointer, presses and releases the buttons whose
// bits changed since prevMask (which receives the new mask) and turns the wheels.
void injectPointerEvent(const os::XDisplay& dpy, int& prevMask, rfb::Point pos, int buttonMask,
                        bool relative);

}  // namespace

// One connection to capture through, one for the viewers' input, which is watched for the X
// server closing it.
struct SDisplay::XLink : os::XConnectionWatch::Callback {
  // Both connections open the same display name; watch is declared after input, so input is
  // already open when the watch is built on it.
  XLink(SDisplay& display, const char* name)
      : display(display), capture(name), input(name), watch(input, this) {}
  // Loss of the input connection is handled like a session switch away (see
  // SDisplay::xConnectionLost).
  void xConnectionLost() override { display.xConnectionLost(); }

  SDisplay& display;
  os::XDisplay capture;
  os::XDisplay input;
  os::XConnectionWatch watch;
};

SDisplay::SDisplay(SDisplayCallback* callback, rfb::InputHandler* cutText, bool sharedMem,
                   const char* displayName)
    : xDisplayName_(displayName ? displayName : ""),
      callback_(callback),
      cutText_(cutText),
      sharedMem_(sharedMem),
      x_(std::make_unique<XLink>(*this, displayName)) {
  // Needs x_->capture, so it can only run after the initialiser list has opened the connections.
  validateDisplayDevice();
  sessionMonitor_ = std::make_unique<os::SessionMonitor>(this);
  // Root has no screen to keep awake of its own; the desktop user does.
  if (umRequireDisplay.getValue() && geteuid() != 0)
    displayRequired_ = std::make_unique<os::KeepSystemAwake>();
  // From here on, changes to either parameter reach parameterChanged, which re-validates the
  // device and restarts the core.
  captureMethod.registerCallback(this, true);
  displayDevice.registerCallback(this, true);
  wakeDisplay_ =
      std::make_unique<os::WakeDisplay>(plat::translate("svr_sdisplay_wake_display_reason"));
}

// Timers are stopped and parameter callbacks removed before the members they use are released, so
// neither timerFired nor parameterChanged can run on a half-destroyed display.
SDisplay::~SDisplay() {
  osk_.reset();
  wakeDisplay_.reset();
  redrawTimer_.stop();
  restartTimer_.stop();
  displayDevice.registerCallback(this, false);
  captureMethod.registerCallback(this, false);
  displayRequired_.reset();
  keyboard_.reset();
  keyboardDevice_.reset();
  sessionMonitor_.reset();
  pb_.reset();
  core_.reset();
  currentDesktop_.reset();
}

void SDisplay::validateDisplayDevice() {
  std::string text(displayDevice.getValue());
  // Trims spaces and tabs at both ends: "  DP-1\t" becomes "DP-1"; an all-blank value becomes
  // empty.
  size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  text = a == std::string::npos ? "" : text.substr(a, b - a + 1);
  // Cleared first, so an empty or unknown value leaves the whole virtual desktop rather than the
  // previous device.
  displayDevice_ = plat::String("");
  if (text.empty()) return;
  displayDevice_ = os::displayDeviceName(x_->capture, text.c_str());
  // An empty name back from displayDeviceName means no such device exists on the display.
  if (!*displayDevice_.c_str()) vlog.error("Bad device '%s', using virtual desktop", text.c_str());
}

const char* SDisplay::displayName() const {
  // The DisplayDevice parameter wins over the viewer's monitor choice; empty from both means the
  // whole virtual desktop.
  return *displayDevice_.c_str() ? displayDevice_.c_str()
                                 : (monitorChoice_.c_str() ? monitorChoice_.c_str() : "");
}

void SDisplay::keyEvent(uint32_t keysym, bool down) {
  wakeDisplay_->keepAwake(keepAwakeMs);
  // Before start and after stop there is no keyboard: the key is dropped.
  if (keyboard_) keyboard_->keyEvent(keysym, down);
}

void SDisplay::pointerEvent(rfb::Point pos, int buttonMask, bool relative) {
  wakeDisplay_->keepAwake(keepAwakeMs);
  // An injection failure is only logged, so one bad event does not end the session.
  try {
    injectPointerEvent(x_->input, pointerMask_, pos, buttonMask, relative);
  } catch (plat::SystemException& e) {
    vlog.debug("pointerEvent: %s", e.str());
  }
  // Lets the core bring its cursor position in line with the injected move.
  if (core_) core_->pointerMoved();
}

void SDisplay::clientCutText(rfb::WireText text) {
  if (cutText_) cutText_->clientCutText(text);
}

void SDisplay::start(SServer* server) {
  vlog.debug("Starting");
  server_ = server;
  monitorChoice_ = plat::String();
  // rethrow is true only here: a first core that cannot start makes start() itself fail.
  startCore(true, false);
  createOskTracker();
  // SKeyboard holds a raw pointer to keyboardDevice_ and releases keys through it when destroyed,
  // so the old SKeyboard must go before the device it uses is replaced.
  keyboard_.reset();
  keyboardDevice_ = std::make_unique<os::Keyboard>(x_->input);
  keyboard_ = std::make_unique<SKeyboard>(callback_, keyboardDevice_.get());
  // The on-screen keyboard's area, if a tracker exists, becomes the server's blank region;
  // otherwise the region is empty.
  server_->setBlankRegion(osk_ ? osk_->region() : rfb::Region());
  vlog.debug("Started");
}

void SDisplay::stop() {
  vlog.debug("Stopping");
  // The core goes first: a core with capture threads could otherwise paint over the black.
  stopCore();
  // The shared screen goes black before it is let go, so that nothing of it lingers.
  if (pb_) pb_->fillRect(pb_->getRect(), 0);
  // Same order as in start(): the SKeyboard, which releases keys through the device, goes before
  // the device.
  keyboard_.reset();
  keyboardDevice_.reset();
  pb_.reset();
  // The server stops using the buffer before server_ is dropped.
  if (server_) server_->setPixelBuffer(nullptr);
  server_ = nullptr;
  vlog.debug("Stopped");
}

void SDisplay::fbUpdateRequest() {
  if (core_) core_->fbUpdateRequest();
}

rfb::Rect SDisplay::getRect() {
  // Before any core has produced a buffer, the size comes from the X server's view of the chosen
  // monitor.
  if (pb_) return pb_->getRect();
  return os::MonitorInfo(x_->capture, displayName()).rcMonitor;
}

bool SDisplay::getPixelFormat(rfb::PixelFormat& pf) {
  // Falls back to the screen's format when no buffer exists yet; the call never reports failure.
  pf = pb_ ? pb_->getPf() : os::screenPixelFormat(x_->capture, nullptr);
  return true;
}

void SDisplay::desktopSwitched() {
  // Once the own session is disconnected, this is treated as a session switch, which ends the
  // agent.
  if (!ownSessionConnected()) {
    sessionSwitch(false);
    return;
  }
  std::unique_ptr<os::Desktop> input;
  try {
    input = std::make_unique<os::InputDesktop>(true);
    vlog.debug("Input desktop is '%s'", input->getName());
  } catch (plat::Exception& e) {
    vlog.error("Failed to get input desktop: %s", e.str());
  }
  // A desktop that could not be opened leaves inInputDesktop_ false, which later puts up the
  // failure message.
  inInputDesktop_ = input != nullptr;
  if (input) {
    if (callback_) callback_->inputDesktop(input->getName());
    // Only a different desktop rebuilds the core; the same desktop merely updates the grab flag
    // and informs the core below.
    if (!currentDesktop_ || !currentDesktop_->sameAs(*input)) {
      // Core, on-screen-keyboard tracker and blank region belong to the old desktop and are
      // dropped before switching.
      stopCore();
      osk_.reset();
      if (server_) server_->setBlankRegion(rfb::Region());
      vlog.debug("Current selected desktop is '%s', replacing with '%s'",
                 currentDesktop_ ? currentDesktop_->getName() : "<null>", input->getName());
      currentDesktop_ = std::move(input);
      try {
        // A failure to bind the thread to the new desktop is only logged; the core is still
        // rebuilt.
        currentDesktop_->setThreadDesktop();
      } catch (plat::Exception& e) {
        vlog.debug("%s", e.str());
      }
      // The core is rebuilt only while started; before start() or after stop() server_ is null.
      if (server_) {
        startCore(false, false);
        createOskTracker();
      }
    }
  }
  if (core_) {
    if (pb_) pb_->grabEnabled = inInputDesktop_;
    // The core lets its capture threads go first: they write into the same buffer.
    core_->inputDesktopChanged(inInputDesktop_);
    if (!inInputDesktop_) renderCaptureFailMsg();
  }
}

void SDisplay::sessionSwitch(bool connected) {
  vlog.debug("sessionSwitch: connected %d", connected);
  // A "connected" report while the own session is still connected is ignored; any other report
  // ends the agent.
  if (connected && ownSessionConnected()) return;
  // The core is stopped and grabbing disabled so that the black screen with its message stays what
  // viewers see.
  if (pb_) {
    // The core's capture threads would paint over the black: they end first.
    stopCore();
    pb_->grabEnabled = false;
    renderCaptureFailMsg();
  }
  if (server_) {
    plat::Exception e(plat::translate("svr_winsdisplay_session_switch"));
    e.setTypeName("UserSwitch");
    server_->desktopFailure(e);
  }
  // After the server has been told of the failure, the owner is asked to quit.
  if (callback_) callback_->quit();
}

void SDisplay::xConnectionLost() {
  vlog.info("The X server closed the connection");
  sessionSwitch(false);
}

void SDisplay::setCaptureFailMsg(const char* text) {
  // A null text clears the message, after which renderCaptureFailMsg draws plain black.
  captureFailMsg_ = text ? plat::String(text) : plat::String();
}

void SDisplay::renderCaptureFailMsg() {
  vlog.debug("renderCaptureFailMsg");
  // The timer is only started when idle, so repeated calls keep the existing schedule; startCore
  // stops it once a core runs.
  if (!redrawTimer_.isRunning()) redrawTimer_.start(redrawMs);
  if (!pb_) return;
  const rfb::PixelFormat& pf = pb_->getPf();
  // Colours go through pixelFromRGB with the colour map, so black and white also come out right in
  // palette formats.
  pb_->fillRect(pb_->getRect(), pf.pixelFromRGB(rfb::Colour(0, 0, 0), pb_->getColourMap()));
  const char* text = captureFailMsg_.c_str();
  if (!text || !*text) return;
  plat::SharedPtr<kdutil::Font> font = kdutil::chooseFont(360);
  font->drawTextInRect(*pb_, text, pb_->getRect(),
                       pf.pixelFromRGB(rfb::Colour(255, 255, 255), pb_->getColourMap()), 1, 1);
}

bool SDisplay::timerFired(plat::Timer* timer) {
  // Any timer other than restartTimer_ is taken to be the redraw timer.
  if (timer == &restartTimer_) {
    restartCore(restartReason_.c_str(), restartForced_);
  } else if (server_ && pb_) {
    rfb::UpdateInfo update;
    update.changed = rfb::Region(pb_->getRect());
    server_->updateChanged(update);
  }
  return false;
}

void SDisplay::scheduleRestart(const char* reason, bool forceFallback) {
  // A forced fallback stays forced when another restart is asked for before it runs.
  if (!restartTimer_.isRunning()) restartForced_ = false;
  // Example: scheduleRestart("a", true) then scheduleRestart("b", false) before the timer fires
  // restarts once, with reason "b" and the fallback still forced; after it has fired, a new call
  // starts unforced.
  restartForced_ = restartForced_ || forceFallback;
  restartReason_ = plat::String(reason);
  // A zero delay runs restartCore from the timer, outside the caller, which may be the core that
  // is about to be deleted.
  restartTimer_.start(0);
}

void SDisplay::monitorSelected(const char* name) {
  if (!name) name = "";
  // Null and empty both mean the whole desktop; selecting what is already shown does nothing.
  if (strcmp(name, displayName()) == 0) return;
  if (*name) {
    if (x_->capture.lost()) return;
    os::MonitorDescList list = os::describeMonitors(x_->capture);
    // Names that no current monitor has, or any name once the capture connection is lost, are
    // ignored without a change.
    if (os::findMonitorByName(list, name) == list.end()) return;
  }
  monitorChoice_ = plat::String(name);
  // displayName() still prefers a device set through DisplayDevice; the choice is stored either
  // way, and the restart happens only while started.
  if (server_) restartCore("Display device selected", false);
}

void SDisplay::oskRegionChanged(const rfb::Region& region) {
  if (server_) server_->setBlankRegion(region);
}

void SDisplay::parameterChanged(plat::ConfigParameter* parameter, int) {
  // The device is re-validated before the restart, so the new core sees the new value through
  // coreSource.
  if (parameter == &displayDevice) validateDisplayDevice();
  restartCore(parameter->getName(), false);
}

void SDisplay::setBlanking(bool blanking) {
  // Stored so that cores created later receive it through coreSource.
  blanking_ = blanking;
  if (core_) core_->blankingChanged(blanking);
}

void SDisplay::setPixelBuffer(plat::SharedPtr<os::DibPixelBuffer> pb) {
  // The display keeps its own reference, which lets stop() black the buffer after the core that
  // made it has gone.
  pb_ = std::move(pb);
  if (server_) server_->setPixelBuffer(pb_.get());
}

OutputDuplicationFactory& SDisplay::duplicationFactory() {
  // Created once on first use and kept across core restarts.
  if (!duplication_) duplication_ = createDefaultDuplicationFactory(xDisplayName_.c_str());
  return *duplication_;
}

SDisplayCore::Source SDisplay::coreSource() const {
  // Each new core is built from a snapshot of the current server, connection, names and flags.
  return {server_, x_->capture, xDisplayName_.c_str(), displayName(), sharedMem_, blanking_};
}

void SDisplay::createCore(bool forceFallback) {
  // No mirror driver here: the event-driven core, else polling.
  if (captureMethod.getValue() == 0 && !forceFallback && duplicationFactory().available()) {
    vlog.info("Creating DirectX core");
    core_ = std::make_unique<SDisplayCoreDx>(coreSource(), *this, duplicationFactory(),
                                             inInputDesktop_);
    return;
  }
  vlog.info("Creating Polling core");
  // Reached only on the polling path: a polling core chosen without force (by CaptureMethod or
  // because duplication is unavailable) withdraws an earlier captureBroken(true) report.
  if (!forceFallback && captureBrokenReported_) {
    if (callback_) callback_->captureBroken(false);
    captureBrokenReported_ = false;
  }
  core_ = std::make_unique<SDisplayCorePolling>(coreSource(), *this);
}

void SDisplay::startCore(bool rethrow, bool forceFallback) {
  try {
    vlog.debug("Starting core");
    wakeDisplay_->keepAwake(keepAwakeMs);
    createCore(forceFallback);
    // A running core replaces the failure message, so the redraw timer is no longer needed.
    redrawTimer_.stop();
    vlog.debug("Started core");
    // Forced, so the owner hears the monitor list even when it matches the last one sent.
    announceMonitors(true);
  } catch (plat::Exception& e) {
    if (rethrow) throw;
    // Except for the first start, a failed core is reported to the server and the display runs on
    // without a core.
    if (server_) server_->desktopFailure(e);
  }
}

void SDisplay::stopCore() {
  if (!core_) return;
  vlog.info("Stopping core");
  core_.reset();
}

void SDisplay::restartCore(const char* reason, bool forceFallback) {
  // Does nothing before start() or after stop(), so parameter and monitor changes in those states
  // only update stored values.
  if (!server_) return;
  vlog.info("Restarting core, triggered by %s", reason);
  stopCore();
  startCore(false, forceFallback);
  createOskTracker();
  // Reported after the restart attempt whatever its outcome, since startCore does not throw here.
  if (forceFallback) {
    if (callback_) callback_->captureBroken(true);
    captureBrokenReported_ = true;
  }
}

void SDisplay::createOskTracker() {
  // One tracker is kept across core restarts; desktopSwitched drops it to have a new one made.
  if (osk_) return;
  try {
    osk_ = std::make_unique<TrackOskWindow>(this, xDisplayName_.c_str());
  } catch (plat::Exception& e) {
    // A tracker that cannot be created is only logged, leaving osk_ null and no blank region.
    vlog.error("%s", e.str());
  }
}

void SDisplay::announceMonitors(bool force) {
  // A connection the X server closed takes no more requests (os::XDisplay).
  if (x_->capture.lost()) return;
  os::MonitorDescList list = os::describeMonitors(x_->capture);
  // Unforced calls report only a list that differs from the last one reported.
  if (!force && list == lastMonitors_) return;
  if (callback_) callback_->monitorsUpdated(list, displayDevice_.c_str(), displayName());
  lastMonitors_ = std::move(list);
}

namespace {

void injectPointerEvent(const os::XDisplay& dpy, int& prevMask, rfb::Point pos, int buttonMask,
                        bool relative) {
  uint32_t flags = 0;
  // Absolute positions move the pointer only when it is not already there; relative ones carry a
  // delta and move only when it is non-zero.
  if (!relative) {
    flags |= os::mouseAbsolute;
    if (pos != os::getCursorPos(dpy)) flags |= os::mouseMove;
  } else if (pos.x || pos.y) {
    flags |= os::mouseMove;
  }
  // With the first and third buttons swapped (a left-handed pointer), the viewer's buttons are
  // swapped back so that they press what the user's buttons press.
  unsigned char map[8] = {};
  // XGetPointerMapping returns how many buttons the mapping has, filling at most the eight entries
  // given.
  int n = XGetPointerMapping(dpy.get(), map, sizeof map);
  if (n >= 3 && map[0] == 3 && map[2] == 1)
    buttonMask = (buttonMask & ~5) | ((buttonMask & 1) << 2) | ((buttonMask & 4) >> 2);
  // Bits set here are buttons whose state differs from the previous event: prevMask 1 and
  // buttonMask 4 give 5, a left release and a right press.
  int changed = buttonMask ^ prevMask;
  int data = 0;
  auto pressed = [&](int bit) { return (changed & bit) && (buttonMask & bit); };
  auto released = [&](int bit) { return (changed & bit) && !(buttonMask & bit); };
  if (pressed(1)) flags |= os::mouseLeftDown;
  if (released(1)) flags |= os::mouseLeftUp;
  if (pressed(2)) flags |= os::mouseMiddleDown;
  if (released(2)) flags |= os::mouseMiddleUp;
  if (pressed(4)) flags |= os::mouseRightDown;
  if (released(4)) flags |= os::mouseRightUp;
  // Bits 8 and 16 set the wheel flag on any change, with a delta only on the press; when both are
  // pressed together, bit 8's delta is used.
  if (changed & 8) {
    flags |= os::mouseWheel;
    if (pressed(8)) data = os::wheelDelta;
  }
  if (changed & 16) {
    flags |= os::mouseWheel;
    if (pressed(16) && !data) data = -os::wheelDelta;
  }
  // Bits 32 and 64 act on press only and give a horizontal delta only if no vertical delta was set
  // by the same event.
  if (pressed(32)) {
    flags |= os::mouseHWheel;
    if (!data) data = -os::wheelDelta;
  }
  if (pressed(64)) {
    flags |= os::mouseHWheel;
    if (!data) data = os::wheelDelta;
  }
  prevMask = buttonMask;
  os::sendMouseInput(dpy, pos, flags, data);
}

}  // namespace

}  // namespace svr
