/*
 * Builds the consent dialog and drives it to a single answer. The constructor lays out a header
 * band, the question beside a picture with a countdown line under it, and a row of two answer
 * buttons, then starts a one-second countdown timer. A button press and the countdown running out
 * both end in requestClose. When closeRequested arrives, it stops the countdown and starts
 * doneTimer_ with no delay. That timer's firing hands allowed_ and answered_ to the callback, and
 * nothing of this object is touched after it.
 */
#include <screenrecorder/QueryDlg.h>
#include <screenrecorder/ScreenRecorderTexts.h>

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>
#include <mui/MuText.h>
#include <ui/Fonts.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <plat/DString.h>
#include <plat/Markup.h>
#include <plat/time.h>

namespace screenrecorder {

namespace {

// Runs during static initialisation, so the catalogue is registered before any tr or trRaw call in
// this file looks up a key.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

constexpr int kStyle = mui::MuDialog::kFixedSize | mui::MuDialog::kNoHide |
                       mui::MuDialog::kFitContent | mui::MuDialog::kTopmost |
                       mui::MuDialog::kNoActivate;

// Sizes given here are scaled through ui::scaleByPpmm: the 800 by 800 starting size and the 48 and
// 88 icons.
int units(int n) {
  return ui::scaleByPpmm(n);
}

// A zero-size spacer with stretch weight 1 takes up the spare room. One on each side of the header
// centres the icon and header text. One before the buttons pushes them to the right.
mui::MuSpacer* stretch(mui::MuLayout* layout) {
  mui::MuSpacer* spacer = mui::MuSpacer::create(layout, 0, 0);
  layout->setChildMode(spacer, mui::MuLayout::kStretch, 1);
  return spacer;
}

}  // namespace

// seconds is widened to int64_t before the multiplication, so the product is 64-bit; a 30-second
// query gets a deadline 30 s of monotonic time after construction.
QueryDlg::QueryDlg(Callback* callback, const char* text, unsigned seconds)
    : callback_(callback),
      deadline_(plat::monotonicNow() + static_cast<int64_t>(seconds) * plat::kTicksPerSecond) {
  const plat::String title = loc::formatText(loc::trRaw("screenrecorder_query_title_fmt"),
                                             os::AppInfo::productNamePlain());
  dialog_.reset(mui::MuDialog::create("screenRecordQuery", title.c_str(), {units(800), units(800)},
                                      kStyle, nullptr, 0));
  dialog_->setBgColour("contentBg");
  const int spacing = mui::metrics().spacing;

  // The yellow band with the question mark and the header.
  mui::MuFrame* header = mui::MuFrame::create(dialog_.get(), "hdr", nullptr, mui::MuFrame::kPlain);
  header->setBgColour("statusYellow");
  dialog_->setPanelMode(header, mui::MuDialog::kTopBand);
  mui::MuLayout* band = mui::MuLayout::create(header, nullptr, mui::MuLayout::kHorizontal);
  stretch(band);
  mui::MuImage* icon =
      mui::MuImage::create(band, "hdrIcon", "bannerStatusQuestion", {units(48), units(48)});
  band->setChildMode(icon, mui::MuLayout::kCentre, 0);
  mui::MuText* headerText = mui::MuText::create(band, "text", nullptr, nullptr, 1);
  plat::DString headerMarkup;
  plat::Markup::appendBold(headerMarkup, loc::tr("screenrecorder_query_header"), "statusText", 120);
  headerText->setMarkup(headerMarkup.c_str());
  band->setChildMode(headerText, mui::MuLayout::kCentre, 0);
  stretch(band);

  // The question beside the recording picture, and the countdown under it.
  mui::MuLayout* body = mui::MuLayout::create(dialog_.get(), nullptr, mui::MuLayout::kVertical);
  mui::MuLayout* row = mui::MuLayout::create(body, nullptr, mui::MuLayout::kHorizontal);
  body->setChildMode(row, mui::MuLayout::kStretch, 1);
  mui::MuFrame* pictureFrame = mui::MuFrame::create(row, nullptr, nullptr, mui::MuFrame::kPlain);
  pictureFrame->setMargin({spacing, spacing});
  mui::MuImage::create(pictureFrame, "mainIcon", "screenRecord", {units(88), units(88)});
  row->setChildMode(pictureFrame, mui::MuLayout::kStart, 0);
  // Kept, with countdown_, so updateCountdown can rewrite the line and relayout just this column
  // each second.
  column_ = mui::MuLayout::create(row, nullptr, mui::MuLayout::kVertical);
  row->setChildMode(column_, mui::MuLayout::kStretch | mui::MuLayout::kCentre, 1);
  mui::MuText* question = mui::MuText::create(column_, "text1", nullptr, nullptr, 1);
  // The caller's text is used as markup as it stands, so any escaping has to happen before it gets
  // here.
  question->setMarkup(text);
  countdown_ = mui::MuText::create(column_, "text2", nullptr, nullptr, 1);
  mui::MuSpacer* gap = mui::MuSpacer::create(body, 0, 0);
  body->setChildMode(gap, mui::MuLayout::kFixed, spacing / 2);

  // The answers, on the right, kept off the dialog's edges as the header's content is.
  mui::MuFrame* answers =
      mui::MuFrame::create(dialog_.get(), nullptr, nullptr, mui::MuFrame::kPlain);
  dialog_->setPanelMode(answers, mui::MuDialog::kBottomBand);
  mui::MuLayout* buttons = mui::MuLayout::create(answers, nullptr, mui::MuLayout::kHorizontal);
  stretch(buttons);
  allow_ = mui::MuButton::create(buttons, "allow", loc::tr("screenrecorder_query_allow"),
                                 mui::MuButton::kNormal, 0, 0);
  deny_ = mui::MuButton::create(buttons, "deny", loc::tr("screenrecorder_query_deny"),
                                mui::MuButton::kNormal, 0, 0);

  // Registered so button activations and close requests reach this object; the destructor
  // unregisters before freeing the dialog.
  dialog_->addRemoveObserver(this, true);
  // Fills the countdown line before the dialog is shown. With seconds 0 it would instead request a
  // close at once, hence the seconds > 0 precondition.
  updateCountdown();
  countdownTimer_.start(1000);
  dialog_->doLayout();
  dialog_->show(true);
}

// Both timers stop first, so neither can fire into a half-destroyed object.
QueryDlg::~QueryDlg() {
  countdownTimer_.stop();
  doneTimer_.stop();
  dialog_->addRemoveObserver(this, false);
  dialog_.reset();
}

bool QueryDlg::updateCountdown() {
  const int64_t left = deadline_ - plat::monotonicNow();
  // Rounds to the nearest second: 29.6 s left shows 30, and 0.4 s left gives 0, which closes the
  // dialog with allowed_ and answered_ still false, so the answer reported is denied and
  // unanswered.
  const int64_t seconds = left < 0 ? 0 : (left + plat::kTicksPerSecond / 2) / plat::kTicksPerSecond;
  if (seconds < 1) {
    dialog_->requestClose();
    return false;
  }
  plat::DString line;
  plat::Markup::appendText(line, loc::formatText(loc::trRaw("screenrecorder_query_timeout_fmt"),
                                                 static_cast<int>(seconds))
                                     .c_str());
  countdown_->setMarkup(line.c_str());
  // The new count can change the line's width, as in going from 10 to 9 seconds.
  column_->relayout();
  return true;
}

// Only the two buttons count; any other element's activation returns without closing. Allow sets
// both flags, while Deny sets only answered_.
void QueryDlg::activated(mui::MuElement* source) {
  if (source == allow_) {
    allowed_ = true;
    answered_ = true;
  } else if (source == deny_) {
    answered_ = true;
  } else {
    return;
  }
  dialog_->requestClose();
}

void QueryDlg::closeRequested(mui::MuDialog*) {
  // Stops the countdown so it cannot request another close. The callback is deferred to
  // doneTimer_, so the deletion it causes happens on a later loop turn, not inside this close
  // notice.
  countdownTimer_.stop();
  doneTimer_.start(0);
}

bool QueryDlg::timerFired(plat::Timer* timer) {
  if (timer == &doneTimer_) {
    // The callback deletes this dialog, timers included.
    callback_->queryDone(this, allowed_, answered_);
    // this was deleted by queryDone, so false is returned without touching any member.
    return false;
  }
  // Keeps counting while updateCountdown reports time left.
  return updateCountdown();
}

}  // namespace screenrecorder
