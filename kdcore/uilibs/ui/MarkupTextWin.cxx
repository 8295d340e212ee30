/*
 * Lays markup out through a layout callback that records each styled piece as a Run with its
 * rectangle, font, colour and character offsets, then paints, hit-tests and selects over those
 * runs. The layout is kept in runs_ and lines_ and redone by ensureLayout when layoutValid_ is
 * cleared or the client width differs from drawnSize_.x, while the size queries use layOut, which
 * leaves it alone. Selection is an inclusive range of character indices per run, -1 meaning none,
 * and link focus is a run's focused flag. handleMessage routes mouse, keyboard, focus and cursor
 * messages to these parts.
 */
#include <ui/Dialog.h>
#include <ui/Fonts.h>
#include <ui/MarkupTextWin.h>
#include <ui/linux/GtkBinding.h>
#include <ui/linux/TextCairo.h>

#include <os/BufferedDC.h>
#include <plat/MarkupLayout.h>

#include <cairo.h>

#include <algorithm>
#include <climits>

namespace ui {

namespace {

// Byte offsets of the characters (code points) of text, and its end.
std::vector<int> charOffsets(const std::string& text) {
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character: "aé" (61 C3
  // A9) gives {0, 1, 3}.
  std::vector<int> offsets;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(int(i));
  offsets.push_back(int(text.size()));
  return offsets;
}

// The width of the run's first n characters.
int prefixWidth(const MarkupTextWin::Run& run, int n) {
  // Clamping keeps offsets[n] in range; n equal to the length measures the whole run.
  n = std::clamp(n, 0, run.length());
  return textWidth(*run.font, run.text.data(), size_t(run.offsets[n]));
}

}  // namespace

class MarkupTextWin::LayoutCb : public plat::Markup::Layout::Callback {
 public:
  LayoutCb(Laid& out, int width) : out_(out), width_(width) {}

  void startParagraph(int alignment, float, float) override {
    alignment_ = alignment;
    // Marks where this paragraph's runs begin, so endParagraph moves only them.
    firstRun_ = out_.runs.size();
  }

  void endParagraph(int leftPx, int rightPx) override {
    // A width of 0 (the natural-width query) leaves no room to align within.
    if (width_ <= 0 || alignment_ == plat::Markup::Paragraph::kLeft ||
        alignment_ == plat::Markup::Paragraph::kJustify)
      return;
    // The layout put each line at the left indent; centring and right alignment move whole
    // lines within the room the indents leave.
    for (size_t i = firstRun_; i < out_.runs.size();) {
      size_t end = i;
      int w = 0;
      // A line's runs are the consecutive ones with the same top edge; w is their total width.
      while (end < out_.runs.size() && out_.runs[end].rect.y1 == out_.runs[i].rect.y1)
        w += out_.runs[end++].rect.width();
      const int room = width_ - leftPx - rightPx - w;
      const int shift = alignment_ == plat::Markup::Paragraph::kCenter ? room / 2 : room;
      for (; i < end; ++i) {
        out_.runs[i].rect.x1 += shift;
        out_.runs[i].rect.x2 += shift;
      }
    }
  }

  void setStyle(const plat::Markup::Style& style) override {
    font_ = Fonts::instance().get(style);
    // A style without a colour takes the theme's "contentText".
    colour_ = plat::getColorWithFallback(style.colour.c_str(), "contentText");
  }
  int lineHeight() override { return ui::lineHeight(*font()); }
  int paragraphSpacing() override { return lineHeight() / 2; }
  int textWidth(const char* begin, const char* end) override {
    return ui::textWidth(*font(), begin, size_t(end - begin));
  }
  void placeText(const char* begin, const char* end, const plat::Markup::Layout::Rect& r,
                 int line) override {
    add(nullptr, begin, end, r, line);
  }
  void placeLink(const char* url, const char* begin, const char* end,
                 const plat::Markup::Layout::Rect& r, int line) override {
    add(url, begin, end, r, line);
    out_.hasLink = true;
  }
  // The merge test compares a run's line number with the count of lines so far minus one. It
  // therefore relies on line numbers that start at 0 and rise by one from run to run. x1 and y1
  // come from a line's first run; later runs only extend x2 and y2.
  void finish() override {
    for (const Run& run : out_.runs) {
      if (!out_.lines.empty() && run.line == int(out_.lines.size()) - 1) {
        rfb::Rect& last = out_.lines.back();
        last.x2 = std::max(last.x2, run.rect.x2);
        last.y2 = std::max(last.y2, run.rect.y2);
      } else {
        out_.lines.push_back(run.rect);
      }
    }
  }

