// The headless back-end's element classes and creators (see mui/MuHeadless.h).
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuLayout.h>
#include <mui/MuList.h>
#include <mui/MuText.h>

#include <os/DisplayMetrics.h>
#include <os/WindowSystem.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/Markup.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>
#include <ui/MenuGtk.h>
#include <ui/NamedImage.h>
#include <ui/linux/GtkBinding.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace mui {

namespace {

// The back-end part every headless element shares: its peer, measuring through the element.
template <class Base>
class Headless : public Base, protected HeadlessPeer::Content {
 public:
  // Implements the headless back-end's dialogs, controls and popup menus, and the simulated user
  // who drives them. Each element derives from a template that attaches a HeadlessPeer. Controls
  // keep their own state (text, selection, values) in fields, report their size through
  // contentWidth and contentHeightForWidth, and call hp()->contentChanged() after each change.
  // Dialogs add modal loops, fitting to the work area and keeping themselves on screen.
  // installHeadlessCreators points the back-end's factories at these classes, or clears them. The
  // headless namespace turns key presses, typed text and clicks into focus moves, edits, toggles,
  // events and mouse events on the focused element or the one under the point.
  template <class... Args>
  explicit Headless(MuElement* parent, Args&&... args) : Base(parent, std::forward<Args>(args)...) {
    this->attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
  }

 protected:
  // Casts the attached peer, which the constructor always sets to a HeadlessPeer.
  HeadlessPeer* hp() { return static_cast<HeadlessPeer*>(this->peer()); }
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }
};

// --- Containers -------------------------------------------------------------------------------

class LayoutHeadless : public Headless<MuLayout> {
 public:
  using Headless::Headless;
};

