/*
 * Carries out the blanking that ScreenBlanker::setBlank chooses. With windows,
 * ScreenBlankerWindows keeps black windows on Default, Winlogon and the current desktop, and tells
 * the display that blanking is on. With monitors, ScreenBlankerMonitor makes an os::MonitorBlanker
 * at first need and drives it from the enabled and active flags and a test mode. "blankingTest"
 * sets the test mode and is answered with "blankingTestReply" when the test timer fires.
 * "requestScreenBlankerType" is answered with the technique in use.
 */
#include <svr/AgentMsgs.h>
#include <svr/agent/SDisplay.h>
#include <svr/agent/ScreenBlanker.h>

#include <plat/LogSrc.h>

#include <strings.h>

namespace svr {

namespace params {
plat::BoolParameter useMonitorBlanking("UseMonitorBlanking",
                                       "Always use monitor blanking for screen blanking", false,
                                       true);
// The range of 100 to 60000 ms keeps the value within the uint16_t that update() passes to the
// blanker.
plat::IntParameter blankScreenScanTime(
    "BlankScreenScanTime",
    "How often to scan for monitor changes in ms when screen blanking is enabled.", 5000, true,
    nullptr, 100, 60000);
// The monitors are powered on whenever blanking stops, so this asks for nothing more; it stays
// a known setting for the stores that name it.
plat::BoolParameter unblankOnDisconnect(
    "_UnblankOnDisconnect",
    "When using screen blanking, power on all monitors when users have disconnected.", false, true);
}  // namespace params

namespace am = agentmsg;

namespace {

plat::LogSrc windowsLog("ScreenBlankerWindows");
plat::LogSrc monitorLog("ScreenBlankerMonitor");

// How long a prepare test waits before checking that the blanker has started, and how long a blank
// test keeps the monitors dark.
constexpr int kPrepareCheckMs = 1500;
constexpr int kTestBlankMs = 4900;

enum TestMode : uint8_t { kTestNone = 0, kTestPrepare = 1, kTestBlank = 2 };

// A null name matches only a null name.
bool sameDesktop(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcasecmp(a, b) == 0;
}

}  // namespace

// --- ScreenBlankerWindows ------------------------------------------------------------------------

ScreenBlankerWindows::ScreenBlankerWindows(SDisplay& display) : display_(display) {}

ScreenBlankerWindows::~ScreenBlankerWindows() {
  clear();
}

void ScreenBlankerWindows::setEnabled(bool on, const char* desktopName) {
  // Switching off with no windows does nothing, so the display hears setBlanking(false) only when
  // windows existed.
  if (!on && windows_.empty()) return;
  windowsLog.info("enabled %d", on);
  display_.setBlanking(on);
  if (!on) {
    clear();
    return;
  }
  // The set is kept when a window already covers the desktop: after "Screen-saver" makes Default,
  // Winlogon and Screen-saver, a switch to "Default" changes nothing, while "Other" rebuilds
  // Default, Winlogon and Other.
  for (const Entry& e : windows_)
    if (sameDesktop(e.name.c_str(), desktopName)) return;
  clear();
  add("Default");
  add("Winlogon");
  if (!sameDesktop(desktopName, "Default") && !sameDesktop(desktopName, "Winlogon"))
    add(desktopName);
}

void ScreenBlankerWindows::add(const char* name) {
  Entry e;
  e.name = plat::String(name);
  e.window = std::make_unique<os::ScreenBlankerWindow>(name, display_.xDisplayName());
  windows_.push_back(std::move(e));
}

void ScreenBlankerWindows::clear() {
  windows_.clear();
}

std::vector<const char*> ScreenBlankerWindows::desktops() const {
  std::vector<const char*> names;
  for (const Entry& e : windows_)
    names.push_back(e.name.c_str());
  return names;
}

// --- ScreenBlankerMonitor ------------------------------------------------------------------------

ScreenBlankerMonitor::ScreenBlankerMonitor(io::MsgIpc& channel, const char* displayName,
                                           os::MonitorBlanker::SourceFactory factory)
    : channel_(&channel), displayName_(displayName), factory_(std::move(factory)) {
  channel_->addReader(am::kBlankingTest, this);
}

ScreenBlankerMonitor::~ScreenBlankerMonitor() {
  timer_.stop();
  if (blanker_ && blanked_) {
    monitorLog.debug("Unblanking");
    blanker_->unblank();  // completes before the blanker's thread ends
  }
  blanker_.reset();
}

void ScreenBlankerMonitor::setBlank(bool enabled, bool active) {
  if (enabled == enabled_ && active == active_) return;
  // Set when UnblankOnDisconnect is on and an enabled blanking loses its active session; update()
  // clears it once it unblanks.
  unblankPending_ = params::unblankOnDisconnect.getValue() && enabled && active_ && !active;
  enabled_ = enabled;
  active_ = active;
  update();
}

void ScreenBlankerMonitor::update() {
  const bool inForce = enabled_ && active_;
  const bool shouldBlank = inForce || testMode_ == kTestBlank;
  // The blanker is needed once blanking is enabled, even while inactive, or while a test runs, and
  // is then kept until destruction; a failed construction is logged below and tried again at the
  // next update.
  const bool needBlanker = enabled_ || testMode_ != kTestNone;
  monitorLog.info("needBlanker %d shouldBlank %d", needBlanker, shouldBlank);
  try {
    if (needBlanker && !blanker_)
      blanker_ = std::make_unique<os::MonitorBlanker>(factory_, displayName_.c_str());
    if (!blanker_) return;
    blanker_->blank(shouldBlank, static_cast<uint16_t>(params::blankScreenScanTime.getValue()));
    if (shouldBlank) blanked_ = true;
    // Once blanking is no longer in force the monitors come back on, whatever ended it.
    if (!inForce && testMode_ != kTestBlank && (unblankPending_ || blanked_)) {
      monitorLog.debug("Unblanking");
      blanker_->unblank();
      unblankPending_ = false;
      blanked_ = false;
    }
  } catch (plat::Exception& e) {
    monitorLog.error("[%s] %s", e.typeName(), e.str());
  }
}

bool ScreenBlankerMonitor::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  uint8_t mode = am::readU8Msg(body);
  if (mode > kTestBlank) {
    monitorLog.error("blankingTest: unknown mode %d", mode);
    return true;
  }
  testMode_ = mode;
  if (mode == kTestPrepare)
    timer_.start(kPrepareCheckMs);
  else if (mode == kTestBlank)
    timer_.start(kTestBlankMs);
  else
    timer_.stop();
  update();
  return true;
}

