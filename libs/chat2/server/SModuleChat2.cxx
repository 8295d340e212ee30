/*
 * Joins the chat extension, the user-interface channel and the history in one module per server
 * core. Text from the user interface goes to all active viewers and into the history, and viewer
 * texts and audit notices go into the history. The history's callbacks echo each added message to
 * the user interface. The first add after a save starts a zero-delay timer, so a burst is saved
 * with one write. The constructor restores the saved history, and the destructor flushes a pending
 * save.
 */
#include <chat2/server/SModuleChat2.h>

#include <chat2/ChatMsgs.h>

#include <smisc/ModuleStateRegistry.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace chat2 {

namespace {

plat::LogSrc vlog("SModuleChat2");

constexpr const char* kReadNames[] = {uimsg::kSendMessage, uimsg::kSendPending, uimsg::kReplay};

}  // namespace

SModuleChat2::SModuleChat2(score::SModuleMgr* core)
    : SModule(core), ui_(core->getUiIpc()), registry_(smisc::ModuleStateRegistry::forCore(core)) {
  // Without a user-interface channel the module still serves viewers; sendToUi and the destructor
  // check ui_ the same way.
  if (ui_)
    for (const char* name : kReadNames)
      ui_->addReader(name, this);
  core->addRemoveExtension(&extension_, true);
  registry_.registerState(this, kStateName);
  try {
    registry_.restoreState(this);
  } catch (const plat::Exception& e) {
    // What was read before the damage stays: the rest of the conversation is lost, not all.
    vlog.error("Chat history restored only in part (%zu messages): %s", history_.msgs().size(),
               e.str());
  }
}

SModuleChat2::~SModuleChat2() {
  // A running timer means messages were added since the last save; saving here keeps them across a
  // stop.
  if (saveTimer_.isRunning()) {
    saveTimer_.stop();
    saveState();
  }
  registry_.registerState(this, nullptr);
  core->addRemoveExtension(&extension_, false);
  if (ui_) ui_->removeReader(this);
}

bool SModuleChat2::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (std::strcmp(name, uimsg::kSendMessage) == 0) {
    const plat::String text = uimsg::readSendMessage(body);
    // The user interface shows the text only when the history echoes it back through msgAdded.
    extension_.sendServerMsg(text.c_str());
    add(ChatMsg::Local, text.c_str());
  } else if (std::strcmp(name, uimsg::kSendPending) == 0) {
    extension_.sendPending(uimsg::readPending(body));
  } else if (std::strcmp(name, uimsg::kReplay) == 0) {
    // The history calls msgsCleared, then msgAdded for each kept message, oldest first.
    history_.replay();
  }
  return true;
}

void SModuleChat2::viewerMsg(const char* text) {
  add(ChatMsg::Viewer, text);
}

void SModuleChat2::auditMsg(const char* text) {
  add(ChatMsg::Audit, text);
}

void SModuleChat2::viewerPending(bool typing) {
  sendToUi([typing](io::MsgIpc& ui) { uimsg::writePending(ui, uimsg::kPendingChanged, typing); });
}

void SModuleChat2::add(ChatMsg::Sender sender, const char* text) {
  history_.add(std::make_unique<ChatMsg>(sender, text));
  // The timer is started only when idle, so later messages of the same burst join the pending
  // save.
  if (!saveTimer_.isRunning()) saveTimer_.start(0);
}

bool SModuleChat2::timerFired(plat::Timer*) {
  saveState();
  // Returning false leaves the timer stopped, so the next add can start it again.
  return false;
}

void SModuleChat2::saveState() {
  try {
    registry_.saveState(this);
  } catch (const plat::Exception& e) {
    // The conversation goes on; only a restart would lose it.
    vlog.error("Chat history not saved: %s", e.str());
  }
}

template <typename Write>
void SModuleChat2::sendToUi(Write&& write) {
  if (!ui_) return;
  try {
    // A failed write is dropped, and the history and viewers go on without the user interface.
    write(*ui_);
  } catch (const plat::Exception&) {
  }
}

void SModuleChat2::msgAdded(const ChatMsg& msg) {
  sendToUi([&msg](io::MsgIpc& ui) { uimsg::writeMsgAdded(ui, msg); });
}

void SModuleChat2::msgsCleared() {
  sendToUi([](io::MsgIpc& ui) { uimsg::writeNoFields(ui, uimsg::kMsgsCleared); });
}

void SModuleChat2::serializeIn(rdr::InStream& in) {
  history_.serializeIn(in);
}

void SModuleChat2::serializeOut(rdr::OutStream& out) {
  history_.serializeOut(out);
}

// --- SFeatureChat2 ----------------------------------------------------------------------------

SFeatureChat2::SFeatureChat2(score::SFeatureManager* manager) : SFeature("Chat2", manager) {}

score::SModule* SFeatureChat2::newModule(score::SModuleMgr* core) {
  return new SModuleChat2(core);
}

}  // namespace chat2
