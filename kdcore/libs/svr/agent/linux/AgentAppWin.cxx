/*
 * Builds the agent from its parts and relays between them. The display's reports go to the server
 * process as messages on proxy_'s channel. Viewer clipboard text goes to the clipboard monitor,
 * and local clipboard changes go to the server. The desktop's started state switches the clipboard
 * and privacy mode. Members are made in declaration order, so proxy_ gets an already built
 * display_, and privacy_ and monitorSelect_ get an existing channel.
 */
#include <svr/agent/linux/AgentAppWin.h>

#include <svr/AgentMsgs.h>

#include <os/AppLoop.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <cstring>

namespace svr {

namespace params {
plat::BoolParameter enableClipboard("EnableClipboard", "Enable clipboard monitoring in agent",
                                    false, true);
plat::BoolParameter umMirrorDriver("_UmMirrorDriver", "", false, true);
}  // namespace params

namespace {

plat::LogSrc vlog("AgentApp");

}  // namespace

AgentAppWin::AgentAppWin(io::IoPtr pipe, bool allowMirror, const char* displayName)
    : display_(this, this, true, displayName),
      clipboard_(this, displayName),
      proxy_(this, &display_),
      privacy_(proxy_.channel(), display_),
      monitorSelect_(proxy_.channel(), &display_) {
  vlog.info("Starting");
  // The reader is on the channel before the pipe is handed to the proxy.
  proxy_.channel().addReader(agentmsg::kCaptureFailMsg, this);
  // The server's process id is of no use here: shared memory travels as descriptors.
  agentmsg::readLaunchPreamble(*pipe.get());
  display_.setMirrorAllowed(allowMirror || params::umMirrorDriver.getValue());
  // Nothing here ranks processes for the end of the session: the login manager's SIGTERM reaches
  // every process of the session alike.
  proxy_.accept(pipe.release());
  endSession_ = std::make_unique<os::EndSessionNotifier>();
  // Called last, once the channel is connected, so the display's first reports can reach the
  // server.
  display_.desktopSwitched();
}

AgentAppWin::~AgentAppWin() {
  proxy_.channel().removeReader(this);
}

void AgentAppWin::desktopStateChanged(SServerAgent*, bool started) {
  // Clipboard monitoring runs only while the desktop is started and EnableClipboard is on.
  clipboard_.enable(started && params::enableClipboard.getValue());
  privacy_.setActive(started);
}

void AgentAppWin::serverDisconnected(SServerAgent*) {
  vlog.info("Shutting down as server process disconnected");
  os::AppLoop::quit(0);
}

void AgentAppWin::monitorsUpdated(const os::MonitorDescList& monitors, const char* fixed,
                                  const char* current) {
  monitorSelect_.monitorsUpdated(monitors, fixed, current);
}

void AgentAppWin::inputDesktop(const char* name) {
  agentmsg::sendLogged(vlog, [&] {
    agentmsg::writeShortStringMsg(proxy_.channel(), agentmsg::kInputDesktop, name);
  });
  // Privacy mode also gets the new input desktop's name.
  privacy_.setInputDesktop(name);
}

void AgentAppWin::quit() {
  os::AppLoop::quit(0);
}

void AgentAppWin::mirrorDriverStatus(bool ok) {
  agentmsg::sendLogged(
      vlog, [&] { agentmsg::writeU8Msg(proxy_.channel(), agentmsg::kMirrorDriverStatus, ok); });
}

void AgentAppWin::captureBroken(bool broken) {
  agentmsg::sendLogged(
      vlog, [&] { agentmsg::writeU8Msg(proxy_.channel(), agentmsg::kCaptureBroken, broken); });
}

void AgentAppWin::ctrlAltDelPressed(SKeyboard*) {
  agentmsg::sendLogged(vlog,
                       [&] { agentmsg::writeNoFields(proxy_.channel(), agentmsg::kCtrlAltDel); });
}

void AgentAppWin::clientCutText(rfb::WireText text) {
  clipboard_.setText(text.data, text.length);
}

void AgentAppWin::clipboardChanged(int length, const char* text) {
  proxy_.serverCutText({text, length});
}

void AgentAppWin::clipboardTooLong(int64_t length, int limit) {
  vlog.info("Clipboard text of %lld bytes or more not sent: the limit is %d",
            static_cast<long long>(length), limit);
}

bool AgentAppWin::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  plat::String text = agentmsg::readCaptureFailMsg(body);
  const char* now = display_.captureFailMsg();
  const char* next = text.c_str();
  // Equal when both are null or both hold the same text; the display is told only on a real
  // change.
  const bool same = (!now && !next) || (now && next && strcmp(now, next) == 0);
  if (!same) display_.setCaptureFailMsg(next);
  return true;
}

}  // namespace svr
