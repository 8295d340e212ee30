// The desktop agent process's application: the display that captures the X screen and injects
// input, the clipboard monitor, the proxy of the server process over the launch pipe, privacy
// mode and monitor selection; it routes the display's reports to the server process.
//
// One per agent process, on its main thread, inside the application loop: the loop quits when
// the server process goes away or the display's session ends.
#pragma once

#include <svr/AgentMsgReader.h>
#include <svr/agent/AgentMonitorSelect.h>
#include <svr/agent/AgentPrivacyMode.h>
#include <svr/agent/SDisplay.h>
#include <svr/agent/SServerAgent.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <os/SessionMonitor.h>
#include <plat/ConfigParameter.h>
#include <ui/ClipboardMonitor.h>

#include <memory>

namespace svr {

class AgentAppWin : public SServerAgent::Callback,
                    public SDisplayCallback,
                    public rfb::InputHandler,
                    public ui::ClipboardMonitor::Callback,
                    public AgentMsgReader {
 public:
  // pipe: the connected launch pipe, its preamble still unread. allowMirror: the display may use
  // a mirror driver (there is none on X11). displayName null or empty: $DISPLAY.
  AgentAppWin(io::IoPtr pipe, bool allowMirror, const char* displayName = nullptr);
  ~AgentAppWin() override;

  // SServerAgent::Callback
  void desktopStateChanged(SServerAgent* proxy, bool started) override;
  void serverDisconnected(SServerAgent* proxy) override;
  // SDisplayCallback
  void monitorsUpdated(const os::MonitorDescList& monitors, const char* fixed,
                       const char* current) override;
  void inputDesktop(const char* name) override;
  void quit() override;
  void mirrorDriverStatus(bool ok) override;
  void captureBroken(bool broken) override;
  void ctrlAltDelPressed(SKeyboard* keyboard) override;
  // rfb::InputHandler: text from a viewer, passed on by the display.
  void clientCutText(rfb::WireText text) override;
  // ui::ClipboardMonitor::Callback
  void clipboardChanged(int length, const char* text) override;
  void clipboardTooLong(int64_t length, int limit) override;
  // "captureFailMsg"
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  SDisplay& display() { return display_; }
  AgentPrivacyMode& privacyMode() { return privacy_; }
  ui::ClipboardMonitor& clipboard() { return clipboard_; }

 private:
  SDisplay display_;
  ui::ClipboardMonitor clipboard_;
  SServerAgent proxy_;
  AgentPrivacyMode privacy_;
  AgentMonitorSelect monitorSelect_;
  std::unique_ptr<os::EndSessionNotifier> endSession_;
};

namespace params {
extern plat::BoolParameter enableClipboard;
extern plat::BoolParameter umMirrorDriver;
}  // namespace params

}  // namespace svr