 private:
  const plat::Font* font() {
    // Before any setStyle, runs get the default font.
    if (!font_) font_ = Fonts::instance().defaultFont();
    return font_;
  }
  void add(const char* url, const char* begin, const char* end, const plat::Markup::Layout::Rect& r,
           int line) {
    Run run;
    run.text.assign(begin, end);
    // Offsets are worked out once here and shared by painting, hit testing and selection.
    run.offsets = charOffsets(run.text);
    run.isLink = url != nullptr;
    if (url) run.url = url;
    run.rect = rfb::Rect(r.left, r.top, r.right, r.bottom);
    run.font = font();
    run.colour = colour_;
    run.line = line;
    out_.runs.push_back(std::move(run));
  }

  Laid& out_;
  const int width_;
  const plat::Font* font_ = nullptr;
  plat::Rgb colour_;
  int alignment_ = 0;
  size_t firstRun_ = 0;
};

MarkupTextWin::MarkupTextWin(os::Window* window, plat::Markup::LinkCallback* linkCallback,
                             bool selectable)
    : window_(window), linkCallback_(linkCallback), selectable_(selectable) {}

void MarkupTextWin::setText(const char* markup) {
  // Null means no text. The same text keeps its string, but the layout below is still dropped.
  if (!markup) {
    hasMarkup_ = false;
    markup_.clear();
  } else if (!hasMarkup_ || markup_ != markup) {
    hasMarkup_ = true;
    markup_ = markup;
  }
  // With runs and lines emptied, painting and hit testing see nothing until the next ensureLayout.
  layoutValid_ = false;
  laidOutSize_ = rfb::Point();
  runs_.clear();
  lines_.clear();
}

MarkupTextWin::Laid MarkupTextWin::layOut(int width) const {
  Laid laid;
  LayoutCb cb(laid, width);
  // The default style comes first, so text before any style has a font and a colour.
  cb.setStyle(plat::Markup::Style());
  plat::Markup::Layout layout(&cb, width);
  if (hasMarkup_ && !plat::Markup::defaultParser().parse(markup_.c_str(), &layout)) {
    laid = Laid();  // invalid markup shows as nothing
    return laid;
  }
  laid.size = rfb::Point(layout.extentRight, layout.extentBottom);
  return laid;
}

void MarkupTextWin::layout(int width) {
  Laid laid = layOut(width);
  runs_ = std::move(laid.runs);
  lines_ = std::move(laid.lines);
  laidOutSize_ = laid.size;
  layoutValid_ = true;
  const os::Hwnd hwnd = window_->getHwnd();
  const unsigned style = os::getWindowStyle(hwnd);
  // The control is a tab stop only while some run is a link.
  os::setWindowStyle(hwnd, laid.hasLink ? style | os::WS_TABSTOP : style & ~os::WS_TABSTOP);
}

void MarkupTextWin::ensureLayout() {
  const int width = os::getClientRect(window_->getHwnd()).width();
  // Only a change of width triggers a new layout; height changes do not.
  if (!layoutValid_ || width != drawnSize_.x) {
    layout(width);
    drawnSize_.x = width;
  }
}

int MarkupTextWin::getHeightForWidth(int width) {
  // The kept size answers only for the width the control was laid out at; width 0 always lays out
  // afresh.
  if (layoutValid_ && width != 0 && width == laidOutSize_.x) return laidOutSize_.y;
  return layOut(width).size.y;
}

int MarkupTextWin::getNaturalWidth(int) {
  return layOut(0).size.x;
}

// --- painting ----------------------------------------------------------------------------

bool MarkupTextWin::handleDrawItem(os::Window* control, os::DrawItemStruct* item,
                                   os::LResult& result) {
  // Only its own control's draw, and only with a DC.
  if (control != window_ || !item->hDC) return false;
  {
    // Onto what the parent painted under the control.
    os::BufferedDC buffer(item->hDC, item->rcItem, true);
    paint(buffer.dc());
  }
  result = 1;
  return true;
}

void MarkupTextWin::paint(cairo_t* cr) {
  const rfb::Rect client = os::getClientRect(window_->getHwnd());
  ensureLayout();
  // Records the size painted at; ensureLayout compares its x with the next client width.
  drawnSize_ = rfb::Point(client.width(), client.height());
  const bool focused = getFocus() == window_->getHwnd();
  for (Run& run : runs_) {
    if (run.selStart < 0 || run.selEnd < 0) {
      // An unselected run is drawn whole; its focus mark shows only while the window has focus and
      // no selection shows.
      drawRun(cr, run, -1, -1, false, focused && !selectionFlag_ && run.focused);
      continue;
    }
    // A selected run is drawn in up to three inclusive pieces. Length 10 with selection 3..5 draws
    // 0..2, then 3..5 highlighted, then 6..9.
    if (run.selStart > 0) drawRun(cr, run, 0, run.selStart - 1, false, false);
    drawRun(cr, run, run.selStart, run.selEnd, true, false);
    if (run.selEnd < run.length() - 1)
      drawRun(cr, run, run.selEnd + 1, run.length() - 1, false, false);
  }
}

void MarkupTextWin::drawRun(cairo_t* cr, const Run& run, int from, int to, bool highlighted,
                            bool withFocus) {
  rfb::Rect r = run.rect;
  int first = 0, count = run.length();
  if (from >= 0) {
    r.x1 = run.rect.x1 + prefixWidth(run, from);
    // A piece reaching the last character ends at the run's own right edge rather than at a summed
    // prefix width.
    r.x2 = to >= run.length() - 1 ? run.rect.x2 : run.rect.x1 + prefixWidth(run, to + 1);
    first = from;
    count = std::min(to, run.length() - 1) - from + 1;
  }
  if (count <= 0) return;
  plat::Rgb colour = run.colour;
  if (highlighted) {
    plat::Rgb bg = plat::getColorWithFallback("selectedBg", "contentBg");
    cairo_set_source_rgb(cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0);
    cairo_rectangle(cr, r.x1, r.y1, r.width(), r.height());
    cairo_fill(cr);
    colour = plat::getColorWithFallback("selectedText", "contentText");
  } else if (run.isLink && colour == plat::Rgb{0, 0, 0}) {
    colour = plat::getColorOr("hotLight", plat::Rgb{0x00, 0x66, 0xCC});
  }
  // The piece's bytes run from offsets[first] to offsets[first + count].
  const int b = run.offsets[first], e = run.offsets[first + count];
  drawText(cr, *run.font, run.text.data() + b, size_t(e - b), r.x1, r.y1, colour);
  if (withFocus && run.focused) {
    static const double dash[] = {1, 1};
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_dash(cr, dash, 2, 0);
    plat::Rgb fg = plat::getColorWithFallback("contentText", "contentText");
    cairo_set_source_rgb(cr, fg.r / 255.0, fg.g / 255.0, fg.b / 255.0);
    // The half-pixel offset puts the 1-pixel dashed line on pixel centres.
    cairo_rectangle(cr, r.x1 + 0.5, r.y1 + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void MarkupTextWin::repaint() {
  window_->invalidate();
}

// Outside painting the focus mark is state that the next paint draws.
void MarkupTextWin::toggleFocusRect(Run& run) {
  run.focused = !run.focused;
  repaint();
}

// --- hit testing ---------------------------------------------------------------------------

int MarkupTextWin::charIndexAt(const Run& run, int x) const {
  // Gives k - 1 for the first character k whose right edge passes x, so a point in the first
  // character gives -1. Widths 5, 5, 5 from x1 = 0 and x = 7 give k = 1 (edge 10), so 0.
  for (int k = 0; k < run.length(); ++k)
    if (run.rect.x1 + prefixWidth(run, k + 1) > x) return k - 1;
  return -1;
}

MarkupTextWin::Hit MarkupTextWin::hitTest(rfb::Point p, bool dragging) const {
  // First the run directly under the point.
  for (size_t i = 0; i < runs_.size(); ++i) {
    const rfb::Rect& r = runs_[i].rect;
    if (p.x >= r.x1 && p.x < r.x2 && p.y >= r.y1 && p.y < r.y2)
      return {int(i), charIndexAt(runs_[i], p.x)};
  }
  // Off every run, the point is resolved by the line rectangles.
  if (lines_.empty()) return {};
  // The runs of line index n: those whose rectangle starts within it, in order.
  auto firstOf = [&](size_t n) {
    for (size_t i = 0; i < runs_.size(); ++i)
      if (runs_[i].rect.y1 >= lines_[n].y1 && runs_[i].rect.y1 < lines_[n].y2) return int(i);
    return -1;
  };
  auto lastOf = [&](size_t n) {
    int last = -1;
    for (size_t i = 0; i < runs_.size(); ++i)
      if (runs_[i].rect.y1 >= lines_[n].y1 && runs_[i].rect.y1 < lines_[n].y2) last = int(i);
    return last;
  };
  auto spanning = [&](size_t n) -> Hit {
    // The run of line n whose horizontal range holds p.x, bounds included.
    for (int i = firstOf(n); i >= 0 && i <= lastOf(n); ++i)
      if (runs_[i].rect.x1 <= p.x && p.x <= runs_[i].rect.x2)
        return {i, charIndexAt(runs_[i], p.x)};
    return {};
  };
  const int lastRun = int(runs_.size()) - 1;
  // Without a drag, only a point beside a line within its height counts. The left side gives the
  // line's first run with -1, the right side its last run with ch equal to its length.
  if (!dragging) {
    for (size_t n = 0; n < lines_.size(); ++n) {
      const rfb::Rect& l = lines_[n];
      if (p.y < l.y1 || p.y > l.y2) continue;
      if (p.x < l.x1) return {firstOf(n), -1};
      if (p.x >= l.x2) return {lastOf(n), runs_[lastOf(n)].length()};
    }
    return {};
  }
  // While dragging, the first line whose height holds p.y decides. Its right side carries on to
  // the next line's start, or to the end of the text after the last line. A point within the
  // line's span but off any run gives no hit.
  for (size_t n = 0; n < lines_.size(); ++n) {
    const rfb::Rect& l = lines_[n];
    if (p.y < l.y1 || p.y > l.y2) continue;
    if (p.x < l.x1) return {firstOf(n), -1};
    if (p.x >= l.x2) {
      if (n + 1 < lines_.size()) return {firstOf(n + 1), -1};
      return {lastRun, runs_[lastRun].length()};
    }
    return {};
  }
  // Points above the first line or below the last line snap onto that line.
  const rfb::Rect& top = lines_.front();
  if (p.y < top.y1) {
    if (p.x < top.x1) return {0, -1};
    if (p.x >= top.x2) return lines_.size() > 1 ? Hit{firstOf(1), -1} : Hit{};
    return spanning(0);
  }
  const rfb::Rect& bottom = lines_.back();
  if (p.y > bottom.y2) {
    if (p.x < bottom.x1) return {firstOf(lines_.size() - 1), -1};
    if (p.x >= bottom.x2) return {lastRun, runs_[lastRun].length()};
    return spanning(lines_.size() - 1);
  }
  return {};
}

// --- selection ---------------------------------------------------------------------------

void MarkupTextWin::clearSelection() {
  for (Run& run : runs_)
    run.selStart = run.selEnd = -1;
  // A repaint happens only when a selection was showing.
  if (selectionFlag_) repaint();
  selectionFlag_ = false;
  anchor_.ch = -1;
}

void MarkupTextWin::clearFocusAndSelection() {
  for (Run& run : runs_)
    if (run.focused) toggleFocusRect(run);
  // Ctrl+A and Ctrl+C stay inert until the next mouse down engages the control.
  engaged_ = false;
  clearSelection();
}

void MarkupTextWin::selectAll() {
  for (Run& run : runs_) {
    run.selStart = 0;
    // An empty run gets selEnd -1, which paint treats as unselected.
    run.selEnd = run.length() - 1;
  }
  selectionFlag_ = true;
  repaint();
}

std::string MarkupTextWin::selectedText() const {
  std::string text;
  int previousLine = -1;
  for (const Run& run : runs_) {
    if (run.selStart < 0 || run.selEnd < 0 || run.selStart > run.selEnd) continue;
    const int end = std::min(run.selEnd, run.length() - 1);
    // Runs on different lines are joined by "\r\n", with none before the first.
    if (!text.empty() && run.line != previousLine) text += "\r\n";
    text.append(run.text, size_t(run.offsets[run.selStart]),
                size_t(run.offsets[end + 1] - run.offsets[run.selStart]));
    previousLine = run.line;
  }
  return text;
}

void MarkupTextWin::copySelection() {
  std::string text = selectedText();
  if (!text.empty()) setClipboardText(text);
}

void MarkupTextWin::mouseDown(rfb::Point p) {
  if (!selectable_) return;
  clearFocusAndSelection();
  // Taking focus lets the keyboard shortcuts reach the control.
  if (getFocus() != window_->getHwnd()) setFocus(window_->getHwnd());
  engaged_ = true;
  if (!runs_.empty()) {
    Hit hit = hitTest(p, false);
    // A drag starts only when the press lands on or beside text.
    if (hit.run >= 0) {
      anchor_ = hit;
      anchorPoint_ = p;
      dragging_ = true;
      selectionFlag_ = false;
    }
  }
  repaint();
  if (dragging_) setCursor(window_->getHwnd(), Cursor::IBeam);
}

void MarkupTextWin::mouseMove(rfb::Point p) {
  lastPointer_ = p;
  if (!dragging_) return;
  Hit hit = hitTest(p, true);
  if (hit.run < 0) return;
  if (hit == anchor_) {
    if (selectionFlag_) {
      for (Run& run : runs_)
        run.selStart = run.selEnd = -1;
      repaint();
    }
    return;
  }
  const int first = std::min(anchor_.run, hit.run), last = std::max(anchor_.run, hit.run);
  int startCh, endCh;
  // With the anchor first, the selection starts after the anchor's character and ends at the
  // pointer's. Anchor ch 2 and hit ch 5 in one run select 3..5.
  if (anchor_.run == first && (anchor_.run != hit.run || hit.ch >= anchor_.ch)) {
    startCh = anchor_.ch + 1;
    endCh = hit.ch;
  } else {
    startCh = hit.ch;
    endCh = anchor_.ch;
  }
  for (int i = 0; i < int(runs_.size()); ++i) {
    Run& run = runs_[i];
    if (i < first || i > last) {
      run.selStart = run.selEnd = -1;
      continue;
    }
    // The first run starts at startCh, clamped; middle runs are whole. The last run ends at endCh
    // unless that is past its end, as ch equal to the length is.
    run.selStart = i == first ? std::clamp(startCh, 0, std::max(run.length() - 1, 0)) : 0;
    run.selEnd = i == last && endCh <= run.length() - 1 ? endCh : run.length() - 1;
  }
  selectionFlag_ = true;
  repaint();
}

void MarkupTextWin::mouseUp(rfb::Point p) {
  if (selectable_) {
    dragging_ = false;
    setCursor(window_->getHwnd(), Cursor::Arrow);
  }
  // A release that ends a selection opens no link, and nothing opens without a callback.
  if (selectionFlag_ || !linkCallback_) return;
  for (const Run& run : runs_) {
    const rfb::Rect& r = run.rect;
    // The first run under the point decides; a run that is not a link ends the search.
    if (p.x >= r.x1 && p.x < r.x2 && p.y >= r.y1 && p.y < r.y2) {
      if (run.isLink) linkCallback_->openLink(run.url.c_str());
      return;
    }
  }
}

// --- keyboard and focus ----------------------------------------------------------------------

int MarkupTextWin::focusedLink() const {
  for (size_t i = 0; i < runs_.size(); ++i)
    if (runs_[i].isLink && runs_[i].focused) return int(i);
  return -1;
}

void MarkupTextWin::focusLink(int index) {
  runs_[index].focused = true;
  repaint();
}

bool MarkupTextWin::keyDown(int key, intptr_t modifiers, os::LResult&) {
  const int f = focusedLink();
  if (f >= 0) {
    if (key == os::VK_RETURN || key == os::VK_SPACE) {
      // Without a callback the key is not taken, so the dialog can handle it.
      if (!linkCallback_) return false;
      linkCallback_->openLink(runs_[f].url.c_str());
      return true;
    }
    bool forward = key == os::VK_RIGHT || key == os::VK_DOWN ||
                   (key == os::VK_TAB && !(modifiers & os::kKeyShift));
    bool backward = key == os::VK_LEFT || key == os::VK_UP || key == os::VK_OEM_BACKTAB ||
                    (key == os::VK_TAB && (modifiers & os::kKeyShift));
    if (!forward && !backward) return false;
    // Moving link focus drops a mouse selection.
    if (selectable_ && engaged_) {
      engaged_ = false;
      clearSelection();
    }
    toggleFocusRect(runs_[f]);
    int next = -1;
    if (forward) {
      for (int i = f + 1; i < int(runs_.size()) && next < 0; ++i)
        if (runs_[i].isLink) next = i;
    } else {
      for (int i = f - 1; i >= 0 && next < 0; --i)
        if (runs_[i].isLink) next = i;
    }
    // With no further link, the focus mark is already cleared and the key is not taken, leaving
    // the dialog to move focus on.
    if (next < 0) return false;
    toggleFocusRect(runs_[next]);
    return true;
  }
  // Ctrl shortcuts work only after a click has engaged the control.
  if (selectable_ && engaged_ && (modifiers & os::kKeyControl)) {
    if (key == 'A') selectAll();
    if (key == 'C' && selectionFlag_) copySelection();
  }
  return false;
}

void MarkupTextWin::setFocusArrived(os::Hwnd lost) {
  const os::Hwnd hwnd = window_->getHwnd();
  os::Hwnd root = hwnd;
  // Climbs to the top-level window so the tab-order search covers the whole dialog.
  while (os::Hwnd parent = os::getParent(root))
    root = parent;
  int chosen = -1;
  // If the window that lost focus is the tab neighbour one way, the first link takes focus; the
  // other way, the last. A click or a null lost window focuses no link.
  if (lost && Dialog::nextTabItem(root, hwnd, true) == lost) {
    for (size_t i = 0; i < runs_.size() && chosen < 0; ++i)
      if (runs_[i].isLink) chosen = int(i);
  } else if (lost && Dialog::nextTabItem(root, hwnd, false) == lost) {
    for (int i = int(runs_.size()) - 1; i >= 0 && chosen < 0; --i)
      if (runs_[i].isLink) chosen = i;
  }
  if (chosen >= 0) focusLink(chosen);
}

bool MarkupTextWin::handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg,
                                  os::WParam wParam, os::LParam lParam, os::LResult& result) {
  if (window != window_) return false;
  const rfb::Point p(os::paramX(lParam), os::paramY(lParam));
  switch (msg) {
    case os::WM_GETDLGCODE: {
      const auto* key = reinterpret_cast<const plat::Msg*>(lParam);
      // Only key-down messages are answered. The layout is made first so keyDown sees runs, and
      // the key is asked for only when keyDown used it.
      if (!key || key->message != os::WM_KEYDOWN) return false;
      ensureLayout();
      result = keyDown(int(key->wParam), key->lParam, result) ? os::DLGC_WANTMESSAGE : 0;
      return true;
    }
    case os::WM_LBUTTONDOWN:
      mouseDown(p);
      // Mouse messages return false so default processing still runs.
      return false;
    case os::WM_MOUSEMOVE:
      mouseMove(p);
      return false;
    case os::WM_LBUTTONUP:
      mouseUp(p);
      return false;
    case os::WM_LBUTTONDBLCLK:
      if (selectable_) selectAll();
      return false;
    case os::WM_KILLFOCUS:
      clearFocusAndSelection();
      return true;
    case os::WM_SETFOCUS:
      clearFocusAndSelection();
      // A hidden control gives no link focus.
      if (!(os::getWindowStyle(hwnd) & os::WS_VISIBLE)) return false;
      setFocusArrived(static_cast<os::Hwnd>(wParam));
      return false;
    case os::WM_SETCURSOR: {
      lastPointer_ = p;
      for (const Run& run : runs_) {
        const rfb::Rect& r = run.rect;
        if (run.isLink && p.x >= r.x1 && p.x < r.x2 && p.y >= r.y1 && p.y < r.y2) {
          setCursor(hwnd, Cursor::Hand);
          result = 1;
          return true;
        }
      }
      // During a drag the I-beam stays.
      if (!dragging_) setCursor(hwnd, Cursor::Arrow);
      return false;
    }
    case os::WM_ERASEBKGND:
      // Erasing is suppressed because the buffered paint draws onto what the parent painted.
      result = 1;
      return true;
    case os::WM_SIZE:
      repaint();
      return false;
    case os::WM_THEMECHANGED:
      // The next paint lays the text out again with the theme's fonts and colours.
      layoutValid_ = false;
      return false;
  }
  return false;
}

}  // namespace ui
