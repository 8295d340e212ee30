/*
 * Implements the headless back-end's peer and its toolkit object. Each HeadlessPeer owns a
 * synthetic window of the window system. That window is a child of the nearest ancestor's headless
 * window, so size, position and visibility are read from and written to that window. Focus is not
 * a window property: it is a single element pointer kept in the toolkit object. Peers reach the
 * toolkit object through a file-level pointer and clear the focus when their element goes away.
 */
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuLayout.h>
#include <mui/MuText.h>

#include <os/DisplayMetrics.h>
#include <plat/Assertion.h>
#include <plat/Markup.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace mui {

namespace {

// Set by the constructor and cleared by the destructor only if it still points to this object;
// peers test it for null because they may outlive it.
MuiHeadless* headless_ = nullptr;

}  // namespace

// --- HeadlessPeer -----------------------------------------------------------------------------

HeadlessPeer::HeadlessPeer(MuElement* element, Content* content, MuElement* parent)
    : element_(element), content_(content), window_(this) {
  os::Hwnd parentWindow = 0;
  // Climbs past ancestors without a headless peer to the first one that has a window; if none has
  // one, the window is top-level and created hidden (style 0).
  for (MuElement* p = parent; p && !parentWindow; p = p->parent())
    if (auto* peer = dynamic_cast<HeadlessPeer*>(p->peer())) parentWindow = peer->hwnd();
  unsigned style = parentWindow ? os::WS_CHILD | os::WS_VISIBLE : 0;
  window_.create(nullptr, "", style, 0, 0, 0, 0, parentWindow);
}

HeadlessPeer::~HeadlessPeer() {
  // Keeps focused_ from pointing at a destroyed element.
  if (headless_) headless_->forget(element_);
}

os::Hwnd HeadlessPeer::hwnd() const {
  return window_.getHwnd();
}

void HeadlessPeer::show(bool visible) {
  unsigned style = os::getWindowStyle(hwnd());
  os::setWindowStyle(hwnd(), visible ? style | os::WS_VISIBLE : style & ~os::WS_VISIBLE);
}

bool HeadlessPeer::isVisible() {
  return (os::getWindowStyle(hwnd()) & os::WS_VISIBLE) != 0;
}

void HeadlessPeer::setFocus() {
  // A display back-end may refuse through elementFocused, and then the focus stays where it was.
  if (headless_ && headless_->elementFocused(element_)) headless_->setFocused(element_);
}

bool HeadlessPeer::hasFocus() {
  return headless_ && headless_->focused() == element_;
}

void HeadlessPeer::setSize(Size s) {
  rfb::Rect r = os::getWindowRect(hwnd());
  // An unchanged size makes no move; otherwise the window is moved to its current position with
  // the new size.
  if (r.width() == s.width && r.height() == s.height) return;
  Point p = getPos();
  os::moveWindow(hwnd(), p.x, p.y, s.width, s.height);
}

Size HeadlessPeer::getSize() {
  rfb::Rect r = os::getWindowRect(hwnd());
  return {r.width(), r.height()};
}

void HeadlessPeer::setPos(Point p) {
  if (getPos() == p) return;
  Size s = getSize();
  os::moveWindow(hwnd(), p.x, p.y, s.width, s.height);
}

Point HeadlessPeer::getPos() {
  rfb::Rect r = os::getWindowRect(hwnd());
  rfb::Point origin = os::clientToScreen(os::getParent(hwnd()), rfb::Point(0, 0));
  // A top-level window has no parent client area, so its screen rectangle is its position.
  if (!os::getParent(hwnd())) origin = rfb::Point(0, 0);
  return {r.x1 - origin.x, r.y1 - origin.y};
}

int HeadlessPeer::getWidth(int height) {
  return content_ ? content_->contentWidth(height) : 0;
}

int HeadlessPeer::getHeightForWidth(int width) {
  return content_ ? content_->contentHeightForWidth(width) : 0;
}

void HeadlessPeer::invalidate(const rfb::Rect&) {
  window_.invalidate();
}

int HeadlessPeer::lineHeight() {
  return MuiHeadless::lineHeight(element_->effectiveStyle());
}

Size HeadlessPeer::textSize(const char* text, int width) {
  if (!text || !*text) return {};
  // The font handle given to the metrics is the line height itself.
  intptr_t font = lineHeight();
  os::DisplayMetrics& m = os::DisplayMetrics::current();
  if (width == INT_MAX) {
    // On one line: the longest line of the text.
    int widest = 0, lines = 0;
    // Each newline counts one line and the last segment one more: "ab\ncd" gives 2 lines, as wide
    // as the wider of "ab" and "cd".
    for (const char* p = text;; ++lines) {
      const char* end = strchr(p, '\n');
      size_t len = end ? size_t(end - p) : strlen(p);
      widest = std::max(widest, m.textExtent(font, p, len));
      if (!end) {
        ++lines;
        break;
      }
      p = end + 1;
    }
    return {widest, lines * m.lineHeight(font)};
  }
  // A width of zero or less is wrapped as 1.
  os::Window::Size s = window_.textSize(std::max(width, 1), text);
  return {s.cx, s.cy};
}

bool HeadlessPeer::handleMessage(os::Window*, os::Hwnd, unsigned msg, os::WParam, os::LParam,
                                 os::LResult& result) {
  // A display's focus, moved by the user, is the element's.
  if (msg == os::WM_SETFOCUS && headless_) headless_->setFocused(element_);
  // A frame the window manager put around a shown window, or its answer to where the program
  // placed it: the layout that keeps the window on the screen's work area, frame and all, runs
  // again with it.
  if (msg == os::WM_NCCALCSIZE || msg == os::WM_MOVE) {
    element_->doLayout();
    // Returning false lets the window's default handling go on after the layout.
    return false;
  }
  if (msg != os::WM_GETFONT) return false;
  // WM_GETFONT answers with the line height, the same handle textSize measures with.
  result = lineHeight();
  return true;
}

// --- The toolkit object -----------------------------------------------------------------------

int MuiHeadless::lineHeight(const plat::Markup::Style& style) {
  // Scales the 32 eighths at size 120 linearly, so size 60 gives 16 eighths before ppmm scaling;
  // at least 1 pixel.
  return std::max(1, ui::scaleTextByPpmm(32 * style.size / 120));
}

MuiHeadless& MuiHeadless::instance() {
  MuiHeadless* headless = headless_;
  PLAT_ASSERT(headless);
  return *headless;
}

void MuiHeadless::forget(MuElement* element) {
  if (focused_ == element) focused_ = nullptr;
}

MuiHeadless::~MuiHeadless() {
  installHeadlessCreators(false);
  if (headless_ == this) headless_ = nullptr;
}

MuiHeadless::MuiHeadless() {
  // Set before the creators are installed so that peers made from then on find the toolkit object;
  // the destructor undoes these in reverse.
  headless_ = this;
  Mui::setInstance(this);
  installHeadlessCreators(true);
}

}  // namespace mui
