/*
 * Connects the server channel to a Chat2Gui on the desktop side. The constructor registers for the
 * three server-to-interface names; processMsg routes them to the window content, and the content's
 * callbacks go back over the same channel. The first attachHistory makes the content and asks for
 * a replay; later panel calls only forward. detachPanel leaves the content alive but without
 * elements, and send failures are caught and dropped.
 */
#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>
#include <chat2/SUiModuleChat2.h>

#include <mui/MuDialog.h>
#include <mui/MuLayout.h>

#include <plat/Exception.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace chat2 {

namespace {

constexpr const char* kReadNames[] = {uimsg::kMsgsCleared, uimsg::kMsgAdded,
                                      uimsg::kPendingChanged};

}  // namespace

SUiModuleChat2::SUiModuleChat2(sui::SUiModuleMgr* app)
    : SUiModule("Chat2", app), channel_(app->serverChannel()) {
  for (const char* name : kReadNames)
    channel_->addReader(name, this);
}

SUiModuleChat2::~SUiModuleChat2() {
  // Destroying gui_ stops its timers, so no typing time-out calls back into this object
  // afterwards.
  gui_.reset();
  channel_->removeReader(this);
}

void SUiModuleChat2::attachHistory(mui::MuLayout* parent, mui::MuElement* reference) {
  if (gui_) return;
  // false marks the desktop side, so the peer named in headers is the technician.
  gui_ = std::make_unique<Chat2Gui>(this, false);
  gui_->buildHistory(parent, reference);
  try {
    // The server answers with msgsCleared and then one msgAdded per message, which rebuilds the
    // conversation.
    uimsg::writeNoFields(*channel_, uimsg::kReplay);
  } catch (const plat::Exception&) {
  }
}

void SUiModuleChat2::attachInput(mui::MuLayout* parent, mui::MuElement* reference) {
  if (gui_) gui_->buildInput(parent, reference);
}

void SUiModuleChat2::setChatVisible(bool visible) {
  if (gui_) gui_->setVisible(visible);
}

void SUiModuleChat2::attachPanel(mui::MuLayout* layout, mui::MuElement* before) {
  attachHistory(layout, before);
  attachInput(layout, before);
  keyDialog_ = mui::MuDialog::getDialog(layout);
  // Return in the dialog now reaches the chat's actionKey.
  if (keyDialog_) keyDialog_->keyCallback = gui_.get();
}

void SUiModuleChat2::setPanelOwner(Chat2Gui::Owner* owner) {
  if (gui_) gui_->setOwner(owner);
}

void SUiModuleChat2::panelClosedByPerson() {
  if (gui_) gui_->closedByPerson();
}

void SUiModuleChat2::disableEntry() {
  if (!gui_) return;
  gui_->setSendEnabled(false);
  gui_->setInputEnabled(false);
}

void SUiModuleChat2::detachPanel() {
  if (!gui_) return;
  // The key callback is reset only while it is still this content's, leaving any other in place.
  if (keyDialog_ && keyDialog_->keyCallback == gui_.get()) keyDialog_->keyCallback = nullptr;
  keyDialog_ = nullptr;
  gui_->setOwner(nullptr);
  gui_->detach();
}

void SUiModuleChat2::desktopStarted(bool started) {
  if (started && gui_) gui_->setSendEnabled(true);
}

bool SUiModuleChat2::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Without window content, messages are accepted and their bodies left unread.
  if (!gui_) return true;
  if (std::strcmp(name, uimsg::kMsgsCleared) == 0) {
    gui_->clear();
  } else if (std::strcmp(name, uimsg::kMsgAdded) == 0) {
    // A read error throws out of processMsg before addMsg runs.
    std::unique_ptr<ChatMsg> msg = uimsg::readMsgAdded(body);
    gui_->addMsg(*msg);
  } else if (std::strcmp(name, uimsg::kPendingChanged) == 0) {
    gui_->setPeerTyping(uimsg::readPending(body));
  }
  return true;
}

void SUiModuleChat2::sendMsg(const char* text) {
  try {
    uimsg::writeSendMessage(*channel_, text);
  } catch (const plat::Exception&) {
  }
}

void SUiModuleChat2::sendPending(bool typing) {
  try {
    uimsg::writePending(*channel_, uimsg::kSendPending, typing);
  } catch (const plat::Exception&) {
  }
}

}  // namespace chat2
