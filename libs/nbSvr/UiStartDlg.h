// The start dialog: what the user sees from the start of the user-interface process until the
// technician is accepted. Progress and status lines while the session module works, the entry
// of the nine-digit code (CodeEdit), errors with Retry, and the page that names the technician
// and asks the user to confirm after reading the scam warnings. The server's messages turn the
// pages (SUiModuleNbSvr); the user's actions go back through the module.
//
// Main thread of the user-interface process only.
#pragma once

#include <nbSvr/SUiModuleNbSvr.h>

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuElement.h>

#include <plat/DString.h>
#include <plat/Markup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mui {
class MuAboutDialog;
class MuButton;
class MuFrame;
class MuImage;
class MuLayout;
class MuSpacer;
class MuSpinner;
class MuText;
}  // namespace mui

namespace nbSvr {

class SUiModuleElevate;

class CodeEditCallback {
 public:
  virtual ~CodeEditCallback() = default;
  // code: the digits only; complete: all nine of them.
  virtual void codeChanged(const char* code, bool complete) = 0;
};

// Keeps one edit field in the session code's shown form whatever is typed or pasted
// (showSessionCode), and corrected around its dashes as a person expects (editSessionCode). As
// the field's filter it hears of each of the person's edits while the field still shows what the
// edit found; it refuses none.
class CodeEdit : public mui::MuObserver, private mui::MuEdit::Filter {
 public:
  // The field "code" goes into parent.
  CodeEdit(mui::MuContainer* parent, CodeEditCallback* callback);
  ~CodeEdit() override;

  mui::MuEdit* edit() const { return edit_; }
  const char* code() const { return code_.c_str(); }
  bool complete() const { return complete_; }

  void changed(mui::MuElement* source) override;

 private:
  bool accept(mui::MuEdit* edit, const char* newText, int character) override;

  // What the field showed when the person's edit under way began, and the selection then.
  struct Before {
    std::string text;
    int from = 0, to = 0;
  };

  CodeEditCallback* callback_;
  mui::MuEdit* edit_;
  std::string code_;
  bool complete_ = false;
  // None for a change made by code or through the automation channel.
  std::optional<Before> before_;
};

// The technician's e-mail as the confirmation page shows it, bold: an address of more than 34
// characters breaks its part before the "@" into lines of 35 characters.
plat::DString emailMarkup(const char* email);

class UiStartDlg : public UiStartView,
                   public mui::MuObserver,
                   public CodeEditCallback,
                   public plat::Markup::LinkCallback,
                   public mui::MuDialog::CloseCallback {
 public:
  enum Page { kInitial = 0, kProgress = 1, kError = 2, kCode = 3, kConfirm = 4 };

  // elevate may be null (no test controls).
  UiStartDlg(SUiModuleNbSvr* module, sui::SUiModule* elevate);
  ~UiStartDlg() override;

  // UiDlg
  void showMsg(const plat::Exception& e, bool isError, bool canRetry,
               const TechnicianDetails& details) override;
  void sessionEnded(const char* reason) override;
  void showAndActivate() override;
  // UiStartView
  void showCodePage() override { promptCode(); }
  void showConfirmPage() override { showConfirm(); }

  void promptCode();
  void showConfirm();
  mui::MuDialog* getElement() const { return dialog_.get(); }
  int page() const { return page_; }
  CodeEdit& codeEdit() { return *codeEdit_; }

  // mui::MuObserver
  void activated(mui::MuElement* source) override;
  void closeRequested(mui::MuDialog* dialog) override;
  // mui::MuDialog::CloseCallback: the server decides, the window stays.
  bool allowClose(mui::MuDialog* dialog) override;
  // CodeEditCallback
  void codeChanged(const char* code, bool complete) override;
  // plat::Markup::LinkCallback: "About".
  void openLink(const char* url) override;

 private:
  void build();
  void buildConfirmation(mui::MuLayout* parent);
  void addStatement(mui::MuLayout* parent, const char* text);
  // The row's value; its tag goes to tags.
  mui::MuText* addDetailRow(mui::MuLayout* parent, const char* tag,
                            std::vector<mui::MuText*>& tags);
  void buildTestControls(mui::MuLayout* parent);
  void setPage(int page, const plat::Exception& e, bool canRetry);
  void relayout();

  SUiModuleNbSvr* module_;
  SUiModuleElevate* elevate_;
  int page_ = kInitial;
  std::unique_ptr<mui::MuDialog> dialog_;
  mui::MuLayout* main_ = nullptr;
  mui::MuLayout* progressRow_ = nullptr;
  std::unique_ptr<mui::MuSpinner> spinner_;
  mui::MuText* progress_ = nullptr;
  mui::MuLayout* codeRow_ = nullptr;
  std::unique_ptr<CodeEdit> codeEdit_;
  mui::MuText* errorCode_ = nullptr;
  mui::MuSpacer* afterCode_ = nullptr;
  mui::MuFrame* pictureFrame_ = nullptr;
  mui::MuImage* picture_ = nullptr;
  mui::MuFrame* confirmFrame_ = nullptr;
  mui::MuText* name_ = nullptr;
  mui::MuText* team_ = nullptr;
  mui::MuText* email_ = nullptr;
  mui::MuButton* cancel_ = nullptr;
  mui::MuButton* retry_ = nullptr;
  mui::MuButton* connect_ = nullptr;
  mui::MuButton* confirm_ = nullptr;
  mui::MuLayout* testControls_ = nullptr;
  mui::MuEdit* testUser_ = nullptr;
  mui::MuEdit* testPassword_ = nullptr;
  mui::MuButton* testElevate_ = nullptr;
  mui::MuText* about_ = nullptr;
  std::unique_ptr<mui::MuAboutDialog> aboutDialog_;
};

}  // namespace nbSvr