class DialogHeadless : public MuDialog, private HeadlessPeer::Content {
 public:
  DialogHeadless(const char* id, const char* title, Size size, int flags, MuDialog* ownerDialog,
                 uintptr_t ownerWindow)
      : MuDialog(id, size, flags, ownerDialog, ownerWindow) {
    // The dialog has no parent, so the peer gets nullptr. It starts hidden at the requested size,
    // and that size's width becomes the width that fitWorkArea narrows back to.
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), nullptr));
    HeadlessPeer* peer = headlessPeer(this);
    peer->show(false);
    peer->setSize(size);
    madeWidth_ = size.width;
    setTitle(title);
  }
  ~DialogHeadless() override {
    *alive_ = false;
    show(false);
    removeAllChildren();
  }

  void setTitle(const char* text) override { os::setWindowText(nativeHandle(), text ? text : ""); }
  void setButton(int index, MuElement* element) override {
    // Only the default button (index 0) is tracked. MuiHeadless hears of it only when the element
    // actually changes.
    MuElement* before = index == 0 ? button(0) : nullptr;
    MuDialog::setButton(index, element);
    if (index == 0 && before != element)
      MuiHeadless::instance().defaultButtonChanged(before, element);
  }
  uintptr_t nativeHandle() override { return headlessPeer(this)->hwnd(); }
  // The least size the user can drag the window to; (0, 0): none.
  void setHint(int width, int height) override {
    ui::setMinWindowSize(headlessPeer(this)->hwnd(), width, height);
  }
  // A sized window's frame (where a window manager draws one) and its menu bar.
  Size getFrameSize() override {
    const rfb::Rect insets = ui::frameInsets(nativeHandle());
    const Size s = getSize();
    return {s.width + insets.x1 + insets.x2, s.height + insets.y1 + insets.y2};
  }
  // A width code gives the dialog is the one it narrows back to.
  void setSize(Size s) override {
    // fitWorkArea sets fitting_ around its own resize, so only widths set from outside it become
    // the remembered width.
    if (!fitting_ && s.width != getSize().width) madeWidth_ = s.width;
    MuDialog::setSize(s);
  }
  Size getScreenSize() override {
    rfb::Rect screen = os::DisplayMetrics::current().monitorNear(rfb::Rect()).monitor;
    // These are the monitor's right and bottom edges, taken from the monitor near an empty
    // rectangle.
    return {screen.x2, screen.y2};
  }
  void setClipboardText(const char* text) override { MuiHeadless::instance().setClipboard(text); }
  ui::MenuBar* menuBar(ui::Menu::Callback* callback) override {
    // The bar is made on the first call. Later calls return the same bar, whatever callback they
    // pass.
    if (!menuBar_) menuBar_ = std::make_unique<ui::MenuBarGtk>(nativeHandle(), callback);
    return menuBar_.get();
  }
  bool menuAccelerator(int vk, intptr_t modifiers) override {
    return menuBar_ && menuBar_->translateKey(vk, modifiers);
  }
  Point getDialogPos() override {
    rfb::Point p = os::clientToScreen(nativeHandle(), rfb::Point(0, 0));
    return {p.x, p.y};
  }

  // Hiding never runs the loop. Showing lays out first, so that centring uses the final size. Only
  // a first show that has no set position is centred.
  void show(bool visible) override {
    HeadlessPeer* peer = headlessPeer(this);
    if (!visible) {
      peer->show(false);
      return;
    }
    bool wasVisible = peer->isVisible();
    doLayout();
    if (!wasVisible && !positioned()) centre();
    peer->show(true);
    // The message loop runs only for a modal dialog going from hidden to shown. Calling show(true)
    // on a dialog that is already visible returns at once.
    if (!(dialogFlags & kModal) || wasVisible) return;
    PLAT_ASSERT(!runningCodeModal);
    runningCodeModal = true;
    // Deletion while the loop runs ends it without touching the dialog again.
    std::shared_ptr<bool> alive = alive_;
    while (*alive && peer->isVisible())
      if (!ui::pumpMessage()) break;
    // After a deletion the dialog's fields are gone, so the flag is reset only while the dialog
    // still lives.
    if (*alive) runningCodeModal = false;
  }

  void doLayout() override {
    MuDialog::doLayout();
    // Fitting comes before keepOnScreen, so that the on-screen check sees the final size. A hidden
    // dialog is never moved.
    fitWorkArea();
    if (headlessPeer(this)->isVisible()) keepOnScreen();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool runningCodeModal = false;
  std::unique_ptr<ui::MenuBarGtk> menuBar_;

 private:
  // The window with its frame, where its record (the client area) is r.
  rfb::Rect framed(const rfb::Rect& r) {
    const rfb::Rect insets = ui::frameInsets(nativeHandle());
    return rfb::Rect(r.x1 - insets.x1, r.y1 - insets.y1, r.x2 + insets.x2, r.y2 + insets.y2);
  }
  // A dialog that fits its height to its panels, and that would be taller than the working area
  // at the width it was given, widens (its texts taking fewer lines) until it fits or is as
  // wide as the area; once its panels need less again, it goes back to that width.
  void fitWorkArea() {
    if (!(dialogFlags & kFixedSize) || (dialogFlags & kAbsFixedSize) || madeWidth_ <= 0) return;
    const Size now = getSize();
    const rfb::Rect outer = framed(os::getWindowRect(nativeHandle()));
    const rfb::Rect area = os::DisplayMetrics::current().monitorNear(outer).work;
    // room is the client height that fits: the work area's height less the frame's own height.
    // Example: area 1000 high, window 540 with a client of 500, gives room 960.
    const int room = area.height() - (outer.height() - now.height);
    const int widest = std::max(madeWidth_, area.width() - (outer.width() - now.width));
    // Nothing happens when the dialog is at its remembered width and already fits.
    if (now.width == madeWidth_ && now.height <= room) return;
    int width = madeWidth_;
    if (fittedHeightFor(width) > room) {
      // The narrowest width that fits, between the given one and the widest.
      int fits = widest, misses = madeWidth_;
      if (fittedHeightFor(widest) <= room) {
        while (fits - misses > 1) {
          const int middle = misses + (fits - misses) / 2;
          (fittedHeightFor(middle) <= room ? fits : misses) = middle;
        }
      }
      width = fits;
    }
    if (width == now.width) return;
    fitting_ = true;
    // The height is set to the fitted height at that width. This is also how a dialog returns to
    // madeWidth_ once its panels need less.
    setSize({width, fittedHeightFor(width)});
    fitting_ = false;
  }
  // A shown dialog that grows past its screen's working area moves back onto it, frame and all,
  // so that what it grew by (a page's buttons, say) can be seen; its top left corner first.
  void keepOnScreen() {
    const rfb::Rect r = os::getWindowRect(nativeHandle());
    const rfb::Rect outer = framed(r);
    const rfb::Rect area = os::DisplayMetrics::current().monitorNear(outer).work;
    int dx = 0, dy = 0;
    if (outer.x2 > area.x2) dx = area.x2 - outer.x2;
    // The left edge is tested after the right one, so when the window is wider than the area its
    // left edge wins. Example: area 0 to 1920, window 100 to 2000, gives dx = -80.
    if (outer.x1 + dx < area.x1) dx = area.x1 - outer.x1;
    if (outer.y2 > area.y2) dy = area.y2 - outer.y2;
    if (outer.y1 + dy < area.y1) dy = area.y1 - outer.y1;
    // Moves the client origin. dx and dy are the same for the window with or without its frame.
    if (dx || dy) headlessPeer(this)->setPos({r.x1 + dx, r.y1 + dy});
  }
  void centre() {
    rfb::Rect area;
    // Centres on the owner window if it still exists, else on the work area. Example: an area of
    // 0..1920 x 0..1080 and a 400 x 300 dialog gives (760, 390).
    if (ownerWindow() && os::isWindow(ownerWindow()))
      area = os::getWindowRect(ownerWindow());
    else
      area = os::DisplayMetrics::current().monitorNear(rfb::Rect()).work;
    Size s = getSize();
    headlessPeer(this)->setPos(
        {area.x1 + (area.width() - s.width) / 2, area.y1 + (area.height() - s.height) / 2});
  }
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }

  int madeWidth_ = 0;
  bool fitting_ = false;
};

