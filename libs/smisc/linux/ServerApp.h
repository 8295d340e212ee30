// The server application of this platform: the base plus the user helper on logind sessions,
// the capture-broken issue, the auto-logon override (service mode), and the "LogonDesktop"
// extension that tells viewers whether input goes to the logon desktop. Session events come
// from the service runner (logind); power events from the process's power monitor, once it is
// started. In user mode the end of the desktop session (or SIGTERM) ends the loop.

#pragma once

#include <smisc/AutoLogonOverride.h>
#include <smisc/ServerAppBase.h>

#include <score/linux/UserHelperSession.h>

#include <os/SessionMonitor.h>
#include <rfb/Extension.h>

#include <cstdint>
#include <memory>
#include <set>

namespace rfbext {

// Sends "LogonDesktop" with one byte to every viewer that announced that extension.
class SLogonDesktopExt : public rfb::SExtension {
 public:
  const char* name() override { return nullptr; }
  void setActive(rfb::Connection* conn, bool active) override;
  void setOnLogonDesktop(bool on);
  bool onLogonDesktop() const { return onLogonDesktop_ != 0; }

 private:
  void send(rfb::Connection* conn);

  std::set<rfb::Connection*> connections_;
  uint8_t onLogonDesktop_ = 0;
};

}  // namespace rfbext

namespace smisc {

class ServerApp : public ServerAppBase {
 public:
  // Session events of the served session.
  enum SessionEvent : uint32_t {
    kConsoleConnect = 1,
    kLogon = 5,
    kLogoff = 6,
    kLock = 7,
    kUnlock = 8,
  };

  ServerApp(std::unique_ptr<AgentLink> agent, const std::vector<plat::String>& agentArgs);
  ~ServerApp() override;

  // Service mode only: the service ends through its stop request.
  void quit() override;
  void agentConnected(AgentLink* link, bool connected) override;
  // From the service's session-change notification.
  void sessionChange(uint32_t event, uint32_t sessionId);

  const char* inputDesktop() const { return inputDesktop_.c_str(); }
  rfbext::SLogonDesktopExt& logonDesktopExt() { return logonDesktop_; }
  AutoLogonOverride* autoLogonOverride() { return autoLogon_.get(); }
  score::UserHelperSession& userHelper() { return userHelper_; }

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  score::UserHelperSession userHelper_;
  plat::String inputDesktop_;
  std::unique_ptr<CaptureBrokenStatusIssue> captureIssue_;
  std::unique_ptr<AutoLogonOverride> autoLogon_;
  rfbext::SLogonDesktopExt logonDesktop_;
  std::unique_ptr<os::EndSessionNotifier> endSession_;
};

}  // namespace smisc
