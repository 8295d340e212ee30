/*
 * Wires the platform server application together and relays desktop and session state to viewers
 * and the agent. The constructor registers the logon-desktop extension and the user helper with
 * the core, subscribes to the agent's "inputDesktop" messages and to power callbacks. The
 * destructor removes the power callback, the user helper and the extension. Each input-desktop
 * message sets the extension's byte, which is resent to every tracked connection. Session events
 * of the served session go to the agent first, then to the core or the auto-logon override.
 */
#include <smisc/linux/ServerApp.h>

#include <smisc/SmiscTexts.h>

#include <score/Mode.h>

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <loc/Localize.h>
#include <os/Session.h>
#include <rdr/InStream.h>
#include <rfb/MsgWriter.h>

#include <cstring>

namespace rfbext {

void SLogonDesktopExt::setActive(rfb::Connection* conn, bool active) {
  if (!active) {
    connections_.erase(conn);
    return;
  }
  // Only connections that announced the extension are tracked, and each gets the current state at
  // once, so a viewer that joins between changes still learns it.
  if (!conn->hasExtension("LogonDesktop")) return;
  connections_.insert(conn);
  send(conn);
}

void SLogonDesktopExt::setOnLogonDesktop(bool on) {
  onLogonDesktop_ = on ? 1 : 0;
  for (rfb::Connection* conn : connections_)
    send(conn);
}

void SLogonDesktopExt::send(rfb::Connection* conn) {
  try {
    rfb::MsgWriter* writer = conn->extensionWriter();
    if (!writer) return;
    rdr::OutStream& os = writer->startExtensionMsg("LogonDesktop");
    os.writeU8(onLogonDesktop_);
    writer->endMsg(true);
  } catch (plat::Exception&) {
    // The connection closes on its own failure; the others go on.
  }
}

}  // namespace rfbext

namespace smisc {

ServerApp::ServerApp(std::unique_ptr<AgentLink> agent, const std::vector<plat::String>& agentArgs)
    : ServerAppBase(std::move(agent), agentArgs), inputDesktop_("") {
  captureIssue_ = std::make_unique<CaptureBrokenStatusIssue>(agent_->agentIpc(), core_.get());
  // The override exists only in service mode; elsewhere autoLogon_ stays null, and sessionChange
  // checks for that before using it.
  if (score::mode() == score::kModeService) autoLogon_ = std::make_unique<AutoLogonOverride>();
  core_->getServer()->addRemoveExtension(&logonDesktop_, true);
  core_->setUserHelper(&userHelper_);
  if (io::MsgIpc* ipc = agent_->agentIpc()) ipc->addReader("inputDesktop", this);
  if (score::mode() == score::kModeService) {
    // ~0u means no active console session, and then no console-connect event is sent.
    const uint32_t console = os::getActiveConsoleSession();
    if (console != ~0u) agent_->sessionEvent(kConsoleConnect, console);
  }
  startServer();
  os::PowerMonitor::callbacks().push_back(this);
  // Held from here on, once nothing of the start is left to wait for: until now SIGTERM keeps
  // its default and ends the process wherever the start is (a held one would only be seen by
  // the loop that has not run yet).
  if (score::mode() != score::kModeService)
    endSession_ = std::make_unique<os::EndSessionNotifier>();
}

ServerApp::~ServerApp() {
  os::PowerMonitor::callbacks().remove(this);
  core_->setUserHelper(nullptr);
  core_->getServer()->addRemoveExtension(&logonDesktop_, false);
}

void ServerApp::quit() {
  if (score::mode() == score::kModeService) return;
  ServerAppBase::quit();
}

void ServerApp::agentConnected(AgentLink* link, bool connected) {
  if (connected) {
    try {
      if (io::MsgIpc* ipc = agent_->agentIpc()) {
        rdr::FramedOutStream& os = ipc->writeMsg("captureFailMsg");
        os.writeString(loc::tr("svr_capture_fail_msg"));
        os.endMsg(true);
      }
    } catch (plat::Exception&) {
      // The agent hears of it at its next connection.
    }
  }
  if (score::mode() == score::kModeService)
    score::setConsoleSessionId(connected ? link->sessionId() : -1);
  ServerAppBase::agentConnected(link, connected);
}

bool ServerApp::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  plat::String name = body.readShortString();
  // A null string from the stream is replaced by an empty one before it is stored.
  inputDesktop_ = plat::String(name.c_str() ? name.c_str() : "");
  logs::serverApp.info("Input desktop is now '%s'", inputDesktop_.c_str());
  // Only an exact, case-sensitive match with "Winlogon" counts as the logon desktop; any other
  // name, such as "Default", sends 0 to viewers.
  logonDesktop_.setOnLogonDesktop(strcmp(inputDesktop_.c_str(), "Winlogon") == 0);
  return true;
}

void ServerApp::sessionChange(uint32_t event, uint32_t sessionId) {
  const int served = score::consoleSessionId();
  // Events from logon through unlock (5 to 8) are dropped when they belong to a session other than
  // the served one. A served id of -1 means none is known yet, so all of them pass, and console
  // connect (1) is never filtered.
  if (event >= kLogon && event <= kUnlock && served != -1 &&
      static_cast<uint32_t>(served) != sessionId)
    return;
  agent_->sessionEvent(event, sessionId);
  switch (event) {
    case kLogon:
      core_->desktopUserChanged();
      // A logon puts back whatever override the previous logoff applied.
      if (autoLogon_) autoLogon_->restore();
      break;
    case kLogoff:
      // At logoff the override is applied only while some viewer holds key 0xFFE1 or 0xFFE2 down.
      if (autoLogon_ && (core_->getServer()->anyConnHasKeyDown(0xFFE1) ||
                         core_->getServer()->anyConnHasKeyDown(0xFFE2)))
        autoLogon_->apply();
      break;
    case kLock:
    case kUnlock:
      core_->sessionLocked(event == kLock);
      break;
    default:
      break;
  }
}

}  // namespace smisc