// --- Controls ---------------------------------------------------------------------------------

class ButtonHeadless : public Headless<MuButton> {
 public:
  static constexpr int kShieldWidth = 80;
  using Headless::Headless;
  void setImage(const char* name, Size size, int index) override {
    MuButton::setImage(name, size, index);
    hp()->contentChanged();
  }
  void setImageData(const rfb::PixelBuffer&, int) override { hp()->contentChanged(); }
  void setShield(bool on) override {
    MuButton::setShield(on);
    hp()->contentChanged();
  }

 protected:
  // A hyperlink is just its text. Any other button is the text plus spacing on each side, plus a
  // scaled shield width when shielded, and never narrower than buttonWidth.
  int contentWidth(int) override {
    Size t = hp()->textSize(label());
    if (type == kHyperlink) return t.width;
    if (shield) t.width += ui::scaleByPpmm(kShieldWidth);
    return std::max(metrics().buttonWidth, t.width + 2 * metrics().spacing);
  }
  int contentHeightForWidth(int) override {
    if (type == kHyperlink) return hp()->lineHeight();
    // At least controlHeight, or one line plus spacing if that is taller.
    return std::max(metrics().controlHeight, hp()->lineHeight() + metrics().spacing);
  }
};

class CheckHeadless : public Headless<MuCheck> {
 public:
  using Headless::Headless;
  void setValue(bool checked) override {
    // Setting a value always clears the indeterminate state, and setIndeterminate reads back as
    // unchecked.
    value_ = checked;
    indeterminate_ = false;
    hp()->contentChanged();
  }
  bool getValue() override { return value_; }
  void setIndeterminate() override {
    value_ = false;
    indeterminate_ = true;
    hp()->contentChanged();
  }
  bool isIndeterminate() override { return indeterminate_; }

 protected:
  int contentWidth(int) override {
    // A part one lineHeight wide, then labelGap, then the label's text width.
    return hp()->lineHeight() + metrics().labelGap + hp()->textSize(label()).width;
  }
  int contentHeightForWidth(int) override { return hp()->lineHeight(); }

 private:
  bool value_ = false;
  bool indeterminate_ = false;
};

// Label, gap and a control part buttonWidth wide, controlHeight high.
template <class Base>
class LabelledHeadless : public Headless<Base> {
 public:
  using Headless<Base>::Headless;

 protected:
  int contentWidth(int) override { return labelColumn() + metrics().buttonWidth; }
  // The label and the gap after it; nothing without a label.
  int labelColumn() {
    int labelWidth = this->label() ? this->hp()->textSize(this->label()).width : 0;
    // A label that measures zero wide, such as an empty one, takes no gap either.
    return labelWidth > 0 ? labelWidth + metrics().labelGap : 0;
  }
  int contentHeightForWidth(int) override { return metrics().controlHeight; }
};

class ChoiceHeadless : public LabelledHeadless<MuChoice> {
 public:
  using LabelledHeadless::LabelledHeadless;

