/*
 * Builds a row of standard and custom buttons, in a dialog's footer band or directly in a
 * container, and records each button's kind in buttons_. setButtons rebuilds the row from a set of
 * kind bits in a fixed order and can point the dialog's slot 0 and slot 1 at the first matching
 * buttons. clearDialogButtons unhooks those slots before the bar's buttons go. kindOf and find
 * look buttons up through buttons_.
 */
#include <mui/MuButtonBar.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <ui/UiTexts.h>

#include <cstring>

namespace mui {

namespace {

[[maybe_unused]] const int gTexts = ui::registerTranslations();

struct Kind {
  int kind;
  const char* id;
  const char* labelKey;
};

// kindEntry scans this table; a kind it lacks, kCustom included, gives null.
constexpr Kind kKinds[] = {
    {MuButtonBar::kOk, "ok", "ui_button_ok"},
    {MuButtonBar::kCancel, "cancel", "ui_button_cancel"},
    {MuButtonBar::kApply, "apply", "ui_button_apply"},
    {MuButtonBar::kYes, "yes", "ui_button_yes"},
    {MuButtonBar::kNo, "no", "ui_button_no"},
    {MuButtonBar::kBack, "back", "ui_button_back"},
    {MuButtonBar::kNext, "next", "ui_button_next"},
    {MuButtonBar::kContinue, "continue", "ui_button_continue"},
    {MuButtonBar::kSave, "save", "ui_button_save"},
    {MuButtonBar::kOpen, "open", "ui_button_open"},
};

const Kind* kindEntry(int kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

MuButtonBar::MuButtonBar(MuContainer* container, int kinds, bool setDefaults)
    : container_(container) {
  // Custom buttons come only through addButton, never from the kind bits.
  PLAT_ASSERT(!(kinds & kCustom));
  // The container is a dialog exactly when getDialog returns it.
  if (MuDialog::getDialog(container) == container) {
    frame_ = MuFrame::create(container, "buttons", nullptr, MuFrame::kFooter);
    static_cast<MuDialog*>(container)->setPanelMode(frame_, MuDialog::kBottomBand);
    layout_ = MuLayout::create(frame_, "layout", MuLayout::kHorizontal);
  } else {
    layout_ = MuLayout::create(container, "buttons", MuLayout::kHorizontal);
  }
  setButtons(kinds, setDefaults);
}

MuButtonBar::~MuButtonBar() {
  // The slots are cleared before the erase, so the dialog keeps no pointer to an erased button.
  clearDialogButtons();
  if (frame_)
    container_->eraseChild(frame_);
  else
    container_->eraseChild(layout_);
}

void MuButtonBar::clearDialogButtons() {
  MuDialog* dialog = MuDialog::getDialog(layout_);
  // Only slots holding this bar's buttons are cleared; a slot set elsewhere stays.
  for (int i = 0; i < 2; ++i)
    if (buttons_.count(dialog->button(i))) dialog->setButton(i, nullptr);
}

void MuButtonBar::setButtons(int kinds, bool setDefaults) {
  clearDialogButtons();
  for (auto& [button, kind] : buttons_)
    layout_->eraseChild(button);
  buttons_.clear();
  if (gap_) layout_->eraseChild(gap_);
  gap_ = nullptr;
  if (leading_) layout_->eraseChild(leading_);
  // A stretch spacer leads the row and pushes the buttons to the far end; custom buttons are
  // placed relative to anchor_.
  leading_ = MuSpacer::create(layout_, 0, 0);
  layout_->setChildMode(leading_, MuLayout::kStretch, 1);
  anchor_ = leading_;

  for (int kind : {kBack, kNext})
    if (kinds & kind) addButton(kind);
  // A fixed gap follows Back and Next whenever Back, Next or Cancel is present: Ok|Cancel gives
  // spacer, gap, OK, Cancel.
  if (kinds & (kBack | kNext | kCancel)) {
    gap_ = MuSpacer::create(layout_, 0, 0);
    layout_->setChildMode(gap_, MuLayout::kFixed, metrics().spacing);
  }
  for (int kind : {kSave, kOpen, kOk, kYes, kContinue, kCancel, kNo, kApply})
    if (kinds & kind) addButton(kind);

  if (!setDefaults) return;
  MuDialog* dialog = MuDialog::getDialog(layout_);
  // The first present kind in this order takes slot 0: kNext|kCancel puts Next in slot 0 and
  // Cancel in slot 1.
  for (int kind : {kOk, kYes, kContinue, kNext, kSave, kOpen}) {
    if (MuButton* b = find(kind)) {
      dialog->setButton(0, b);
      break;
    }
  }
  for (int kind : {kCancel, kNo}) {
    if (MuButton* b = find(kind)) {
      dialog->setButton(1, b);
      break;
    }
  }
}

MuButton* MuButtonBar::addButton(int kind, const char* id, const char* label) {
  MuButton* button;
  if (kind == kCustom) {
    button = MuButton::create(layout_, id, label, MuButton::kNormal, 0, 0);
    // Each custom button goes before the previous one, so adding A then B gives B, A, then the
    // spacer.
    layout_->moveChild(button, MuLayout::kBefore, anchor_);
    anchor_ = button;
  } else {
    const Kind* entry = kindEntry(kind);
    // An unknown kind adds nothing and returns null.
    if (!entry) return nullptr;
    button =
        MuButton::create(layout_, entry->id, loc::tr(entry->labelKey), MuButton::kNormal, 0, 0);
  }
  buttons_[button] = kind;
  return button;
}

int MuButtonBar::kindOf(MuElement* element) const {
  // Elements outside the layout give 0 before the map is searched.
  if (!element || element->parent() != layout_) return 0;
  auto i = buttons_.find(element);
  return i == buttons_.end() ? 0 : i->second;
}

MuButton* MuButtonBar::find(int kind, const char* id) const {
  for (auto& [button, k] : buttons_) {
    if (k != kind) continue;
    // Custom buttons also have to match by id; a null id matches none.
    if (kind == kCustom && (!id || strcmp(button->id(), id) != 0)) continue;
    return static_cast<MuButton*>(button);
  }
  return nullptr;
}

// Every button in buttons_, custom ones included, follows the flag.
void MuButtonBar::setEnabled(bool enabled) {
  for (auto& [button, kind] : buttons_)
    button->setEnabled(enabled);
}

}  // namespace mui
