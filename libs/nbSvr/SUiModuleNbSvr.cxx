/*
 * Reads the session messages that the server sends to the user-interface process, keeps at most
 * one of the two session dialogs alive, and sends the user's actions back on the same server
 * channel. The constructor registers this module as reader for each name in kMessages. processMsg
 * handles "setMode" and "showConnected" on their own. For every other name it first decodes the
 * body into locals, then makes the start dialog if no dialog exists, then routes the message to
 * the current dialog. Once "showConnected" replaces the start dialog with the connected one, code
 * prompts and connect confirmations are ignored.
 */
#include <nbSvr/SUiModuleNbSvr.h>

#include <nbSvr/SessionMsgs.h>
#include <nbSvr/UiApp.h>

#include <fops/FopsMsgs.h>

#include <screenrecorder/RecordMsgs.h>

#include <score/Mode.h>

#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SUiModuleNbSvr");

namespace msg = sessionmsg;

// processMsg is only reached for these names, each registered in the constructor.
constexpr const char* kMessages[] = {
    msg::kSetMode,      msg::kShowConnected, msg::kFg,
    msg::kShowMsg,      msg::kPromptCode,    msg::kConfirmConnect,
    msg::kSessionEnded, msg::kRecordState,   fops::kFopsNotification};

// Treats a null c_str() as the empty text, so the std::string fields and the exception text always
// get a valid pointer.
const char* orEmpty(const plat::String& s) {
  return s.c_str() ? s.c_str() : "";
}

// Names are compared by content, so a name read from the channel matches the constants.
bool is(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

}  // namespace

SUiModuleNbSvr::SUiModuleNbSvr(sui::SUiModuleMgr* app, chat2::SUiModuleChat2* chat,
                               UiDlgFactory* factory)
    : SUiModule("NbSvr", app), chat_(chat), factory_(factory) {
  vlog.debug("started");
  io::MsgIpc* channel = app->serverChannel();
  for (const char* name : kMessages)
    channel->addReader(name, this);
  if (debugUi()) {
    // No server will ask: the code page at once, for working on the dialog.
    makeStartDlg(msg::kPromptCode);
    // startDlg_ is still null here when no factory was given.
    if (startDlg_) startDlg_->showCodePage();
  }
}

SUiModuleNbSvr::~SUiModuleNbSvr() {
  // processMsg keeps at most one dialog alive, so normally only one of these is non-null.
  connectedDlg_.reset();
  startDlg_.reset();
}

// With at most one dialog alive, this returns the shown one, or null when none has been made yet
// or there is no factory.
UiDlg* SUiModuleNbSvr::currentDlg() const {
  if (startDlg_) return startDlg_.get();
  return connectedDlg_.get();
}

void SUiModuleNbSvr::makeStartDlg(const char* why) {
  // This is a no-op once the connected dialog exists, which is what keeps the start dialog from
  // coming back after "showConnected".
  if (startDlg_ || connectedDlg_ || !factory_) return;
  vlog.debug("creating UiStartDlg, msg is %s", why);
  startDlg_ = factory_->makeStartDlg(this, app->findModule("Elevate"));
  vlog.debug("showing UiStartDlg");
}

