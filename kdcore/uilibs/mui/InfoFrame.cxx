/*
 * Builds and refreshes an information panel inside a parent container: a tinted frame holding a
 * horizontal split of an icon and a vertical column of text. The constructor makes the frame
 * hidden, with the success picture and an empty text. setInfo rewrites the text markup, swaps the
 * icon through pictureFor, rebuilds the optional link under the text and shows the frame only when
 * there is text. Each call removes the previous link and spacer first, so repeated calls never
 * pile up elements.
 */
#include <mui/InfoFrame.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>
#include <mui/MuText.h>

#include <os/LinkCbOpenUrl.h>
#include <ui/Fonts.h>

namespace mui {

InfoFrame::InfoFrame(MuContainer* parent, const char* id, int frameType,
                     plat::Markup::LinkCallback* linkCallback)
    : parent_(parent), linkCallback_(linkCallback) {
  frame_ = MuFrame::create(parent, id, nullptr, frameType);
  frame_->setBgColour("helpBg");
  frame_->setMargin({ui::scaleByPpmm(20), ui::scaleByPpmm(20)});
  split_ = MuLayout::create(frame_, "split", MuLayout::kHorizontal);
  split_->spacing = ui::scaleByPpmm(20);
  // The icon starts at size {0, 0}; setInfo keeps whatever size the image reports through
  // getImageSize.
  icon_ = MuImage::create(split_, "icon", "infoframe_success", {0, 0});
  split_->setChildMode(icon_, MuLayout::kStart | MuLayout::kNatural, 1);
  textLayout_ = MuLayout::create(split_, "textLayout", MuLayout::kVertical);
  textLayout_->spacing = 0;
  split_->setChildMode(textLayout_, MuLayout::kStart | MuLayout::kStretch, 1);
  text_ = MuText::create(textLayout_, "text", nullptr, &os::LinkCbOpenUrl::instance(), 0);
  frame_->show(false);
}

// Any kind without a case, kNotify included, falls to the notify picture.
const char* InfoFrame::pictureFor(int kind) {
  switch (kind) {
    case kSuccess:
      return "infoframe_success";
    case kWarning:
      return "infoframe_warning";
    case kError:
      return "infoframe_error";
    case kLocked:
      return "infoframe_locked";
    case kDefault:
      return "infoframe_default";
    case kPreference:
      return "infoframe_preference";
    default:
      return "infoframe_notify";
  }
}

void InfoFrame::setInfo(int kind, const char* text, const char* linkText) {
  plat::Markup::Style style;
  style.colour = "helpText";
  plat::DString markup;
  // The text goes in as markup, unescaped, inside a left-aligned div coloured helpText.
  plat::Markup::appendDivStart(markup, plat::Markup::Paragraph::kLeft, &style);
  if (text) markup.append(text);
  markup.append("</div>");
  text_->setMarkup(markup.c_str());
  icon_->setImage(pictureFor(kind), icon_->getImageSize());

  // Both pointers are reset, so a call without linkText leaves neither a link nor a spacer.
  if (link_) textLayout_->eraseChild(link_);
  if (spacer_) textLayout_->eraseChild(spacer_);
  link_ = nullptr;
  spacer_ = nullptr;
  if (linkText) {
    spacer_ = MuSpacer::create(textLayout_, 0, 0);
    textLayout_->setChildMode(spacer_, MuLayout::kFixed, ui::scaleByPpmm(6));
    link_ = MuText::create(textLayout_, "link", nullptr, linkCallback_, 1);
    plat::DString target("app://infoframe//%s", frame_->id());
    plat::DString linkMarkup;
    plat::Markup::appendLink(linkMarkup, linkText, target.c_str(), nullptr);
    link_->setMarkup(linkMarkup.c_str());
  }
  // Both layouts run again so the parent takes the frame's new size.
  frame_->show(text != nullptr);
  split_->doLayout();
  parent_->doLayout();
}

}  // namespace mui
