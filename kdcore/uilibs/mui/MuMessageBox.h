// The toolkit's message box: a message (with an optional detail below it), an icon for its kind
// and OK, OK and Cancel, or Yes and No, in the Win32 message-box style bits that
// ui/AppLoop.h names (ui::MB_OK, ui::MB_ICONERROR, ui::MB_DEFBUTTON2, ...).
#pragma once

#include <mui/MuElement.h>

#include <memory>

namespace plat::Markup {
class LinkCallback;
}

namespace mui {

class MuButtonBar;
class MuText;

// The picture of the style's icon bits: "statusError", "statusQuestion", "statusWarning",
// "statusInfo"; null for none.
const char* statusPicture(unsigned style);

class MuMessageBox : public MuObserver {
 public:
  // message is plain text; detail, when given, is markup shown below the message, which then
  // turns bold. Built modal, run blocks until a button or the close command ends it.
  MuMessageBox(MuElement* parent, const char* message, unsigned style, const char* title,
               const char* detail, bool modal, uintptr_t ownerWindow);
  ~MuMessageBox() override;

  // 1 for OK or Yes, 0 for Cancel, No or closing a box that has Cancel.
  int run(bool show);
  int result() const { return result_; }
  // Replaces the message's markup.
  void setText(const char* markup);
  void setLinkCallback(plat::Markup::LinkCallback* callback);

  MuDialog* dialog() const { return dialog_.get(); }
  MuButtonBar* buttonBar() const { return bar_.get(); }

  void activated(MuElement* source) override;
  void closeRequested(MuDialog* dialog) override;

 private:
  std::unique_ptr<MuDialog> dialog_;
  MuText* text_ = nullptr;
  std::unique_ptr<MuButtonBar> bar_;
  int result_ = 0;
};

}  // namespace mui
