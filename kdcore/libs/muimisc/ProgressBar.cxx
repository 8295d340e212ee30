/*
 * Implements the progress bar element and the panel built around it. The bar keeps a 16-bit value,
 * turns it into a filled width in whole pixels whenever the value or the size changes, and asks
 * for a repaint only when that width changes; a back-end paints from paintRects. Bars are made
 * through a factory pointer that a back-end installs, such as the headless one installed by
 * installHeadlessProgressBar. ProgressPanel::build lays out the icon, texts, bar and optional
 * cancel button in full or compact style and fills the record's pointers, which the setters then
 * dereference, so build must run before any setter.
 */
#include <muimisc/ProgressBar.h>

#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>
#include <plat/Assertion.h>
#include <ui/Fonts.h>

#include <algorithm>

namespace muimisc {

// Null until a back-end installs a creator; create asserts on it, so every bar made before
// installation or after removal fails the assertion.
ProgressBar::Creator ProgressBar::progressBarFactory = nullptr;

ProgressBar* ProgressBar::create(mui::MuContainer* parent, const char* id) {
  PLAT_ASSERT(progressBarFactory);
  return mui::adopt(parent, progressBarFactory(parent, id));
}

void ProgressBar::setValue(uint16_t value) {
  value_ = value;
  updateFill();
}

void ProgressBar::updateFill() {
  // The product is taken in 64 bits because width times 65535 overflows int once the width passes
  // about 32768. The result truncates: at width 200, value 32767 gives 6553400 / 65535 = 99, not
  // 100.
  int filled = static_cast<int>(int64_t(getSize().width) * value_ / kFull);
  // Many values map to one pixel (at width 200, every value from 0 to 327 gives 0), so most
  // setValue calls repaint nothing.
  if (filled == filled_) return;
  filled_ = filled;
  invalidate({});
}

void ProgressBar::setSize(mui::Size size) {
  // The base resize runs first so updateFill reads the new width; value 32767 goes from 99 pixels
  // at width 200 to 49 at width 100.
  MuElement::setSize(size);
  updateFill();
}

// The preferred width and height are the same scaled constant, whatever the other dimension is.
int ProgressBar::getWidth(int) {
  return ui::scaleByPpmm(8);
}

int ProgressBar::getHeightForWidth(int) {
  return ui::scaleByPpmm(8);
}

ProgressBar::Paint ProgressBar::paintRects() {
  mui::Size s = getSize();
  // The split is clamped to the width so the track rectangle never starts past the right edge;
  // width 100 with 49 filled gives filled (0,0,49,10) and track (49,0,100,10).
  int split = std::min(filled_, s.width);
  return {{0, 0, s.width, s.height}, {0, 0, split, s.height}, {split, 0, s.width, s.height}};
}

plat::DString ProgressBar::dumpItems() {
  // Truncates toward zero: 32767 gives 49.998, shown as 49%, and 655 gives 0.9995, shown as 0%.
  float percent = static_cast<float>(value_) * 100.0f / kFull;
  return plat::DString("%d%%", static_cast<int>(percent));
}

namespace {

// The headless bar attaches a headless peer and serves as that peer's content itself.
class ProgressBarHeadless : public ProgressBar, private mui::HeadlessPeer::Content {
 public:
  ProgressBarHeadless(mui::MuContainer* parent, const char* id) : ProgressBar(parent, id) {
    attachPeer(std::make_unique<mui::HeadlessPeer>(
        this, static_cast<mui::HeadlessPeer::Content*>(this), parent));
  }

 private:
  // Reports no content size to the peer.
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }
};

ProgressBar* createHeadless(mui::MuContainer* parent, const char* id) {
  return new ProgressBarHeadless(parent, id);
}

// A vertical layout with no spacing, used to hold a child between stretch spacers.
mui::MuLayout* column(mui::MuContainer* parent) {
  auto* layout = mui::MuLayout::create(parent, nullptr, mui::MuLayout::kVertical);
  layout->spacing = 0;
  return layout;
}

// A spacer with stretch weight 1 takes spare space; one on each side of a child centres it in the
// column.
void stretch(mui::MuLayout* layout) {
  layout->setChildMode(mui::MuSpacer::create(layout, 0, 0), mui::MuLayout::kStretch, 1);
}

// A spacer held at a fixed size.
void gap(mui::MuLayout* layout, int size) {
  layout->setChildMode(mui::MuSpacer::create(layout, 0, 0), mui::MuLayout::kFixed, size);
}

}  // namespace

