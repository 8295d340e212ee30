/*
 * Builds a message box dialog from Win32-style style bits and runs it. The button field picks the
 * bar's buttons, the icon field picks a status picture, and any bit of the third nibble makes the
 * second button the default. The constructor lays out an optional icon beside a column holding the
 * message and any detail, then adds the button bar and sets the default and escape buttons. As the
 * dialog's observer, activated and closeRequested set result_, which run resets to 0 and returns
 * after the dialog's show call comes back.
 */
#include <mui/MuButtonBar.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuMessageBox.h>
#include <mui/MuText.h>

#include <ui/AppLoop.h>
#include <ui/Fonts.h>

namespace mui {

namespace {

// The style word is split into fields by these masks: the low nibble names the buttons, the next
// nibble the icon, and any bit in the third nibble moves the default to the second button.
constexpr unsigned kButtonBits = 0x0F, kIconBits = 0xF0, kSecondDefault = 0xF00;

// Any button value other than the three handled gives 0: the bar is still built, but with no
// buttons, and the constructor then returns before setting a default or escape button.
int barKinds(unsigned style) {
  switch (style & kButtonBits) {
    case ui::MB_OK:
      return MuButtonBar::kOk;
    case ui::MB_OKCANCEL:
      return MuButtonBar::kOk | MuButtonBar::kCancel;
    case ui::MB_YESNO:
      return MuButtonBar::kYes | MuButtonBar::kNo;
    default:
      return 0;
  }
}

}  // namespace

// An icon field of 0 means no icon column. Any nonzero value that matches none of the three named
// cases still gets "statusInfo", so an unrecognised icon bit never leaves the box without a
// picture.
const char* statusPicture(unsigned style) {
  switch (style & kIconBits) {
    case 0:
      return nullptr;
    case ui::MB_ICONERROR:
      return "statusError";
    case ui::MB_ICONQUESTION:
      return "statusQuestion";
    case ui::MB_ICONWARNING:
      return "statusWarning";
    default:
      return "statusInfo";
  }
}

MuMessageBox::MuMessageBox(MuElement* parent, const char* message, unsigned style,
                           const char* title, const char* detail, bool modal,
                           uintptr_t ownerWindow) {
  const int kinds = barKinds(style);
  int flags = MuDialog::kFixedSize | MuDialog::kNoHide | MuDialog::kFitContent;
  if (modal) flags |= MuDialog::kModal;
  // Only a non-modal box is marked kModalOwner, and only when it has a parent element or a native
  // owner window.
  if ((parent || ownerWindow) && !modal) flags |= MuDialog::kModalOwner;
  // The close command is kept only for OK and OK/Cancel boxes. Yes/No boxes, and button values
  // that barKinds maps to 0, get it disabled.
  if ((style & kButtonBits) != ui::MB_OK && (style & kButtonBits) != ui::MB_OKCANCEL)
    flags |= MuDialog::kDisableClose;
  const int width = ui::scaleByPpmm(960);
  dialog_.reset(MuDialog::create("messagebox", ui::msgBoxTitle(title).c_str(), {width, 0}, flags,
                                 parent ? MuDialog::getDialog(parent) : nullptr, ownerWindow));
  // Registration routes the bar's activations and the close command to this object. The destructor
  // unregisters before anything is released.
  dialog_->addRemoveObserver(this, true);

  auto* main = MuLayout::create(dialog_.get(), "main", MuLayout::kVertical);
  auto* frame = MuFrame::create(main, "frame", nullptr, MuFrame::kPlain);
  frame->setMargin({ui::scaleByPpmm(16), ui::scaleByPpmm(16)});
  MuLayout* info;
  if (const char* picture = statusPicture(style)) {
    auto* split = MuLayout::create(frame, "split", MuLayout::kHorizontal);
    split->spacing = ui::scaleByPpmm(32);
    auto* icon =
        MuImage::create(split, "icon", picture, {ui::scaleByPpmm(64), ui::scaleByPpmm(64)});
    split->setChildMode(icon, MuLayout::kStart | MuLayout::kNatural, 1);
    info = MuLayout::create(split, "info", MuLayout::kVertical);
    split->setChildMode(info, MuLayout::kCentre | MuLayout::kStretch, 1);
  } else {
    info = MuLayout::create(frame, "info", MuLayout::kVertical);
    dialog_->setSize({ui::scaleByPpmm(960 - 150), 0});
  }

  text_ = MuText::create(info, "msg", nullptr, nullptr, 0);
  plat::DString markup;
  // With a non-empty detail, the message is set bold at 120 and the detail is passed as markup,
  // unescaped. Otherwise the message is escaped as plain text, and a null message shows as empty.
  if (detail && *detail) {
    plat::Markup::appendBold(markup, message, nullptr, 120);
    text_->setMarkup(markup.c_str());
    MuText::create(info, "detail", nullptr, nullptr, 0)->setMarkup(detail);
  } else {
    plat::Markup::appendText(markup, message ? message : "");
    // Falls back to an empty string when the built markup has no buffer.
    text_->setMarkup(markup.c_str() ? markup.c_str() : "");
  }

  // The bar exists even when kinds is 0, so activated and closeRequested can always call into
  // bar_.
  bar_ = std::make_unique<MuButtonBar>(main, kinds, false);
  if (!kinds) return;
  const bool second = style & kSecondDefault;
  MuButton* byDefault;
  // Yes/No defaults to Yes, or to No with the second-default bit. OK/Cancel defaults to OK, or to
  // Cancel with that bit. OK alone stays OK even with the bit, because kinds then lacks kCancel.
  if (kinds & MuButtonBar::kYes)
    byDefault = bar_->find(second ? MuButtonBar::kNo : MuButtonBar::kYes);
  else
    byDefault = bar_->find(second && (kinds & MuButtonBar::kCancel) ? MuButtonBar::kCancel
                                                                    : MuButtonBar::kOk);
  // Slot 0 takes the default button; slot 1, set below only while the close command is enabled,
  // takes the escape button.
  dialog_->setButton(0, byDefault);
  // Escape does what the close command does: Cancel where there is one, else OK alone.
  if (!(flags & MuDialog::kDisableClose))
    dialog_->setButton(
        1, bar_->find(kinds & MuButtonBar::kCancel ? MuButtonBar::kCancel : MuButtonBar::kOk));
  byDefault->setFocus();
}

MuMessageBox::~MuMessageBox() {
  // Unregistering first means no callback reaches this object during teardown. The bar is then
  // released while the dialog it was built into still exists.
  dialog_->addRemoveObserver(this, false);
  bar_.reset();
  dialog_.reset();
}

// Resetting first keeps a box that is run again from returning its previous answer. If nothing
// sets result_ before show returns, the result is 0.
int MuMessageBox::run(bool show) {
  result_ = 0;
  dialog_->show(show);
  return result_;
}

void MuMessageBox::setText(const char* markup) {
  text_->setMarkup(markup);
}

void MuMessageBox::setLinkCallback(plat::Markup::LinkCallback* callback) {
  text_->linkCallback = callback;
}

// kindOf gives 0 for sources that are not bar buttons, and those are ignored. OK and Yes give 1,
// every other button gives 0, and the box then hides.
void MuMessageBox::activated(MuElement* source) {
  int kind = bar_->kindOf(source);
  if (!kind) return;
  result_ = kind == MuButtonBar::kOk || kind == MuButtonBar::kYes ? 1 : 0;
  dialog_->show(false);
}

// If the box has Cancel, closing gives 0; if it has only OK, closing gives 1. A box with neither
// leaves result_ as it was.
void MuMessageBox::closeRequested(MuDialog*) {
  if (bar_->find(MuButtonBar::kCancel))
    result_ = 0;
  else if (bar_->find(MuButtonBar::kOk))
    result_ = 1;
}

}  // namespace mui
