/*
 * Builds and drives the connected dialog: a logo band, the message and its buttons, the chat row
 * with its arrow and link, and two status lines under a separator. The session module calls its
 * view methods, and the toolkit reports clicks, close requests and links to it as observer, close
 * callback and link callback. The file-operations module reports transfers through its callback.
 * ended_, set by sessionEnded, hides the status lines and the separator and stops the close
 * question. The factory at the end makes both session dialogs, wiring the connected one to chat
 * and file operations and placing it.
 */
#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/UiConnectedDlg.h>
#include <nbSvr/UiDlgParts.h>
#include <nbSvr/UiStartDlg.h>

#include <chat2/Chat2Gui.h>

#include <score/Mode.h>

#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuMessageBox.h>
#include <mui/MuText.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>

#include <loc/Localize.h>
#include <os/AppInfo.h>

namespace nbSvr {

namespace {

// Registers the translations during static initialization, so the loc::tr calls below find them.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

int units(int n) {
  return ui::scaleByPpmm(n);
}

int textUnits(int n) {
  return ui::scaleTextByPpmm(n);
}

// Appends the text as escaped markup, so characters in a message are not read as markup; null
// gives empty markup.
plat::DString escaped(const char* text) {
  plat::DString markup;
  plat::Markup::appendText(markup, text ? text : "");
  return markup;
}

}  // namespace

UiConnectedDlg::UiConnectedDlg(SUiModuleNbSvr* module) : module_(module) {
  dialog_.reset(mui::MuDialog::create("connected", os::AppInfo::productName(),
                                      {textUnits(500), textUnits(250)},
                                      mui::MuDialog::kFixedSize | mui::MuDialog::kNoHide |
                                          mui::MuDialog::kFitContent | mui::MuDialog::kTopmost,
                                      nullptr, 0));
  dialog_->setBgColour("contentBg");
  dialog_->addRemoveObserver(this, true);
  // With this set, a close first goes through allowClose; sessionEnded clears it.
  dialog_->closeCallback = this;
  addLogo(dialog_.get(), textUnits(500), textUnits(125));

  main_ = mui::MuLayout::create(dialog_.get(), nullptr, mui::MuLayout::kVertical);
  mui::MuLayout* top = mui::MuLayout::create(main_, nullptr, mui::MuLayout::kVertical);
  msg_ = mui::MuText::create(top, "msg", nullptr, nullptr, 0);
  mui::MuLayout* buttons = mui::MuLayout::create(top, nullptr, mui::MuLayout::kHorizontal);
  stop_ = mui::MuButton::create(buttons, "stopBtn", loc::tr("nbSvr_conndlg_stop"),
                                mui::MuButton::kNormal, 0, 0);
  stopRecord_ =
      mui::MuButton::create(buttons, "stopRecordBtn", nullptr, mui::MuButton::kNormal, 0, 0);
  stopRecord_->setImage("stopRecord", {units(32), units(32)}, 0);
  stopRecord_->setTooltip(loc::tr("nbSvr_conndlg_stop_record_tip"));
  stopRecord_->show(false);

  mui::MuLine::create(main_, nullptr, true, 1, 1);
  mui::MuLayout* chatRow = mui::MuLayout::create(main_, nullptr, mui::MuLayout::kHorizontal);
  arrow_ = mui::MuButton::create(chatRow, "arrowBtn", nullptr, mui::MuButton::kNormal, 8, 0);
  // A picture alone: named by what it opens and closes.
  arrow_->setTooltip(loc::tr("nbSvr_conndlg_chat_activity"));
  chatRow->setChildMode(arrow_, mui::MuLayout::kCentre, 0);
  plat::DString link;
  plat::Markup::appendLink(link, loc::tr("nbSvr_conndlg_chat_activity"), "chat", nullptr);
  chatLink_ = mui::MuText::create(chatRow, nullptr, nullptr, this, 0);
  chatLink_->setMarkup(link.c_str());
  chatRow->setChildMode(chatLink_, mui::MuLayout::kStretch | mui::MuLayout::kCentre, 1);

  statusSeparator_ = mui::MuLine::create(main_, nullptr, true, 1, 1);
  mui::MuLayout* lines = mui::MuLayout::create(main_, nullptr, mui::MuLayout::kVertical);
  elevated_ = addStatusLine(lines, "nb_elevate", loc::tr("nbSvr_conndlg_running_as_administrator"));
  fileTransfer_ = addStatusLine(lines, "nb_file_transfer", loc::tr("nbSvr_conndlg_fops_active"));

  stop_->setFocus();
  // chatShown_ is still false, so this call runs in full and sets the arrow's first image.
  setChatExpanded(false);
  updateModeLines();
}

UiConnectedDlg::~UiConnectedDlg() {
  // The file-operations module would otherwise keep reporting to a dialog that is gone.
  if (auto* fops = dynamic_cast<nbFops::SUiModuleFops*>(module_->app->findModule("FileOps")))
    if (fops->fopsCallback() == this) fops->setFopsCallback(nullptr);
  // The confirmation box was made with dialog_ as its parent, so it goes before dialog_.
  confirmClose_.reset();
  // Detached while main_, where attachPanel put the panel, still exists.
  if (chat_) chat_->detachPanel();
  dialog_->addRemoveObserver(this, false);
  dialog_.reset();
}

mui::MuLayout* UiConnectedDlg::addStatusLine(mui::MuLayout* parent, const char* id,
                                             const char* text) {
  mui::MuLayout* line = mui::MuLayout::create(parent, id, mui::MuLayout::kHorizontal);
  mui::MuImage* icon = mui::MuImage::create(line, "icon", id, {units(32), units(32)});
  line->setChildMode(icon, mui::MuLayout::kCentre, 0);
  mui::MuText* label = mui::MuText::create(line, "text", text, nullptr, 0);
  line->setChildMode(label, mui::MuLayout::kStretch | mui::MuLayout::kCentre, 1);
  line->show(false);
  return line;
}

mui::MuText* UiConnectedDlg::statusText(mui::MuLayout* line) const {
  return static_cast<mui::MuText*>(line->findById("text"));
}

bool UiConnectedDlg::elevatedShown() const {
  // Only in service mode, and never after the session ended.
  return score::mode() == score::kModeService && !ended_;
}

void UiConnectedDlg::showSeparator() {
  // Shown only while the session runs and at least one status line under it is visible.
  statusSeparator_->show(!ended_ && (elevated_->isVisible() || fileTransfer_->isVisible()));
}

void UiConnectedDlg::relayout() {
  main_->relayout();
  dialog_->doLayout();
}

void UiConnectedDlg::attachChat(chat2::SUiModuleChat2* chat) {
  // A second call does nothing, even when the first one passed null.
  if (chatAttached_) return;
  chatAttached_ = true;
  chat_ = chat;
  if (chat_) chat_->attachPanel(main_, statusSeparator_);
  // A fixed height, so that a long conversation scrolls inside the dialog instead of growing it
  // off the screen.
  if (chat_ && chat_->gui())
    main_->setChildMode(chat_->gui()->chatArea(), mui::MuLayout::kFixed, units(500));
  if (chat_) chat_->setPanelOwner(this);
  // Reset so that the call below takes effect even when chatExpanded_ is already false.
  chatShown_ = false;
  setChatExpanded(false);
}

void UiConnectedDlg::setChatExpanded(bool expanded) {
  // Each message of the chat asks for it open: once it is, nothing changes.
  if (chatShown_ && expanded == chatExpanded_) return;
  chatShown_ = true;
  chatExpanded_ = expanded;
  if (chat_) chat_->showPanel(expanded);
  arrow_->setImage(expanded ? "downArrow" : "rightArrow", {units(20), units(20)}, 0);
  relayout();
}

void UiConnectedDlg::placeOnScreen(int fx, int fy, int margin) {
  // Laid out first so that the frame size read next is the final one.
  dialog_->doLayout();
  const mui::Size size = dialog_->getFrameSize();
  const rfb::Rect area = ui::primaryWorkArea();
  // With a work area from x 0 and 1920 wide, margin 40 and a frame 400 wide, fx 2 gives 40 + 1440
  // * 2 / 2 = 1480, so the right edge sits 40 in from the area's; fx 1 centres and fx 0 sits at
  // the margin.
  const int x = area.x1 + margin + (area.width() - 2 * margin - size.width) * fx / 2;
  const int y = area.y1 + margin + (area.height() - 2 * margin - size.height) * fy / 2;
  dialog_->setPos({x, y});
}

void UiConnectedDlg::showMsg(const plat::Exception& e, bool, bool, const TechnicianDetails&) {
  // The error and retry flags and the technician details are not used here.
  msg_->setMarkup(escaped(e.str()).c_str());
  relayout();
}

void UiConnectedDlg::sessionEnded(const char*) {
  // Set first, so every status decision after this sees the end.
  ended_ = true;
  msg_->setMarkup(escaped(loc::tr("nbSvr_nbsvr_ended")).c_str());
  stop_->setLabel(loc::tr("nbSvr_close"));
  if (chat_) chat_->disableEntry();
  // The chat opens to show its history, its entry switched off just before.
  setChatExpanded(true);
  statusSeparator_->show(false);
  elevated_->show(false);
  fileTransfer_->show(false);
  // A pending close question is dropped, as closing no longer asks.
  confirmClose_.reset();
  relayout();
  // From now on the window closes without a question, and closeRequested says so.
  dialog_->closeCallback = nullptr;
}

void UiConnectedDlg::showAndActivate() {
  dialog_->show(true);
  // The window is raised only when the toolkit gives a native handle.
  if (uintptr_t window = dialog_->nativeHandle()) ui::showAndActivate(window);
}

void UiConnectedDlg::showRecordStop(bool show) {
  stopRecord_->show(show);
  relayout();
}

void UiConnectedDlg::updateModeLines() {
  elevated_->show(elevatedShown());
  showSeparator();
  relayout();
}

void UiConnectedDlg::setFileTransferActive(bool active) {
  fopsSession_ = active;
  updateFileTransferLine();
}

void UiConnectedDlg::setTransferText(const char* text) {
  // A null text clears the status, letting the line fall back to the session's text.
  transferText_ = text ? plat::String(text) : plat::String();
  updateFileTransferLine();
}

void UiConnectedDlg::updateFileTransferLine() {
  const char* text = transferText_.c_str();
  // An unset transferText_ gives null: with a file-operations session running, the line shows the
  // session's text, and with neither set it hides.
  if (!text && fopsSession_) text = loc::tr("nbSvr_conndlg_fops_active");
  if (text) statusText(fileTransfer_)->setMarkup(escaped(text).c_str());
  // After the end the line stays hidden whatever the text.
  fileTransfer_->show(text != nullptr && !ended_);
  showSeparator();
  relayout();
}

void UiConnectedDlg::activated(mui::MuElement* source) {
  if (source == stop_) {
    module_->sendStopClicked();
  } else if (source == stopRecord_) {
    module_->sendRecordStop();
  } else if (source == arrow_) {
    toggleChat();
  } else if (confirmClose_ && mui::MuDialog::getDialog(source) == confirmClose_->dialog()) {
    // The box has heard its button first and knows the answer.
    if (confirmClose_->result() == 1) module_->sendStopClicked();
  }
}

void UiConnectedDlg::closeRequested(mui::MuDialog* dialog) {
  // Only the main dialog's close sends the stop.
  if (dialog == dialog_.get()) module_->sendStopClicked();
}

bool UiConnectedDlg::allowClose(mui::MuDialog*) {
  // Any earlier box is destroyed first, so at most one question is up.
  confirmClose_.reset();
  confirmClose_ =
      std::make_unique<mui::MuMessageBox>(dialog_.get(), loc::tr("nbSvr_conndlg_confirm_close"),
                                          ui::MB_YESNO, nullptr, nullptr, false, 0);
  confirmClose_->dialog()->addRemoveObserver(this, true);
  confirmClose_->run(true);
  // Always refuses the close itself; a result of 1 from the box later sends the stop through
  // activated.
  return false;
}

void UiConnectedDlg::openLink(const char*) {
  toggleChat();
}

void UiConnectedDlg::toggleChat() {
  // A close by the person is reported to the chat before the panel hides; opening reports nothing.
  if (chatExpanded_ && chat_) chat_->panelClosedByPerson();
  setChatExpanded(!chatExpanded_);
}

// --- the factory ------------------------------------------------------------------------------

std::unique_ptr<UiStartView> MuiDlgFactory::makeStartDlg(SUiModuleNbSvr* module,
                                                         sui::SUiModule* elevate) {
  auto dlg = std::make_unique<UiStartDlg>(module, elevate);
  // Each dialog is shown as soon as it is made.
  dlg->getElement()->show(true);
  return dlg;
}

std::unique_ptr<UiConnectedView> MuiDlgFactory::makeConnectedDlg(SUiModuleNbSvr* module,
                                                                 chat2::SUiModuleChat2* chat) {
  auto dlg = std::make_unique<UiConnectedDlg>(module);
  dlg->attachChat(chat);
  // From here on the file-operations module reports transfers to this dialog; the destructor takes
  // that back.
  if (auto* fops = dynamic_cast<nbFops::SUiModuleFops*>(module->app->findModule("FileOps")))
    fops->setFopsCallback(dlg.get());
  // fx 2 and fy 0 put it at the top right of the work area, 15 mm (scaled) in from its edges.
  dlg->placeOnScreen(2, 0, ui::scaleByPpmm(15));
  dlg->getElement()->show(true);
  return dlg;
}

}  // namespace nbSvr