// Passing false clears the factory, so a later ProgressBar::create fails its assertion.
void installHeadlessProgressBar(bool install) {
  ProgressBar::progressBarFactory = install ? createHeadless : nullptr;
}

// --- ProgressPanel -------------------------------------------------------------------------

void ProgressPanel::build(mui::MuContainer* parent, const char* id, int panelStyle,
                          const char* cancelLabel, const char* background, int* outHeight) {
  using mui::MuLayout;
  style = panelStyle;
  main = MuLayout::create(parent, id, MuLayout::kHorizontal);
  // Full style: an icon column, a vertical inner layout holding a text row above the bar, and an
  // optional button column.
  if (style != kCompact) {
    MuLayout* iconColumn = column(main);
    stretch(iconColumn);
    icon = mui::MuImage::create(iconColumn, "icon", nullptr, {});
    stretch(iconColumn);

    inner = MuLayout::create(main, nullptr, MuLayout::kVertical);
    textRow = MuLayout::create(inner, nullptr, MuLayout::kHorizontal);
    textRow->spacing = 0;
    statusText = mui::MuStatic::create(textRow, "statusText", nullptr, mui::MuStatic::kText);
    textRow->setChildMode(statusText, MuLayout::kStretch, 1);
    // A fixed gap keeps the status text and the right-aligned progress text apart when the status
    // text stretches.
    gap(textRow, ui::scaleByPpmm(20));
    progressText =
        mui::MuStatic::create(textRow, "progressText", nullptr, mui::MuStatic::kRightText);
    // The gap between text row and bar matches the spacing of the main row.
    gap(inner, main->spacing);
    progress = ProgressBar::create(inner, "progress");
    // The inner layout takes the spare width, so the bar grows with the panel.
    main->setChildMode(inner, MuLayout::kCentre | MuLayout::kStretch, 1);

    // Without a label no button is made and cancel stays null.
    if (cancelLabel) {
      gap(main, main->spacing);
      MuLayout* buttonColumn = column(main);
      stretch(buttonColumn);
      cancel =
          mui::MuButton::create(buttonColumn, "cancel", cancelLabel, mui::MuButton::kNormal, 0, 0);
      stretch(buttonColumn);
    }
  } else {
    // Compact style puts icon, status text, bar and optional button in one row; inner, textRow and
    // progressText stay null.
    icon = mui::MuImage::create(main, "icon", nullptr, {});
    statusText = mui::MuStatic::create(main, "statusText", nullptr, mui::MuStatic::kText);
    main->setChildMode(statusText, MuLayout::kCentre | MuLayout::kNatural, 1);
    progress = ProgressBar::create(main, "progress");
    main->setChildMode(progress, MuLayout::kCentre | MuLayout::kStretch, 1);
    if (cancelLabel) {
      gap(main, main->spacing);
      cancel = mui::MuButton::create(main, "cancel", cancelLabel, mui::MuButton::kNormal, 0, 0);
    }
  }
  statusText->setBgColour(background);
  // progressText exists only in full style.
  if (progressText) progressText->setBgColour(background);

  if (outHeight) {
    // One character is set to measure one line of text, then cleared. The height is that line
    // alone in compact style; full style adds the spacing and the bar's height below the text row.
    statusText->setText("X");
    *outHeight = statusText->getHeightForWidth(100);
    if (style != kCompact) *outHeight += main->spacing + progress->getHeightForWidth(100);
    statusText->setText("");
  }
}

void ProgressPanel::setIcon(const char* picture) {
  // A null picture keeps the current image and only hides the icon; a new image keeps the icon's
  // current size.
  if (picture) icon->setImage(picture, icon->getImageSize());
  icon->show(picture != nullptr);
}

void ProgressPanel::setProgress(uint16_t value) {
  progress->setValue(value);
}

void ProgressPanel::setProgressText(const char* text) {
  // A no-op in compact style, which has no progress text.
  if (progressText) progressText->setText(text, false, true);
}

void ProgressPanel::setStatusText(const char* text) {
  // A new text can change the natural width of the status text, so the row is laid out again.
  statusText->setText(text);
  main->doLayout();
}

void ProgressPanel::show(bool visible) {
  (inner ? inner : main)->doLayout();
  main->show(visible);
}

}  // namespace muimisc