  void select(int value) override {
    // An unknown value clears the selection but leaves the shown text as it was.
    selected_ = -1;
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == value) {
        selected_ = static_cast<int>(i);
        text_ = items_[i].second;
        break;
      }
    hp()->contentChanged();
  }
  int getSelection() override { return selected_ < 0 ? -1 : items_[selected_].first; }
  int getCount() override { return static_cast<int>(items_.size()); }
  void setText(const char* text) override {
    text_ = text ? text : "";
    hp()->contentChanged();
  }
  plat::String getText() override { return plat::String(text_.c_str()); }
  void addItem(int value, const char* text) override {
    items_.emplace_back(value, text ? text : "");
    hp()->contentChanged();
  }
  int itemValue(int index) override {
    return index >= 0 && index < getCount() ? items_[index].first : -1;
  }
  const char* itemText(int index) override {
    return index >= 0 && index < getCount() ? items_[index].second.c_str() : nullptr;
  }
  void removeItem(int value) override {
    auto i = std::find_if(items_.begin(), items_.end(),
                          [value](const auto& item) { return item.first == value; });
    if (i == items_.end()) return;
    int index = static_cast<int>(i - items_.begin());
    items_.erase(i);
    // The selection keeps pointing at the same item. Example: selected 3 and index 1 removed
    // leaves 2. Removing the selected item clears it.
    if (selected_ == index)
      selected_ = -1;
    else if (selected_ > index)
      --selected_;
    hp()->contentChanged();
  }
  void clear() override {
    items_.clear();
    selected_ = -1;
    hp()->contentChanged();
  }

 protected:
  // A display's control is as wide as its items need.
  int contentWidth(int height) override {
    Size control;
    // MuiHeadless may supply the control's size. When it does not, the generic labelled size is
    // used.
    if (!MuiHeadless::instance().choiceControlSize(this, &control))
      return LabelledHeadless::contentWidth(height);
    return labelColumn() + control.width;
  }
  int contentHeightForWidth(int width) override {
    Size control;
    if (!MuiHeadless::instance().choiceControlSize(this, &control))
      return LabelledHeadless::contentHeightForWidth(width);
    const bool labelled = label() && *label();
    // The height is the taller of the label's text and the control. An empty label counts as zero.
    return std::max(labelled ? hp()->textSize(label()).height : 0, control.height);
  }

 private:
  std::vector<std::pair<int, std::string>> items_;
  int selected_ = -1;
  std::string text_;
};

class EditHeadless : public LabelledHeadless<MuEdit> {
 public:
  using LabelledHeadless::LabelledHeadless;

  void setText(const char* text) override {
    text_ = text ? text : "";
    // Keeps the selection inside the new text. Example: text shortened to 4 with selection (2, 5)
    // becomes (2, 2).
    selStart_ = std::min(selStart_, static_cast<int>(text_.size()));
    selLength_ = std::min(selLength_, static_cast<int>(text_.size()) - selStart_);
    hp()->contentChanged();
  }
  plat::String getText() override { return plat::String(text_.c_str()); }
  void setPlaceholder(const char* text) override {
    placeholder_ = text ? text : "";
    hp()->contentChanged();
  }
  const char* placeholder() override { return placeholder_.c_str(); }
  void setSelection(int start, int length) override {
    int from = 0, to = 0;
    // If the range is rejected, the caret collapses to the end of the old selection and
    // MuiHeadless is told (-1, -1).
    if (!selectionRange(text_.c_str(), start, length, &from, &to)) {
      selStart_ += selLength_;
      selLength_ = 0;
      MuiHeadless::instance().editSelectionSet(this, -1, -1);
      return;
    }
    selStart_ = from;
    selLength_ = to - from;
    MuiHeadless::instance().editSelectionSet(this, from, to);
  }
  int getSelection(int* length) override {
    int from = 0, to = 0;
    // MuiHeadless's record of the selection wins when it has one, and it refreshes the cached
    // fields that later edits replace.
    if (MuiHeadless::instance().editSelection(this, &from, &to)) {
      selStart_ = from;
      selLength_ = to - from;
    }
    if (length) *length = selLength_;
    return selStart_;
  }
  void setFilter(Filter* filter) override { filter_ = filter; }
  Filter* getFilter() override { return filter_; }
  int heightForLines(int lines) override {
    // Example: lineHeight 16 and controlHeight 24, with 3 lines, gives 24 + 2 * 16 = 56.
    return std::max(hp()->lineHeight(), metrics().controlHeight) + (lines - 1) * hp()->lineHeight();
  }

  // A typed character (UTF-8): replaces the selection when the filter accepts the result.
  bool typeChar(const std::string& character, int codePoint) {
    return replace(selStart_, selStart_ + selLength_, character, codePoint);
  }
  // Pasted text replaces the selection.
  bool paste(const std::string& text) {
    return replace(selStart_, selStart_ + selLength_, text, 0);
  }
  // Backspace (backward) or Delete: the selection, else the character before or after the caret.
  bool erase(bool backward) {
    int from = selStart_, to = selStart_ + selLength_;
    if (from == to) {
      const auto size = static_cast<int>(text_.size());
      if (backward) {
        if (from == 0) return false;
        do
          --from;
        while (from > 0 && (text_[from] & 0xC0) == 0x80);
      } else {
        if (to == size) return false;
        do
          ++to;
        while (to < size && (text_[to] & 0xC0) == 0x80);
      }
    }
    return replace(from, to, {}, 0);
  }
  // A length of -1 is passed on to selectionRange, which decides what it selects.
  void selectAll() { setSelection(0, -1); }

 protected:
  int contentHeightForWidth(int width) override {
    // A multiline edit is three lines high, whatever the width.
    if (type == kMultiline) return heightForLines(3);
    return LabelledHeadless::contentHeightForWidth(width);
  }