// Example: "promptCode" arriving before any dialog has no fields, is not "fg", finds no connected
// dialog, reaches makeStartDlg and ends in showCodePage on the new dialog. Every name returns
// true, including ignored ones.
bool SUiModuleNbSvr::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Every field is read before anything is done: a message still on its way is read again.
  if (is(name, msg::kSetMode)) {
    const int mode = msg::readU8Msg(body);
    // The mode is updated before modeChanged, so the dialog is told only after the change has been
    // made.
    score::setMode(mode);
    if (connectedDlg_) connectedDlg_->modeChanged();
    return true;
  }
  if (is(name, msg::kShowConnected)) {
    // A repeated "showConnected" keeps the existing connected dialog.
    if (connectedDlg_ || !factory_) return true;
    // The start dialog goes first, keeping the one-dialog rule, and currentDlg switches to the
    // connected dialog.
    startDlg_.reset();
    connectedDlg_ = factory_->makeConnectedDlg(this, chat_);
    return true;
  }
  plat::Exception shown;
  bool isError = false, canRetry = false;
  TechnicianDetails details;
  plat::String reason;
  int flag = 0;
  if (is(name, msg::kShowMsg)) {
    const msg::ShowMsg m = msg::readShowMsg(body);
    isError = m.isError;
    canRetry = m.canRetry;
    details.name = orEmpty(m.creatorName);
    details.email = orEmpty(m.creatorEmail);
    details.team = orEmpty(m.teamName);
    shown = plat::Exception(orEmpty(m.text));
    shown.setTypeName(m.errorCode.c_str());
  } else if (is(name, msg::kSessionEnded)) {
    reason = msg::readSessionEnded(body);
  } else if (is(name, msg::kRecordState) && connectedDlg_) {
    flag = msg::readU8Msg(body);
  } else if (is(name, fops::kFopsNotification) && connectedDlg_) {
    flag = fops::readFopsNotification(body).started;
  }

  // "fg" also falls through to makeStartDlg, so with no dialog yet it makes the start dialog after
  // this activation found nothing.
  if (is(name, msg::kFg)) {
    if (UiDlg* dlg = currentDlg()) dlg->showAndActivate();
  }
  // Needing the start dialog only in the states that have it: after the user accepted, the
  // server confirms reconnections itself and never prompts again.
  if ((is(name, msg::kConfirmConnect) || is(name, msg::kPromptCode)) && connectedDlg_) {
    vlog.info("%s with the connected dialog shown: ignored", name);
    return true;
  }
  // Every remaining name reaches this call, so the first of them makes the start dialog when no
  // dialog exists.
  makeStartDlg(name);
  if (is(name, msg::kShowMsg)) {
    if (*shown.typeName())
      vlog.debug("showMsg: [%s] %s", shown.typeName(), shown.str());
    else
      vlog.debug("showMsg: %s", shown.str());
    // Goes to the start dialog if it exists, else to the connected one.
    if (UiDlg* dlg = currentDlg()) dlg->showMsg(shown, isError, canRetry, details);
  } else if (is(name, msg::kSessionEnded)) {
    if (UiDlg* dlg = currentDlg()) dlg->sessionEnded(reason.c_str() ? reason.c_str() : "");
  } else if (is(name, msg::kConfirmConnect)) {
    if (startDlg_) startDlg_->showConfirmPage();
  } else if (is(name, msg::kPromptCode)) {
    if (startDlg_) startDlg_->showCodePage();
  } else if (is(name, msg::kRecordState)) {
    if (connectedDlg_) connectedDlg_->showRecordStop(flag != 0);
  } else if (is(name, fops::kFopsNotification)) {
    if (connectedDlg_) connectedDlg_->showFileTransfer(flag != 0);
  }
  // Every message counts as handled, even when no dialog took it.
  return true;
}

void SUiModuleNbSvr::send(const char* name) {
  // Each user action with no fields goes out through here as a bare message name.
  msg::writeNoFields(*app->serverChannel(), name);
}

void SUiModuleNbSvr::sendCodeEntered(bool entered, const char* code) {
  msg::writeCodeEntered(*app->serverChannel(), entered, code);
}

void SUiModuleNbSvr::sendAcceptConnect() {
  send(msg::kAcceptConnect);
}

void SUiModuleNbSvr::sendRetryClicked() {
  send(msg::kRetryClicked);
}

void SUiModuleNbSvr::sendStopClicked() {
  send(msg::kStopClicked);
}

void SUiModuleNbSvr::sendRecordStop() {
  // Uses the screen recorder's own message name, not a session name.
  send(screenrecorder::ipc::kStop);
}

}  // namespace nbSvr
