// The chat in the user-interface process: the module "Chat2" joins the server's chat module
// (its messages: chat2/ChatMsgs.h) and the chat's window content, which it makes when the
// connected dialog first places the chat and keeps until the module goes.
//
// User-interface thread only.
#pragma once

#include <chat2/Chat2Gui.h>

#include <sui/SUiModule.h>

#include <io/MsgIpc.h>

#include <memory>

namespace mui {
class MuDialog;
class MuElement;
class MuLayout;
}  // namespace mui

namespace chat2 {

class SUiModuleChat2 : public sui::SUiModule, public io::MsgIpc::Reader, public Chat2Gui::Callback {
 public:
  explicit SUiModuleChat2(sui::SUiModuleMgr* app);
  ~SUiModuleChat2() override;

  // The first call makes the window content, builds the conversation into parent before
  // reference and asks the server for the whole history.
  void attachHistory(mui::MuLayout* parent, mui::MuElement* reference);
  void attachInput(mui::MuLayout* parent, mui::MuElement* reference);
  void setChatVisible(bool visible);

  // The connected dialog's chat panel: the conversation and the input row go into layout before
  // the element before, the dialog opens the panel when a message comes and routes its Return to
  // the chat; the panel shows or hides; after the session the input is switched off; the dialog
  // detaches the panel before it destroys its elements.
  void attachPanel(mui::MuLayout* layout, mui::MuElement* before);
  void setPanelOwner(Chat2Gui::Owner* owner);
  void showPanel(bool shown) { setChatVisible(shown); }
  // The person closed the panel: the messages already on their way leave it closed.
  void panelClosedByPerson();
  void disableEntry();
  void detachPanel();

  // sui::SUiModule.
  void desktopStarted(bool started) override;
  // io::MsgIpc::Reader.
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // Chat2Gui::Callback: failures to send are dropped.
  void sendMsg(const char* text) override;
  void sendPending(bool typing) override;

  Chat2Gui* gui() const { return gui_.get(); }

 private:
  io::MsgIpc* channel_;
  std::unique_ptr<Chat2Gui> gui_;
  // Whose Return the panel took.
  mui::MuDialog* keyDialog_ = nullptr;
};

}  // namespace chat2