 private:
  // The user's change of [from, to) to text, when the filter accepts the result; the caret ends
  // after the text, and the observers hear of it there.
  bool replace(int from, int to, const std::string& text, int character) {
    std::string next = text_;
    // The change is built on a copy. A filter that refuses it leaves the text, the selection and
    // the observers untouched.
    next.replace(from, to - from, text);
    if (filter_ && !filter_->accept(this, next.c_str(), character)) return false;
    text_ = std::move(next);
    // The caret lands after the inserted text. Example: replacing [2, 5) with "xy" puts it at 4
    // with nothing selected.
    selStart_ = from + static_cast<int>(text.size());
    selLength_ = 0;
    hp()->contentChanged();
    sendEvent(Changed);
    return true;
  }

  std::string text_;
  std::string placeholder_;
  int selStart_ = 0, selLength_ = 0;
  Filter* filter_ = nullptr;
};

class ImageHeadless : public Headless<MuImage> {
 public:
  ImageHeadless(MuElement* parent, const char* id, const char* name, Size size)
      : Headless(parent, id) {
    setImage(name, size);
  }
  // The element is as large as the picture it holds: a size of 0 x 0 asks for the picture's own,
  // and a name that loads nothing leaves it empty.
  bool setImage(const char* name, Size size) override {
    imageName = name;
    // Without a name the size stays 0 x 0, and the method returns false.
    size_ = {};
    if (name) {
      ui::NamedImagePtr picture = ui::getNamedImage(name, rfb::Point(size.width, size.height));
      size_ = {picture->width(), picture->height()};
    }
    invalidate({});
    hp()->contentChanged();
    return size_.width > 0 && size_.height > 0;
  }
  Size getImageSize() override { return size_; }

 protected:
  int contentWidth(int) override { return size_.width; }
  int contentHeightForWidth(int) override { return size_.height; }

 private:
  Size size_;
};

class LineHeadless : public Headless<MuLine> {
 public:
  using Headless::Headless;
};

class SliderHeadless : public Headless<MuSlider> {
 public:
  using Headless::Headless;
  void setValue(int value) override {
    // If max is below min, the range collapses to min. Example: min 10 and max 5 force the value
    // to 10.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    hp()->contentChanged();
  }
  int getValue() override { return value_; }
  void setRange(int minimum, int maximum) override {
    min_ = minimum;
    max_ = maximum;
    // A new range clamps the current value again.
    setValue(value_);
  }
  int getMinimum() override { return min_; }
  int getMaximum() override { return max_; }

 protected:
  int contentWidth(int) override {
    return sliderStyle & kVertical ? metrics().controlHeight : metrics().buttonWidth;
  }
  int contentHeightForWidth(int) override {
    return sliderStyle & kVertical ? metrics().buttonWidth : metrics().controlHeight;
  }

 private:
  int value_ = 0, min_ = 0, max_ = 100;
};

class StaticHeadless : public Headless<MuStatic> {
 public:
  using Headless::Headless;

 protected:
  int contentWidth(int) override { return hp()->textSize(label()).width; }
  int contentHeightForWidth(int width) override {
    // Ellipsis text, or a width with no room, takes one line if there is any label and none
    // otherwise. Other text wraps at the width.
    if (ellipsis || width <= 0) return label() && *label() ? hp()->lineHeight() : 0;
    return hp()->textSize(label(), width).height;
  }
};

// Markup measured paragraph by paragraph, each wrapped at the width in its largest font.
class TextHeadless : public Headless<MuText> {
 public:
  using Headless::Headless;

 protected:
  // INT_MAX never wraps, so the width is that of the widest paragraph on one line. The height uses
  // a width of at least 1.
  int contentWidth(int) override { return measure(INT_MAX).width; }
  int contentHeightForWidth(int width) override { return measure(std::max(width, 1)).height; }

 private:
  Size measure(int width) {
    plat::Markup::ParagraphList paragraphs;
    try {
      plat::Markup::defaultParser().parseParagraphs(markup() ? markup() : "", paragraphs);
    } catch (const plat::Exception&) {
      // Markup that fails to parse measures 0 x 0.
      return {};
    }
    Size total;
    for (const plat::Markup::Paragraph& para : paragraphs) {
      std::string text;
      plat::Markup::Style largest = effectiveStyle();
      for (const plat::Markup::Run& run : para.runs) {
        if (run.text.c_str()) text += run.text.c_str();
        // The line height of the whole paragraph comes from the largest run size, starting from
        // the element's own style.
        largest.size = std::max(largest.size, run.style.size);
      }
      int lineHeight = MuiHeadless::lineHeight(largest);
      os::DisplayMetrics& m = os::DisplayMetrics::current();
      int widest = 0, lines = 0;
      std::string line;
      auto emit = [&] {
        widest = std::max(widest, m.textExtent(lineHeight, line.data(), line.size()));
        ++lines;
        line.clear();
      };
      size_t pos = 0;
      // Wraps greedily at single spaces. A word is never split, so a single long word can be wider
      // than width. The <= makes the last word, or an empty paragraph, still make a line.
      while (pos <= text.size()) {
        size_t blank = text.find(' ', pos);
        if (blank == std::string::npos) blank = text.size();
        std::string word = text.substr(pos, blank - pos);
        std::string candidate = line.empty() ? word : line + " " + word;
        // Example: with width 100, "aa bb" (extent 120) emits "aa" and starts the next line with
        // "bb".
        if (!line.empty() && m.textExtent(lineHeight, candidate.data(), candidate.size()) > width)
          emit(), line = word;
        else
          line = candidate;
        pos = blank + 1;
      }
      emit();
      total.width = std::max(total.width, widest);
      // Paragraphs stack up, each with its own line height.
      total.height += lines * lineHeight;
    }
    return total;
  }
};

