/*
 * Builds and drives the start dialog of the user-interface process. build creates every control
 * once, in a single vertical layout. Each entry point (showMsg, promptCode, showConfirm,
 * sessionEnded) ends in setPage, which shows, hides and enables those controls for the page rather
 * than rebuilding them. The user's actions reach activated, closeRequested or allowClose and are
 * passed on to module_ as messages, so the dialog never acts or closes by itself. CodeEdit sits
 * between the code field and this dialog: it rewrites the text into the code's shown form and
 * reports the digits and their completeness through codeChanged.
 */
#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/SUiModuleElevate.h>
#include <nbSvr/SessionCode.h>
#include <nbSvr/UiDlgParts.h>
#include <nbSvr/UiStartDlg.h>

#include <score/Mode.h>

#include <mui/MuAboutDialog.h>
#include <mui/MuAnimation.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>
#include <mui/MuText.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>
#include <ui/UiTexts.h>

#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/utf8.h>

#include <algorithm>

namespace nbSvr {

namespace {

// Registers both translation tables during static initialisation, before any loc::tr call in this
// file; the flag itself only forces the calls.
[[maybe_unused]] const bool gTexts = (registerTranslations(), ui::registerTranslations(), true);

plat::BoolParameter elevateTestHack("_ElevateTestHack",
                                    "Show the start dialog's controls for testing elevation", false,
                                    true);

// Layout sizes in this file are scaled through these two functions, the text-based one for
// anything sized to text.
int units(int n) {
  return ui::scaleByPpmm(n);
}

int textUnits(int n) {
  return ui::scaleTextByPpmm(n);
}

mui::MuSpacer* spacer(mui::MuContainer* parent, int width, int height) {
  return mui::MuSpacer::create(parent, units(width), units(height));
}

// A row of the main layout that keeps its natural size and sits in the middle.
mui::MuLayout* centredRow(mui::MuLayout* main) {
  mui::MuLayout* row = mui::MuLayout::create(main, nullptr, mui::MuLayout::kHorizontal);
  main->setChildMode(row, mui::MuLayout::kNatural | mui::MuLayout::kCentre, 0);
  return row;
}

// An empty detail shows the "unknown" text instead, in bold at 120.
plat::DString boldOrUnknown(const std::string& text) {
  plat::DString markup;
  plat::Markup::appendBold(markup, text.empty() ? loc::tr("nbSvr_confirm_unknown") : text.c_str(),
                           nullptr, 120);
  return markup;
}

}  // namespace

// --- CodeEdit ---------------------------------------------------------------------------------

CodeEdit::CodeEdit(mui::MuContainer* parent, CodeEditCallback* callback)
    : callback_(callback),
      edit_(mui::MuEdit::create(parent, "code", nullptr, mui::MuEdit::kText, 0)) {
  // Also the field's name to a screen reader.
  edit_->setPlaceholder(loc::tr("nbSvr_uistartdlg_session_code"));
  edit_->setFilter(this);
  edit_->addRemoveObserver(this, true);
}

CodeEdit::~CodeEdit() {
  edit_->addRemoveObserver(this, false);
  edit_->setFilter(nullptr);
}

// Records the text and selection as they were before the person's edit, with the selection end as
// from + length, for changed to compare against; it always accepts.
bool CodeEdit::accept(mui::MuEdit*, const char*, int) {
  int length = 0;
  const int from = edit_->getSelection(&length);
  plat::String text = edit_->getText();
  before_ = Before{text.c_str() ? text.c_str() : "", from, from + length};
  return true;
}

// With before_ set, the change came from a person's edit and editSessionCode corrects it against
// the old text and selection; without it, the change came from code or automation and
// showSessionCode simply reformats. before_ is cleared each time, so a later change with no accept
// in between counts as one made by code.
void CodeEdit::changed(mui::MuElement* source) {
  if (source != edit_) return;
  int length = 0;
  // The caret is taken at the end of the selection.
  const int caret = edit_->getSelection(&length) + length;
  plat::String text = edit_->getText();
  const char* now = text.c_str() ? text.c_str() : "";
  const ShownSessionCode f =
      before_ ? editSessionCode(before_->text.c_str(), before_->from, before_->to, now, caret)
              : showSessionCode(now, caret);
  before_.reset();
  code_ = sessionCodeFromText(f.text.c_str());
  complete_ = isSessionCode(code_.c_str());
  // The callback gets the code derived from the corrected text, before the field itself is
  // rewritten.
  callback_->codeChanged(code_.c_str(), complete_);
  // The text is rewritten only when its shown form differs, while the caret is always moved to
  // where the correction put it.
  if (f.text != now) edit_->setText(f.text.c_str());
  edit_->setSelection(f.caret, 0);
}

// --- the e-mail -------------------------------------------------------------------------------

plat::DString emailMarkup(const char* email) {
  constexpr size_t kPiece = 35;
  plat::DString markup("<b>");
  const std::string text = email ? email : "";
  if (text.empty()) {
    plat::Markup::appendText(markup, loc::tr("nbSvr_confirm_unknown"));
  } else if (plat::utf8Length(text.c_str()) < static_cast<int>(kPiece)) {
    plat::Markup::appendText(markup, text.c_str());
  } else {
    // Pieces of 35 characters, never a character cut in two; an address without "@" is all
    // local part.
    const size_t at = text.find('@');
    const std::string local = text.substr(0, at);
    size_t start = 0, chars = 0;
    for (size_t i = 0; i <= local.size(); ++i) {
      // A byte that is not of the form 10xxxxxx starts a character, so pieces are cut only at
      // character starts; i == size also counts, to flush the last piece.
      const bool boundary =
          i == local.size() || (static_cast<unsigned char>(local[i]) & 0xC0) != 0x80;
      if (!boundary) continue;
      // Example: an 80-character ASCII local part is cut at i = 35 and i = 70, and the end flushes
      // the last 10 characters, giving lines of 35, 35 and 10.
      if (chars == kPiece || i == local.size()) {
        // A line break goes before every piece except the first.
        if (start > 0) markup.append("<br/>");
        plat::Markup::appendText(markup, local.substr(start, i - start).c_str());
        start = i;
        chars = 0;
      }
      ++chars;
    }
    // The "@" and domain go on one line of their own and are never split.
    if (at != std::string::npos) {
      markup.append("<br/>");
      plat::Markup::appendText(markup, text.substr(at).c_str());
    }
  }
  markup.append("</b>");
  return markup;
}

// --- UiStartDlg -------------------------------------------------------------------------------

UiStartDlg::UiStartDlg(SUiModuleNbSvr* module, sui::SUiModule* elevate)
    : module_(module), elevate_(dynamic_cast<SUiModuleElevate*>(elevate)) {
  // The initial page clears the status text and hides the status rows, the confirmation and every
  // button except Cancel.
  build();
  setPage(kInitial, plat::Exception(""), false);
}

UiStartDlg::~UiStartDlg() {
  // The about dialog and the observer go first. codeEdit_ and spinner_ are released before dialog_
  // because they use controls the dialog owns; CodeEdit's destructor, for example, unregisters
  // from its field.
  aboutDialog_.reset();
  dialog_->addRemoveObserver(this, false);
  codeEdit_.reset();
  spinner_.reset();
  dialog_.reset();
}

void UiStartDlg::build() {
  dialog_.reset(mui::MuDialog::create(
      "UiStartDlg", os::AppInfo::productName(), {textUnits(1000), textUnits(720)},
      mui::MuDialog::kFixedSize | mui::MuDialog::kNoHide | mui::MuDialog::kFitContent, nullptr, 0));
  dialog_->margin = 0;
  dialog_->setBgColour("contentBg");
  dialog_->addRemoveObserver(this, true);
  // Closing the window goes through allowClose, which keeps it open.
  dialog_->closeCallback = this;
  addLogo(dialog_.get(), textUnits(1000), textUnits(250));

  main_ = mui::MuLayout::create(dialog_.get(), nullptr, mui::MuLayout::kVertical);
  spacer(main_, 0, 4);

  progressRow_ = centredRow(main_);
  spinner_ = std::make_unique<mui::MuSpinner>(progressRow_, mui::MuSpinner::kBlack,
                                              mui::Size{units(24), units(24)});
  progressRow_->setChildMode(spinner_->image(), mui::MuLayout::kCentre, 0);
  progress_ = mui::MuText::create(progressRow_, "progress", nullptr, nullptr, 0);
  progressRow_->setChildMode(progress_, mui::MuLayout::kCentre, 0);

  codeRow_ = centredRow(main_);
  codeEdit_ = std::make_unique<CodeEdit>(codeRow_, this);
  // The code field gets a fixed width of 200 text units, and its row stays at its natural width,
  // centred.
  codeRow_->setChildMode(codeEdit_->edit(), mui::MuLayout::kFixed, textUnits(200));

  errorCode_ = mui::MuText::create(main_, "errorCode", nullptr, nullptr, 0);
  // Kept so setPage can hide this gap together with the status rows.
  afterCode_ = spacer(main_, 0, 28);

  pictureFrame_ = mui::MuFrame::create(main_, nullptr, nullptr, mui::MuFrame::kPlain);
  pictureFrame_->setMargin({0, units(20)});
  picture_ = mui::MuImage::create(pictureFrame_, "progressImg", "nb_server_unconnected", {});

  confirmFrame_ = mui::MuFrame::create(main_, nullptr, nullptr, mui::MuFrame::kPlain);
  confirmFrame_->setBgColour("buttonBg");
  confirmFrame_->setMargin({units(60), units(30)});
  buildConfirmation(mui::MuLayout::create(confirmFrame_, nullptr, mui::MuLayout::kVertical));

  spacer(main_, 0, 20);
  mui::MuLayout* buttons = centredRow(main_);
  cancel_ = mui::MuButton::create(buttons, "cancel", loc::tr("ui_button_cancel"),
                                  mui::MuButton::kNormal, 0, 0);
  retry_ =
      mui::MuButton::create(buttons, "retry", loc::tr("nbSvr_retry"), mui::MuButton::kNormal, 0, 0);
  connect_ = mui::MuButton::create(buttons, "connect", loc::tr("nbSvr_connect"),
                                   mui::MuButton::kNormal, 0, 0);
  confirm_ = mui::MuButton::create(buttons, "confirm", loc::tr("nbSvr_confirm"),
                                   mui::MuButton::kNormal, 0, 0);

  // The test controls exist only when the parameter is set and the elevate module is an
  // SUiModuleElevate; setPage hides them and promptCode shows them outside the service.
  if (elevateTestHack.getValue() && elevate_) buildTestControls(centredRow(main_));

  mui::MuLayout* aboutRow = mui::MuLayout::create(main_, nullptr, mui::MuLayout::kHorizontal);
  spacer(aboutRow, 30, 0);
  plat::DString link;
  plat::Markup::appendLink(link, loc::tr("nbSvr_uistartdlg_about"), "about", nullptr);
  // This text control is its own link callback, so clicking "About" reaches openLink.
  about_ = mui::MuText::create(aboutRow, "about", nullptr, this, 0);
  about_->setMarkup(link.c_str());
  mui::MuText* note =
      mui::MuText::create(aboutRow, nullptr, loc::tr("nbSvr_uistartdlg_company_note"), nullptr, 0);
  // The note stretches to take the row's spare width between the two margins.
  aboutRow->setChildMode(note, mui::MuLayout::kStretch, 1);
  spacer(aboutRow, 30, 0);
  spacer(main_, 0, 4);
}

void UiStartDlg::buildConfirmation(mui::MuLayout* parent) {
  plat::DString heading;
  plat::Markup::appendBold(heading, loc::tr("nbSvr_confirm_heading"), "contentText", 140);
  mui::MuText::create(parent, nullptr, nullptr, nullptr, 0)->setMarkup(heading.c_str());

  plat::DString warnings;
  plat::Markup::appendSpan(warnings, loc::tr("nbSvr_confirm_scam_warning_1_html"), "contentText",
                           120);
  plat::Markup::appendText(warnings, loc::tr("nbSvr_confirm_scam_warning_2"));
  plat::Markup::appendSpan(warnings, loc::tr("nbSvr_confirm_scam_warning_3_html"), "contentText",
                           120);
  plat::Markup::appendText(warnings, loc::tr("nbSvr_confirm_scam_warning_4"));
  mui::MuText::create(parent, nullptr, nullptr, nullptr, 0)->setMarkup(warnings.c_str());

  addStatement(parent, loc::tr("nbSvr_confirm_trust"));
  std::vector<mui::MuText*> tags;
  name_ = addDetailRow(parent, "nbSvr_confirm_name_tag", tags);
  team_ = addDetailRow(parent, "nbSvr_confirm_team_tag", tags);
  email_ = addDetailRow(parent, "nbSvr_confirm_email_tag", tags);
  // The tags' column is as wide as its widest tag, so that no tag breaks inside a word.
  int column = units(100);
  for (mui::MuText* tag : tags)
    column = std::max(column, tag->getWidth(0));
  for (mui::MuText* tag : tags)
    static_cast<mui::MuLayout*>(tag->parent())->setChildMode(tag, mui::MuLayout::kFixed, column);
  addStatement(parent, loc::tr("nbSvr_confirm_sensitive"));
  addStatement(parent, loc::tr("nbSvr_confirm_fullcontrol"));
  addStatement(parent, loc::tr("nbSvr_confirm_elevate"));
}

void UiStartDlg::addStatement(mui::MuLayout* parent, const char* text) {
  mui::MuLayout* row = mui::MuLayout::create(parent, nullptr, mui::MuLayout::kHorizontal);
  mui::MuImage* check =
      mui::MuImage::create(row, "check", "nb_confirm_check", {units(32), units(32)});
  row->setChildMode(check, mui::MuLayout::kCentre, 0);
  plat::DString markup;
  plat::Markup::appendStyledText(markup, text, "contentText", 120);
  mui::MuText* line = mui::MuText::create(row, "text", nullptr, nullptr, 0);
  line->setMarkup(markup.c_str());
  row->setChildMode(line, mui::MuLayout::kStretch | mui::MuLayout::kCentre, 1);
}

mui::MuText* UiStartDlg::addDetailRow(mui::MuLayout* parent, const char* tag,
                                      std::vector<mui::MuText*>& tags) {
  mui::MuLayout* row = mui::MuLayout::create(parent, nullptr, mui::MuLayout::kHorizontal);
  spacer(row, 50, 0);
  mui::MuText* label = mui::MuText::create(row, nullptr, loc::tr(tag), nullptr, 0);
  // This width is provisional; buildConfirmation widens every tag to the widest one afterwards.
  row->setChildMode(label, mui::MuLayout::kFixed, units(100));
  tags.push_back(label);
  mui::MuText* value = mui::MuText::create(row, nullptr, nullptr, nullptr, 0);
  row->setChildMode(value, mui::MuLayout::kStretch, 1);
  return value;
}

void UiStartDlg::buildTestControls(mui::MuLayout* row) {
  testControls_ = row;
  testUser_ = mui::MuEdit::create(row, "testUser", "User:", mui::MuEdit::kText, 0);
  testPassword_ = mui::MuEdit::create(row, "testPassword", "Passwd:", mui::MuEdit::kPassword, 0);
  testElevate_ = mui::MuButton::create(row, "testElevate", "Elevate (test hack)",
                                       mui::MuButton::kNormal, 0, 0);
  for (mui::MuElement* e :
       {static_cast<mui::MuElement*>(testUser_), static_cast<mui::MuElement*>(testPassword_),
        static_cast<mui::MuElement*>(testElevate_)})
    row->setChildMode(e, mui::MuLayout::kStretch, 1);
}

void UiStartDlg::setPage(int page, const plat::Exception& e, bool canRetry) {
  page_ = page;
  // The status rows show on kProgress, kError and kCode, which are values 1 to 3 of Page; kInitial
  // and kConfirm hide them.
  const bool statusPage = page >= kProgress && page <= kCode;
  progressRow_->show(statusPage);
  spinner_->start(page == kProgress);

  plat::DString text;
  // Only progress, code and error pages show the message, the error one in red at 120; other pages
  // clear it.
  if (page == kProgress || page == kCode)
    plat::Markup::appendText(text, e.str());
  else if (page == kError)
    plat::Markup::appendStyledText(text, e.str(), "red", 120);
  progress_->setMarkup(text.c_str() ? text.c_str() : "");

  // A type name marks an error code. It replaces the code field as "[name]" in gray; sessionEnded
  // uses this to show its reason.
  const bool hasType = e.typeName() && *e.typeName();
  if (hasType) {
    plat::DString code;
    plat::Markup::appendStyledText(code, plat::DString("[%s]", e.typeName()).c_str(), "gray", 120);
    errorCode_->setMarkup(code.c_str());
  }
  codeRow_->show(statusPage && !hasType);
  errorCode_->show(statusPage && hasType);
  afterCode_->show(statusPage);
  // The two take each other's place.
  main_->setChildMode(errorCode_, mui::MuLayout::kFixed | mui::MuLayout::kCentre,
                      codeRow_->getHeightForWidth(codeRow_->getWidth(0)));

  // The field takes input only on the code page.
  codeEdit_->edit()->setEnabled(page == kCode);

  picture_->setImage(page == kConfirm ? "nb_server_connected" : "nb_server_unconnected",
                     picture_->getImageSize());
  pictureFrame_->show(page != kConfirm);
  confirmFrame_->show(page == kConfirm);

  // Cancel is always button 1. Button 0, the default, is Connect on the code page and none
  // otherwise, until showMsg may set it to Retry.
  dialog_->setButton(1, cancel_);
  retry_->show(canRetry);
  connect_->show(page == kCode);
  // promptCode narrows this through codeChanged, so Connect stays disabled until the code is
  // complete.
  connect_->setEnabled(page == kCode);
  dialog_->setButton(0, page == kCode ? connect_ : nullptr);
  confirm_->show(page == kConfirm);
  // Hidden on every page change; only promptCode shows them again.
  if (testControls_) testControls_->show(false);
  relayout();
}

void UiStartDlg::relayout() {
  main_->relayout();
  dialog_->doLayout();
}

void UiStartDlg::showMsg(const plat::Exception& e, bool isError, bool canRetry,
                         const TechnicianDetails& details) {
  name_->setMarkup(boldOrUnknown(details.name).c_str());
  team_->setMarkup(boldOrUnknown(details.team).c_str());
  email_->setMarkup(emailMarkup(details.email.c_str()).c_str());
  // setPage clears the default button, so Retry becomes the default only when a retry is offered.
  setPage(isError ? kError : kProgress, e, canRetry);
  dialog_->setButton(0, canRetry ? retry_ : nullptr);
}

void UiStartDlg::promptCode() {
  setPage(kCode, plat::Exception(loc::tr("nbSvr_enter_code")), false);
  if (testControls_) {
    testControls_->show(score::mode() != score::kModeService);
    relayout();
  }
  codeEdit_->edit()->setFocus();
  // Brings Connect's enabled state into line with whatever the field already holds.
  codeChanged(codeEdit_->code(), codeEdit_->complete());
}

void UiStartDlg::showConfirm() {
  setPage(kConfirm, plat::Exception(loc::tr("nbSvr_confirm_connect")), false);
  confirm_->setFocus();
}

void UiStartDlg::sessionEnded(const char* reason) {
  plat::Exception ended(loc::tr("nbSvr_nbsvr_ended"));
  // The reason becomes the error code shown in brackets; a null reason gives an empty type name,
  // which shows the hidden code row's place instead.
  ended.setTypeName(reason ? reason : "");
  setPage(kError, ended, false);
  // Only the label changes; clicking it still sends stop to the module.
  cancel_->setLabel(loc::tr("nbSvr_close"));
  relayout();
}

void UiStartDlg::showAndActivate() {
  dialog_->show(true);
  // A zero native handle means there is no window to bring forward, so it is only shown.
  if (uintptr_t window = dialog_->nativeHandle()) ui::showAndActivate(window);
}

void UiStartDlg::activated(mui::MuElement* source) {
  if (source == cancel_) {
    module_->sendStopClicked();
  } else if (source == retry_) {
    module_->sendRetryClicked();
  } else if (source == connect_) {
    // Return reaches the default button whether or not it may act.
    if (page_ == kCode && codeEdit_->complete()) module_->sendCodeEntered(true, codeEdit_->code());
  } else if (source == confirm_) {
    // Confirm acts only while the confirmation page is up.
    if (page_ == kConfirm) module_->sendAcceptConnect();
  } else if (testElevate_ && source == testElevate_) {
    // testElevate_ is non-null only when buildTestControls ran, which needs elevate_.
    elevate_->elevateTestRequested(testUser_->getText().c_str(), testPassword_->getText().c_str());
  }
}

void UiStartDlg::closeRequested(mui::MuDialog* dialog) {
  if (dialog == dialog_.get()) module_->sendStopClicked();
}

bool UiStartDlg::allowClose(mui::MuDialog*) {
  module_->sendStopClicked();
  // Always refuses, so the window stays until the server's reply ends the session.
  return false;
}

void UiStartDlg::codeChanged(const char*, bool complete) {
  // The page check keeps Connect disabled if the field changes on any other page.
  connect_->setEnabled(page_ == kCode && complete);
}

void UiStartDlg::openLink(const char*) {
  // Created on the first click and reused after that.
  if (!aboutDialog_) aboutDialog_ = std::make_unique<mui::MuAboutDialog>(dialog_.get(), 0, nullptr);
  aboutDialog_->dialog()->show(true);
}

}  // namespace nbSvr
