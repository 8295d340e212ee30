// The connected dialog: the small window that stays while the technician is connected. A status
// line, "End Session", the stop-recording button, the chat and activity panel (the chat module's),
// and the lines for the technician's elevated access and an active file transfer. Closing it
// while the session runs asks first; after the end it stays, with the chat history, until the
// user closes it.
//
// Main thread of the user-interface process only.
#pragma once

#include <nbSvr/SUiModuleNbSvr.h>

#include <chat2/SUiModuleChat2.h>
#include <nbFops/SUiModuleFops.h>

#include <mui/MuDialog.h>
#include <mui/MuElement.h>

#include <plat/Markup.h>
#include <plat/String.h>

#include <memory>

namespace mui {
class MuButton;
class MuLayout;
class MuLine;
class MuMessageBox;
class MuText;
}  // namespace mui

namespace nbSvr {

class UiConnectedDlg : public UiConnectedView,
                       public mui::MuDialog::CloseCallback,
                       public mui::MuObserver,
                       public chat2::Chat2Gui::Owner,
                       public nbFops::SUiModuleFopsCallback,
                       public plat::Markup::LinkCallback {
 public:
  explicit UiConnectedDlg(SUiModuleNbSvr* module);
  ~UiConnectedDlg() override;

  // UiDlg: only e's message shows here.
  void showMsg(const plat::Exception& e, bool isError, bool canRetry,
               const TechnicianDetails& details) override;
  void sessionEnded(const char* reason) override;
  void showAndActivate() override;
  // UiConnectedView
  void modeChanged() override { updateModeLines(); }
  void showRecordStop(bool show) override;
  void showFileTransfer(bool show) override { setFileTransferActive(show); }

  // Once only; chat may be null (no panel).
  void attachChat(chat2::SUiModuleChat2* chat);
  // On the primary work area: fx and fy 0 (left, top) to 2 (right, bottom), margin in pixels.
  void placeOnScreen(int fx, int fy, int margin);
  void updateModeLines();
  void setFileTransferActive(bool active);
  void setChatExpanded(bool expanded);
  // The person's arrow or link: opens or closes the chat.
  void toggleChat();
  // chat2::Chat2Gui::Owner: a message or the person's sending opens the chat.
  void setExpanded(bool expanded) override { setChatExpanded(expanded); }

  mui::MuDialog* getElement() const { return dialog_.get(); }
  bool sessionHasEnded() const { return ended_; }
  mui::MuMessageBox* confirmClose() const { return confirmClose_.get(); }

  // nbFops::SUiModuleFopsCallback: null when no transfer runs. The file-transfer line has two
  // sources: a file-operations session ("File transfer active") and the transfers' own status.
  // The status wins while it is set, being what happens now; once it is cleared the line falls
  // back to the session's text while that session runs, and hides only when neither is on.
  void setTransferText(const char* text) override;
  // mui::MuObserver
  void activated(mui::MuElement* source) override;
  void closeRequested(mui::MuDialog* dialog) override;
  // mui::MuDialog::CloseCallback: while the session runs, ask first.
  bool allowClose(mui::MuDialog* dialog) override;
  // plat::Markup::LinkCallback: "Chat/Activity log".
  void openLink(const char* url) override;

 private:
  mui::MuLayout* addStatusLine(mui::MuLayout* parent, const char* id, const char* text);
  mui::MuText* statusText(mui::MuLayout* line) const;
  bool elevatedShown() const;
  void updateFileTransferLine();
  void showSeparator();
  void relayout();

  SUiModuleNbSvr* module_;
  chat2::SUiModuleChat2* chat_ = nullptr;
  std::unique_ptr<mui::MuDialog> dialog_;
  mui::MuLayout* main_ = nullptr;
  mui::MuText* msg_ = nullptr;
  mui::MuButton* stop_ = nullptr;
  mui::MuButton* stopRecord_ = nullptr;
  mui::MuButton* arrow_ = nullptr;
  mui::MuText* chatLink_ = nullptr;
  mui::MuLine* statusSeparator_ = nullptr;
  mui::MuLayout* elevated_ = nullptr;
  mui::MuLayout* fileTransfer_ = nullptr;
  std::unique_ptr<mui::MuMessageBox> confirmClose_;
  bool chatExpanded_ = false;
  // The chat panel and the arrow show chatExpanded_.
  bool chatShown_ = false;
  bool chatAttached_ = false;
  bool ended_ = false;
  bool fopsSession_ = false;
  plat::String transferText_;
};

// The factory the user-interface process gives its session module: the toolkit's dialogs,
// each shown as it is made.
class MuiDlgFactory : public UiDlgFactory {
 public:
  std::unique_ptr<UiStartView> makeStartDlg(SUiModuleNbSvr* module,
                                            sui::SUiModule* elevate) override;
  std::unique_ptr<UiConnectedView> makeConnectedDlg(SUiModuleNbSvr* module,
                                                    chat2::SUiModuleChat2* chat) override;
};

}  // namespace nbSvr