class ListHeadless : public Headless<MuList> {
 public:
  using Headless::Headless;
  // A row out of range clears the selection.
  void select(int row) override { selected_ = row >= 0 && row < rowCount() ? row : -1; }
  int getSelection() override { return selected_; }
  void removeRow(int index) override {
    MuList::removeRow(index);
    // The selection is cleared only when it now lies past the last row. A selection below the
    // removed row keeps its index.
    if (selected_ >= rowCount()) selected_ = -1;
  }
  void clear() override {
    MuList::clear();
    selected_ = -1;
  }

 protected:
  int contentWidth(int) override {
    int width = 0;
    for (const Column& c : columns())
      width += c.kind == kImageColumn ? metrics().iconSize : metrics().buttonWidth;
    return width;
  }
  // Four control heights, whatever the rows.
  int contentHeightForWidth(int) override { return 4 * metrics().controlHeight; }

 private:
  int selected_ = -1;
};

class SuperboxHeadless : public LabelledHeadless<MuSuperbox> {
 public:
  using LabelledHeadless::LabelledHeadless;
  plat::String getText() override { return plat::String(text_.c_str()); }
  // The text is only stored here. Nothing is remeasured and nothing hears of it.
  void setText(const char* text) override { text_ = text ? text : ""; }
  rfb::Rect getEditRect() override {
    Size s = getSize();
    // The edit part starts after the label and its gap, and runs to the right edge.
    int labelWidth = label() ? hp()->textSize(label()).width + metrics().labelGap : 0;
    return rfb::Rect(labelWidth, 0, s.width, s.height);
  }

 private:
  std::string text_;
};

// --- Creators ---------------------------------------------------------------------------------

MuLayout* createLayout(MuContainer* parent, const char* id, int orientation) {
  return presented(new LayoutHeadless(parent, id, orientation));
}

MuDialog* createDialog(const char* id, const char* title, Size size, int flags,
                       MuDialog* ownerDialog, uintptr_t ownerWindow) {
  return presented(new DialogHeadless(id, title, size, flags, ownerDialog, ownerWindow));
}

MuButton* createButton(MuContainer* parent, const char* id, const char* label, int type, int flags,
                       int alignment) {
  return presented(new ButtonHeadless(parent, id, label, type, flags, alignment));
}

MuCheck* createCheck(MuContainer* parent, const char* id, const char* label, int type,
                     MuCheck* source, const char*) {
  return presented(new CheckHeadless(parent, id, label, type, source));
}

MuChoice* createChoice(MuContainer* parent, const char* id, const char* label, int flags) {
  return presented(new ChoiceHeadless(parent, id, label, flags));
}

MuEdit* createEdit(MuContainer* parent, const char* id, const char* label, int type, int flags) {
  return presented(new EditHeadless(parent, id, label, type, flags));
}

MuImage* createImage(MuContainer* parent, const char* id, const char* name, Size size) {
  return presented(new ImageHeadless(parent, id, name, size));
}

MuLine* createLine(MuContainer* parent, const char* id, bool horizontal, int etched,
                   int thickness) {
  return presented(new LineHeadless(parent, id, horizontal, etched, thickness));
}

MuSlider* createSlider(MuContainer* parent, const char* id, int style) {
  return presented(new SliderHeadless(parent, id, style));
}

MuStatic* createStatic(MuContainer* parent, const char* id, const char* text, int type) {
  auto* s = presented(new StaticHeadless(parent, id, type));
  // The text is set after the element is built and presented, since the constructor takes none.
  s->setText(text);
  return s;
}

MuText* createText(MuContainer* parent, const char* id, const char*,
                   plat::Markup::LinkCallback* linkCallback, int renderingFlag) {
  return presented(new TextHeadless(parent, id, linkCallback, renderingFlag));
}

