/*
 * Builds a fixed-size about dialog: a picture beside a text, over an OK button bar. The
 * constructor fills in the product's version line and information, which setTexts can replace
 * later. The object observes its own dialog: notify reloads the picture on a theme change and
 * hides the dialog when a bar button is activated. The destructor unregisters the observer, then
 * frees the bar before the dialog.
 */
#include <mui/MuAboutDialog.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuText.h>
#include <mui/MuTexts.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/LinkCbOpenUrl.h>
#include <product/ProductInfo.h>
#include <ui/Fonts.h>

namespace mui {

namespace {
// Runs registerTranslations once during static initialization, before any dialog asks for its
// title.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);
}  // namespace

MuAboutDialog::MuAboutDialog(MuElement* parent, uintptr_t ownerWindow, const char* picture)
    : picture_(picture ? picture : os::AppInfo::app()) {
  plat::String title =
      loc::formatText(loc::trRaw("mui_aboutdlg_title_fmt"), os::AppInfo::productNamePlain(true));
  dialog_.reset(MuDialog::create("aboutdlg", title.c_str(),
                                 {ui::scaleTextByPpmm(950), ui::scaleTextByPpmm(100)},
                                 MuDialog::kFixedSize | MuDialog::kNoHide | MuDialog::kFitContent,
                                 parent ? MuDialog::getDialog(parent) : nullptr, ownerWindow));
  dialog_->addRemoveObserver(this, true);
  main_ = MuLayout::create(dialog_.get(), nullptr, MuLayout::kVertical);
  row_ = MuLayout::create(main_, nullptr, MuLayout::kHorizontal);
  image_ = MuImage::create(row_, "img", nullptr, {});
  text_ = MuText::create(row_, "text", nullptr, &os::LinkCbOpenUrl::instance(), 0);
  bar_ = std::make_unique<MuButtonBar>(main_, MuButtonBar::kOk, true);
  // The bar sets slot 0 to OK; slot 1 would take Cancel or No, which this bar lacks, so it takes
  // OK too.
  dialog_->setButton(1, bar_->find(MuButtonBar::kOk));
  loadPicture();
  setTexts(product::versionLine(), product::aboutMarkup());
  row_->setChildMode(image_, MuLayout::kStart | MuLayout::kNatural, 1);
  row_->spacing = metrics().dialogMargin;
  row_->setChildMode(text_, MuLayout::kStretch, 1);
}

// The bar goes before the dialog because its destructor finds the dialog through its layout and
// erases its elements from main_.
MuAboutDialog::~MuAboutDialog() {
  dialog_->addRemoveObserver(this, false);
  bar_.reset();
  dialog_.reset();
}

void MuAboutDialog::loadPicture() {
  image_->setImage(picture_.c_str(), {ui::scaleByPpmm(96), ui::scaleByPpmm(96)});
}

void MuAboutDialog::setTexts(const char* versionLine, const char* productInfo) {
  plat::DString markup;
  plat::Markup::appendDivStart(markup, plat::Markup::Paragraph::kLeft, nullptr);
  // The version line is escaped as plain text; productInfo goes in as markup.
  plat::Markup::appendText(markup, versionLine ? versionLine : "");
  markup.append("</div>");
  plat::Markup::appendSpan(markup, productInfo ? productInfo : "", nullptr, 120);
  text_->setMarkup(markup.c_str());
}

void MuAboutDialog::notify(MuElement* source, MuEventType event) {
  // The picture is looked up again by name; kindOf is nonzero only for this bar's buttons.
  if (event == ThemeChanged)
    loadPicture();
  else if (event == Activated && bar_->kindOf(source))
    dialog_->show(false);
}

}  // namespace mui