bool ScreenBlankerMonitor::timerFired(plat::Timer*) {
  if (testMode_ == kTestPrepare) {
    // A prepare test replies only once the blanker's thread has started; until then this returns
    // true and the reply waits.
    if (blanker_ && !blanker_->started()) return true;
    sendTestReply();
    return false;
  }
  // End of a blank test: the mode falls back to 0, and unblankPending_ makes update() power the
  // monitors on unless blanking is in force; the reply then carries 0.
  unblankPending_ = true;
  testMode_ = kTestNone;
  update();
  sendTestReply();
  return false;
}

void ScreenBlankerMonitor::sendTestReply() {
  if (!channel_) return;
  try {
    am::writeU8Msg(*channel_, am::kBlankingTestReply, testMode_);
  } catch (plat::Exception& e) {
    monitorLog.info("%s", e.str());
  }
}

// --- ScreenBlanker -------------------------------------------------------------------------------

ScreenBlanker::ScreenBlanker(io::MsgIpc& channel, SDisplay& display,
                             os::MonitorBlanker::SourceFactory factory)
    : windows_(display), monitor_(channel, display.xDisplayName(), std::move(factory)) {
  channel.addReader(am::kRequestScreenBlankerType, this);
}

// The readers' registrations end with them.
ScreenBlanker::~ScreenBlanker() = default;

bool ScreenBlanker::useWindowBlanking() {
  if (params::useMonitorBlanking.getValue()) return false;
  // Windows are fit only where the capture leaves them out; otherwise the viewer would see a
  // black screen too.
  return os::ScreenBlankerWindow::isExcludeFromCaptureSupported();
}

bool ScreenBlanker::readMsg(const char*, rdr::InStream&, io::MsgIpc& ipc) {
  try {
    // The reply is 0 for window blanking and 1 for monitor blanking.
    am::writeU8Msg(ipc, am::kScreenBlankerType, useWindowBlanking() ? 0 : 1);
  } catch (plat::Exception& e) {
    monitorLog.info("%s", e.str());
  }
  return true;
}

void ScreenBlanker::setBlank(bool enabled, bool active, const char* desktopName) {
  // The technique not in use is switched off, so that a change of technique leaves nothing
  // blanked behind.
  if (!useWindowBlanking()) {
    windows_.setEnabled(false, desktopName);
    monitor_.setBlank(enabled, active);
  } else {
    // Telling the monitor blanker it is disabled makes its update() power any dark monitors on;
    // windows are shown only while blanking is both enabled and active.
    monitor_.setBlank(false, active);
    windows_.setEnabled(enabled && active, desktopName);
  }
}

}  // namespace svr