MuList* createList(MuContainer* parent, const char* id, int style, void* rowCallback) {
  return presented(new ListHeadless(parent, id, style, rowCallback));
}

MuSuperbox* createSuperbox(MuContainer* parent, const char* id, const char* label,
                           MuSuperboxKeyCallback* keyCallback, int) {
  return presented(new SuperboxHeadless(parent, id, label, keyCallback));
}

// A named popup menu: its items in a ui::MenuGtk, which keeps them, their state and their
// numbers without a display. Shown, it asks the headless user for a choice; the chosen item goes
// to the owner window as WM_COMMAND, or without one to its callback.
class PopupMenuHeadless : public MuPopupMenu {
 public:
  PopupMenuHeadless(const char* name, os::Hwnd owner) : menu_(nullptr), owner_(owner) {
    // Registered under its name and removed again on destruction.
    popupMenuRegistry().add(name, this);
  }
  ~PopupMenuHeadless() override { popupMenuRegistry().remove(this); }

  ui::Menu& menu() override { return menu_; }
  int showAtPointer() override { return showAt(MuiHeadless::instance().pointer()); }
  int showAt(Point screen) override {
    ui::Menu::Item* item = MuiHeadless::instance().chooseFromMenu(*this, screen);
    // No choice, or a disabled item, returns 0 and sends nothing.
    if (!item || !item->isEnabled()) return 0;
    int id = static_cast<ui::MenuGtk::Item*>(item)->commandId();
    if (owner_)
      os::postMessage(owner_, os::WM_COMMAND, static_cast<os::WParam>(id), 0);
    else
      menu_.activateCommand(id);
    return id;
  }
  int showBelow(MuElement* element, int alignment) override {
    Point at = element->getDialogPos();
    Size size = element->getSize();
    // The menu appears below the element, moved right by alignment halves of its width. Example: x
    // 100, width 80 and alignment 1 give 140.
    return showAt({at.x + alignment * size.width / 2, at.y + size.height});
  }

 private:
  ui::MenuGtk menu_;
  os::Hwnd owner_;
};

MuPopupMenu* createPopupMenu(const char* name, intptr_t owner) {
  return new PopupMenuHeadless(name, static_cast<os::Hwnd>(owner));
}

}  // namespace

void installHeadlessCreators(bool install) {
  muPopupMenuFactory = install ? createPopupMenu : nullptr;
  // The container factories are set or cleared together with the rest.
  installHeadlessContainerCreators(install);
  muListFactory = install ? createList : nullptr;
  muSuperboxFactory = install ? createSuperbox : nullptr;
  muLayoutFactory = install ? createLayout : nullptr;
  muDialogFactory = install ? createDialog : nullptr;
  muButtonFactory = install ? createButton : nullptr;
  muCheckFactory = install ? createCheck : nullptr;
  muChoiceFactory = install ? createChoice : nullptr;
  muEditFactory = install ? createEdit : nullptr;
  muImageFactory = install ? createImage : nullptr;
  muLineFactory = install ? createLine : nullptr;
  muSliderFactory = install ? createSlider : nullptr;
  muStaticFactory = install ? createStatic : nullptr;
  muTextFactory = install ? createText : nullptr;
}

// --- The user ---------------------------------------------------------------------------------

