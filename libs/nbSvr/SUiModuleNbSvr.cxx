#include <nbSvr/SUiModuleNbSvr.h>

#include <nbSvr/UiApp.h>

#include <score/Mode.h>

#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SUiModuleNbSvr");

constexpr const char* kMessages[] = {"setMode",      "showConnected", "fg",
                                     "showMsg",      "promptCode",    "confirmConnect",
                                     "sessionEnded", "recordState",   "fopsNotification"};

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
    makeStartDlg("promptCode");
    if (startDlg_) startDlg_->showCodePage();
  }
}

SUiModuleNbSvr::~SUiModuleNbSvr() {
  connectedDlg_.reset();
  startDlg_.reset();
}

UiDlg* SUiModuleNbSvr::currentDlg() const {
  if (startDlg_) return startDlg_.get();
  return connectedDlg_.get();
}

void SUiModuleNbSvr::makeStartDlg(const char* why) {
  if (startDlg_ || connectedDlg_ || !factory_) return;
  vlog.debug("creating UiStartDlg, msg is %s", why);
  startDlg_ = factory_->makeStartDlg(this, app->findModule("Elevate"));
  vlog.debug("showing UiStartDlg");
}

bool SUiModuleNbSvr::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Every field is read before anything is done: a message still on its way is read again.
  if (is(name, "setMode")) {
    const int mode = body.readU8();
    score::setMode(mode);
    if (connectedDlg_) connectedDlg_->modeChanged();
    return true;
  }
  if (is(name, "showConnected")) {
    if (connectedDlg_ || !factory_) return true;
    startDlg_.reset();
    connectedDlg_ = factory_->makeConnectedDlg(this, chat_);
    return true;
  }
  plat::Exception shown;
  bool isError = false, canRetry = false;
  TechnicianDetails details;
  plat::String reason;
  int flag = 0;
  if (is(name, "showMsg")) {
    const plat::String message = body.readShortString();
    const plat::String type = body.readShortString();
    isError = body.readU8() != 0;
    canRetry = body.readU8() != 0;
    details.name = body.readShortString().c_str();
    details.email = body.readShortString().c_str();
    details.team = body.readShortString().c_str();
    shown = plat::Exception(message.c_str() ? message.c_str() : "");
    shown.setTypeName(type.c_str());
  } else if (is(name, "sessionEnded")) {
    reason = body.readShortString();
  } else if ((is(name, "recordState") || is(name, "fopsNotification")) && connectedDlg_) {
    flag = body.readU8();
  }

  if (is(name, "fg")) {
    if (UiDlg* dlg = currentDlg()) dlg->showAndActivate();
  }
  // Needing the start dialog only in the states that have it: after the user accepted, the
  // server confirms reconnections itself and never prompts again.
  if ((is(name, "confirmConnect") || is(name, "promptCode")) && connectedDlg_) {
    vlog.info("%s with the connected dialog shown: ignored", name);
    return true;
  }
  makeStartDlg(name);
  if (is(name, "showMsg")) {
    if (*shown.typeName())
      vlog.debug("showMsg: [%s] %s", shown.typeName(), shown.str());
    else
      vlog.debug("showMsg: %s", shown.str());
    if (UiDlg* dlg = currentDlg()) dlg->showMsg(shown, isError, canRetry, details);
  } else if (is(name, "sessionEnded")) {
    if (UiDlg* dlg = currentDlg()) dlg->sessionEnded(reason.c_str() ? reason.c_str() : "");
  } else if (is(name, "confirmConnect")) {
    if (startDlg_) startDlg_->showConfirmPage();
  } else if (is(name, "promptCode")) {
    if (startDlg_) startDlg_->showCodePage();
  } else if (is(name, "recordState")) {
    if (connectedDlg_) connectedDlg_->showRecordStop(flag != 0);
  } else if (is(name, "fopsNotification")) {
    if (connectedDlg_) connectedDlg_->showFileTransfer(flag != 0);
  }
  return true;
}

void SUiModuleNbSvr::send(const char* name) {
  app->serverChannel()->writeMsg(name).endMsg(true);
}

void SUiModuleNbSvr::sendCodeEntered(bool entered, const char* code) {
  rdr::FramedOutStream& os = app->serverChannel()->writeMsg("codeEntered");
  os.writeU8(entered ? 1 : 0);
  if (entered) os.writeShortString(code ? code : "");
  os.endMsg(true);
}

void SUiModuleNbSvr::sendAcceptConnect() {
  send("acceptConnect");
}

void SUiModuleNbSvr::sendRetryClicked() {
  send("retryClicked");
}

void SUiModuleNbSvr::sendStopClicked() {
  send("stopClicked");
}

void SUiModuleNbSvr::sendRecordStop() {
  send("recordStop");
}

}  // namespace nbSvr
