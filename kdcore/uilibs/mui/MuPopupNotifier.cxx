/*
 * Shows notifications as small topmost toolkit dialogs. The notifier creates each
 * MuPopupNotification and keeps a raw pointer to it in open_, while the caller owns it. Each
 * notification lays out a picture beside markup text and registers with ui::PopupNotificationMgr,
 * which reads getSize and places and shows it through moveTo. Results go through the request's
 * callback: Activated after a click, TimedOut when the display timer fires, Hidden when the
 * notifier closes it. A click is turned into a zero-delay timer, so the report comes from the
 * timer rather than from inside the dialog's click handling.
 */
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuPopupNotifier.h>
#include <mui/MuText.h>

#include <os/AppInfo.h>
#include <os/WindowSystem.h>
#include <ui/Fonts.h>

#include <algorithm>

namespace mui {

MuPopupNotifier::MuPopupNotifier(const char* picture) : picture_(picture) {}

// close also nulls each notification's notifier_, so when its owner later deletes it, the
// destructor does not touch this deleted notifier.
MuPopupNotifier::~MuPopupNotifier() {
  // Closing takes each out of the list.
  while (!open_.empty())
    open_.back()->close();
}

// Ownership goes to the caller. open_ keeps only a pointer, which the notification's destructor or
// close removes.
std::unique_ptr<ui::Notifier::Notification> MuPopupNotifier::newNfn(const NfnParams& request) {
  auto notification = std::make_unique<MuPopupNotification>(this, picture_.c_str(), request);
  open_.push_back(notification.get());
  return notification;
}

MuPopupNotification::MuPopupNotification(MuPopupNotifier* notifier, const char* picture,
                                         const ui::Notifier::NfnParams& request)
    : notifier_(notifier), callback_(request.callback) {
  // 0x4000 is the program's own dialog bit that the back-end reads.
  int flags = 0x4000 | MuDialog::kNoActivate | MuDialog::kTopmost | MuDialog::kFitContent |
              MuDialog::kFixedSize;
  // Each request flag that is absent adds a restriction: without kActivate the window is a tool
  // window, without kMinimizable it gets kNoHide, and without kClosable its close command is
  // disabled.
  if (!(request.flags & MuPopupNotifier::kActivate)) flags |= MuDialog::kTool;
  if (!(request.flags & MuPopupNotifier::kMinimizable)) flags |= MuDialog::kNoHide;
  if (!(request.flags & MuPopupNotifier::kClosable)) flags |= MuDialog::kDisableClose;
  dialog_.reset(MuDialog::create("notification", os::AppInfo::productNamePlain(true),
                                 {ui::scaleByPpmm(640), 0}, flags, nullptr, 0));
  dialog_->setBgColour("contentBg");
  // With the dialog's own margin at zero, the bordered frame's 20 per side is the only padding.
  dialog_->margin = 0;

  auto* frame = MuFrame::create(dialog_.get(), "frame", nullptr, MuFrame::kBordered);
  frame->setMargin({ui::scaleByPpmm(20), ui::scaleByPpmm(20)});
  auto* column = MuLayout::create(frame, "vertLayout", MuLayout::kVertical);
  column->spacing = 0;
  auto* row = MuLayout::create(column, "layout", MuLayout::kHorizontal);
  auto* image = MuImage::create(row, "image", picture, {ui::scaleByPpmm(88), ui::scaleByPpmm(88)});
  row->setChildMode(image, MuLayout::kStart | MuLayout::kNatural, 1);
  auto* textFrame = MuFrame::create(row, "textFrame", nullptr, MuFrame::kPlain);
  textFrame->setMargin({0, 0});
  row->setChildMode(textFrame, MuLayout::kCentre | MuLayout::kStretch, 1);
  MuText::create(textFrame, "text", nullptr, nullptr, 0)->setMarkup(request.text.c_str());

  dialog_->clickCallback = this;
  // Layout runs before registering with the manager, so getSize already sees the fitted window
  // when the manager asks.
  dialog_->doLayout();
  ui::PopupNotificationMgr::instance().add(this);
  // A display time of 0 or less never times out; only a click or the notifier's close reports
  // then.
  if (request.displayTimeMs > 0) displayTimer_.start(request.displayTimeMs);
}

MuPopupNotification::~MuPopupNotification() {
  // Clicks are cut off and the manager drops this entry before the dialog goes. The erase is
  // skipped once close has nulled notifier_.
  dialog_->clickCallback = nullptr;
  ui::PopupNotificationMgr::instance().remove(this);
  if (notifier_) std::erase(notifier_->open_, this);
  dialog_.reset();
}

rfb::Point MuPopupNotification::getSize() {
  // The size comes from the native window rectangle, the size the manager stacks by.
  rfb::Rect r = os::getWindowRect(dialog_->nativeHandle());
  return {r.width(), r.height()};
}

void MuPopupNotification::moveTo(const rfb::Point& p) {
  dialog_->setPos({p.x, p.y});
  // Positioning also shows the window, so a notification stays hidden until the manager first
  // places it.
  dialog_->show(true);
}

bool MuPopupNotification::clicked(MuDialog*) {
  // Both timers report through timerFired, which tells them apart by address.
  clickTimer_.start(0);
  return true;
}

bool MuPopupNotification::timerFired(plat::Timer* timer) {
  report(timer == &clickTimer_ ? ui::Notifier::Activated : ui::Notifier::TimedOut);
  return false;
}

void MuPopupNotification::close() {
  // Reached only from the notifier's destructor. After it, the destructor no longer touches the
  // notifier, and the callback learns Hidden.
  std::erase(notifier_->open_, this);
  notifier_ = nullptr;
  dialog_->show(false);
  report(ui::Notifier::Hidden);
}

void MuPopupNotification::report(ui::Notifier::Result result) {
  // The callback is taken out before it is called, so a report made while it runs finds none and
  // returns. Each result is therefore told at most once unless Activated puts the callback back.
  ui::Notifier::Callback* callback = std::exchange(callback_, nullptr);
  if (!callback) return;
  // The owner may delete the notification from its callback.
  std::weak_ptr<bool> alive = alive_;
  // If the callback deletes this notification, alive_ dies with it, alive expires, and callback_
  // is left unwritten.
  bool keep = callback->nfnResult(this, result);
  // Only a click may keep the callback; after a time-out or a close nothing more is told.
  if (!alive.expired() && keep && result == ui::Notifier::Activated && !callback_)
    callback_ = callback;
}

}  // namespace mui