namespace headless {

namespace {

bool focusable(MuElement* e) {
  // Only shown, active buttons, checks, choices, edits and sliders can take focus.
  return (dynamic_cast<MuButton*>(e) || dynamic_cast<MuCheck*>(e) || dynamic_cast<MuChoice*>(e) ||
          dynamic_cast<MuEdit*>(e) || dynamic_cast<MuSlider*>(e)) &&
         e->isShown() && e->isActive();
}

void collectFocusable(MuElement* e, std::vector<MuElement*>& out) {
  // A hidden element hides its whole subtree. Containers are walked in child order and never
  // collected themselves, and this order is the Tab order.
  if (!e->isVisible()) return;
  if (auto* c = dynamic_cast<MuContainer*>(e)) {
    for (int i = 0, n = c->getChildCount(); i < n; ++i)
      collectFocusable(c->getChild(i), out);
  } else if (focusable(e)) {
    out.push_back(e);
  }
}

// The deepest shown element at p, in e's coordinates.
// The user's click or Space: a radio button is checked, an indeterminate check box unchecked,
// any other check box flipped.
void toggle(MuCheck* check) {
  // A radio button always ends checked, an indeterminate box unchecked, and any other box flipped.
  // Changed is sent even when the value did not change.
  check->setValue(check->type == MuCheck::kRadio ||
                  (!check->isIndeterminate() && !check->getValue()));
  check->sendEvent(Changed);
}

MuElement* elementAt(MuElement* e, Point p, Point* local) {
  if (auto* c = dynamic_cast<MuContainer*>(e)) {
    // Children are tried last to first, so a later child wins where children overlap. Points on
    // the far edges are outside.
    for (int i = c->getChildCount() - 1; i >= 0; --i) {
      MuElement* child = c->getChild(i);
      if (!child->isVisible()) continue;
      Point at = child->getPos();
      Size s = child->getSize();
      if (p.x < at.x || p.y < at.y || p.x >= at.x + s.width || p.y >= at.y + s.height) continue;
      return elementAt(child, {p.x - at.x, p.y - at.y}, local);
    }
  }
  *local = p;
  return e;
}

}  // namespace

bool pressKey(MuDialog* dialog, int key) {
  // The key listener always hears the key first, whatever happens after.
  if (dialog->keyListener) dialog->keyListener->keyPressed(key);
  MuElement* focused = dialog->findFocused();
  int bare = key & ~kShift;
  if (bare == kTab) {
    std::vector<MuElement*> order;
    collectFocusable(dialog, order);
    if (order.empty()) return false;
    auto at = std::find(order.begin(), order.end(), focused);
    int n = static_cast<int>(order.size());
    // Example: with 4 stops and the focus on the last, Tab goes to 0 and Shift+Tab to 2. Without a
    // focused stop, Tab starts at the first and Shift+Tab at the last.
    int i = at == order.end()
                ? (key & kShift ? n - 1 : 0)
                : (static_cast<int>(at - order.begin()) + (key & kShift ? n - 1 : 1)) % n;
    order[i]->setFocus();
    return true;
  }
  auto* button = dynamic_cast<MuButton*>(focused);
  if ((bare == kSpace || bare == kReturn) && button && button->isActive()) {
    button->sendEvent(Activated);
    return true;
  }
  if (auto* edit = dynamic_cast<EditHeadless*>(focused); edit && edit->isActive()) {
    // These match the whole key, so Shift with one of them does not reach the edit.
    switch (key) {
      case kBackSpace:
        return edit->erase(true);
      case kDelete:
        return edit->erase(false);
      case kControl | 'a':
        edit->selectAll();
        return true;
      case kControl | 'v':
        return edit->paste(MuiHeadless::instance().clipboard());
    }
  }
  // Return on a check box falls through to the dialog's own handling.
  if (bare == kSpace) {
    auto* check = dynamic_cast<MuCheck*>(focused);
    if (!check || !check->isActive()) return false;
    toggle(check);
    return true;
  }
  return dialog->handleKey(key);
}

void typeText(MuDialog* dialog, const char* text) {
  auto* edit = dynamic_cast<EditHeadless*>(dialog->findFocused());
  if (!edit || !edit->isActive() || !text) return;
  for (const char* p = text; *p;) {
    const char* next = p + 1;
    // Splits the text into whole UTF-8 characters. Each is offered to the filter on its own, so a
    // refused character is skipped and the rest still go in.
    while ((*next & 0xC0) == 0x80)
      ++next;
    // The character value passed is the first byte of the sequence.
    edit->typeChar(std::string(p, next), static_cast<unsigned char>(*p));
    p = next;
  }
}

bool mouse(MuElement* element, int type, Point p) {
  kdutil::MouseEvent event;
  event.type = type;
  event.x = p.x;
  event.y = p.y;
  event.source = element;
  // Returns whether the element consumed the event.
  return element->mouseEvent(event);
}

bool click(MuDialog* dialog, Point p, bool doubleClick) {
  // The dialog's click callback can take the click before any element sees it.
  if (dialog->clickCallback && dialog->clickCallback->clicked(dialog)) return true;
  Point local;
  MuElement* target = elementAt(dialog, p, &local);
  // Missing the dialog's children, or hitting a hidden element, consumes nothing.
  if (!target || target == dialog || !target->isShown()) return false;
  if (target->isActive()) {
    if (auto* button = dynamic_cast<MuButton*>(target)) {
      button->setFocus();
      button->sendEvent(Activated);
      return true;
    }
    if (auto* check = dynamic_cast<MuCheck*>(target)) {
      check->setFocus();
      toggle(check);
      return true;
    }
    if (dynamic_cast<MuEdit*>(target) || dynamic_cast<MuChoice*>(target)) {
      target->setFocus();
      return true;
    }
  }
  // Other elements get a press, an optional double click and a release, and the click counts as
  // consumed if any one of them was.
  bool consumed = mouse(target, kdutil::MouseEvent::kPress, local);
  if (doubleClick) consumed |= mouse(target, kdutil::MouseEvent::kDoubleClick, local);
  consumed |= mouse(target, kdutil::MouseEvent::kRelease, local);
  return consumed;
}

}  // namespace headless

}  // namespace mui
