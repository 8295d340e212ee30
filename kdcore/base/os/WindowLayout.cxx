/*
 * Measures window text, moves scroll positions and places windows on monitors, all through the
 * DisplayMetrics that current() returns: the installed one, or a FixedMetrics fallback. textWidth
 * and textSize read the window's font through WM_GETFONT and its style to choose between
 * single-line measurement and measureWrapped. Placement works on monitor work areas from
 * monitorNear or monitorNamed and ends in moveWindow. pumpDuringSizeMove keeps a ThreadPumper
 * alive only while the previous procedure handles a non-client click. handlePumpTimer answers that
 * pumper's timer by running the thread's FdManager.
 */
#include <os/DisplayMetrics.h>
#include <os/MonitorInfo.h>
#include <os/Window.h>

#include <io/FdManager.h>
#include <plat/BaseParameters.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace os {

namespace {

// Set by install and shared by every thread without a lock; while it is null, current() answers
// with the static FixedMetrics.
DisplayMetrics* installed = nullptr;

constexpr unsigned BS_MULTILINE = 0x2000;
// If any of these bits is set on a window that is not a button, textWidth and textSize measure its
// text as a single line.
constexpr unsigned kEllipsisStyles = 0xC000;

// Drops the mnemonic marks of a button text: "&x" is x, "&&" is "&".
std::string withoutPrefixes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone '&' at the very end has no character to mark, so it is kept. "Save &As" gives "Save
    // As", and "R&&D" gives "R&D".
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// The pixel width of the widest line emitted, and how many lines were emitted.
struct Extent {
  int width = 0;
  int lines = 0;
};

// The lines of text wrapped at blanks to width; a word wider than width is broken between
// characters when breakWords, else it overflows.
Extent measureWrapped(DisplayMetrics& m, intptr_t font, const std::string& text, int width,
                      bool breakWords) {
  Extent e;
  auto emit = [&](const std::string& line) {
    e.width = std::max(e.width, m.textExtent(font, line.data(), line.size()));
    ++e.lines;
  };
  auto fits = [&](const std::string& s) { return m.textExtent(font, s.data(), s.size()) <= width; };
  size_t start = 0;
  // Using <= means empty text still gives one empty line, and a trailing newline adds one: "a\n"
  // gives the paragraphs "a" and "", so two lines.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    // Carriage returns go before wrapping, so a CRLF pair counts as one line break.
    std::erase(paragraph, '\r');
    std::string line;
    size_t pos = 0;
    // Using <= gives an empty paragraph one empty word. Runs of blanks give empty words that are
    // joined back with " ", so the spacing counts toward the width.
    while (pos <= paragraph.size()) {
      size_t blank = paragraph.find(' ', pos);
      if (blank == std::string::npos) blank = paragraph.size();
      std::string word = paragraph.substr(pos, blank - pos);
      std::string candidate = line.empty() ? word : line + " " + word;
      // The first word on a line is always taken, even when it alone is too wide.
      if (line.empty() || fits(candidate)) {
        line = candidate;
      } else {
        emit(line);
        line = word;
      }
      // With FixedMetrics and font 16 each character is 8 pixels. At width 20, "abcdef" emits "ab"
      // and "cd", and "ef" stays as the start of the next line. The first cut always covers one
      // whole UTF-8 character: continuation bytes (10xxxxxx) are skipped, so a cut never splits a
      // character.
      while (breakWords && line.size() > 1 && !fits(line)) {
        // The longest start of whole characters that fits, at least one.
        size_t cut = 1;
        while (cut < line.size() && (line[cut] & 0xC0) == 0x80)
          ++cut;
        for (size_t next = cut; next < line.size();) {
          size_t after = next + 1;
          while (after < line.size() && (line[after] & 0xC0) == 0x80)
            ++after;
          if (m.textExtent(font, line.data(), after) > width) break;
          cut = next = after;
        }
        // This is reached when the line is a single character, possibly of several bytes, that is
        // too wide alone. It is left to overflow, and that also ends the loop.
        if (cut >= line.size()) break;
        emit(line.substr(0, cut));
        line = line.substr(cut);
      }
      pos = blank + 1;
    }
    emit(line);
    start = end + 1;
  }
  return e;
}

}  // namespace

// --- DisplayMetrics -------------------------------------------------------------------------

DisplayMetrics& DisplayMetrics::current() {
  static FixedMetrics fixed;
  return installed ? *installed : fixed;
}

void DisplayMetrics::install(DisplayMetrics* metrics) {
  installed = metrics;
}

// If nearestMonitor answers with a negative index, for example when there are no monitors, a
// default-constructed Monitor with empty rects is returned.
DisplayMetrics::Monitor DisplayMetrics::monitorNear(const rfb::Rect& r) {
  std::vector<Monitor> all = monitors();
  std::vector<rfb::Rect> rects;
  for (const Monitor& m : all)
    rects.push_back(m.monitor);
  int best = nearestMonitor(rects, r);
  return best < 0 ? Monitor{} : all[best];
}

bool DisplayMetrics::monitorNamed(const char* device, Monitor* out) {
  // A null or empty name matches nothing. Names are compared without regard to case, and the first
  // match wins.
  if (!device || !*device) return false;
  for (Monitor& m : monitors()) {
    if (strcasecmp(m.device.c_str(), device) == 0) {
      *out = m;
      return true;
    }
  }
  return false;
}

int FixedMetrics::lineHeight(intptr_t font) {
  // Under fixed metrics a positive font value is itself the line height. Zero or a negative value
  // gives kDefaultLineHeight.
  return font > 0 ? static_cast<int>(font) : kDefaultLineHeight;
}

// Only UTF-8 lead bytes are counted, and each character is half a line height wide. With font 16,
// "héllo" is 6 bytes but 5 characters, so 40 pixels.
int FixedMetrics::textExtent(intptr_t font, const char* text, size_t len) {
  int chars = 0;
  for (size_t i = 0; i < len; ++i)
    if ((text[i] & 0xC0) != 0x80) ++chars;
  return chars * (lineHeight(font) / 2);
}

std::vector<DisplayMetrics::Monitor> FixedMetrics::monitors() {
  // One 1280×800 screen with an empty device name, used as both the monitor area and the work
  // area.
  rfb::Rect screen(0, 0, 1280, 800);
  return {Monitor{screen, screen, plat::String("")}};
}

bool DragDetector::moved(const rfb::Point& p) {
  if (started) return false;
  // 1.25 mm rounded to whole pixels: ppmm 4 gives (40+4)/8 = 5. moved answers true only once, on
  // the first point past the threshold, and false after that.
  int threshold = (10 * plat::params::ppmm.getValue() + 4) / 8;
  if (std::abs(p.x - start.x) > threshold || std::abs(p.y - start.y) > threshold) {
    started = true;
    return true;
  }
  return false;
}

// --- Text --------------------------------------------------------------------------------------

int Window::textWidth(int width) {
  // Returns a height, not a width. A width of zero or less gives 0. Text that cannot wrap, or an
  // unbounded width (INT_MAX), gives one line height. Otherwise words are broken: with font 16 at
  // width 20, "abcdef" makes 3 lines, so 48.
  if (width <= 0) return 0;
  DisplayMetrics& m = DisplayMetrics::current();
  intptr_t font = sendMessage(hwnd, WM_GETFONT, 0, 0);
  bool button = isClass("Button");
  unsigned style = getWindowStyle(hwnd);
  // Buttons wrap only when BS_MULTILINE is set. Other windows wrap unless an ellipsis bit is set.
  bool wrappable = button ? (style & BS_MULTILINE) != 0 : (style & kEllipsisStyles) == 0;
  if (!wrappable || width == INT_MAX) return m.lineHeight(font);
  std::string t = getText(false);
  if (button) t = withoutPrefixes(t);
  return measureWrapped(m, font, t, width, true).lines * m.lineHeight(font);
}

Window::Size Window::textSize(int width, const char* given) {
  // The text is copied into t because the buffer getText returns is valid only until its next
  // call.
  std::string t = given ? given : getText(false);
  if (width <= 0 || t.empty()) return {};
  DisplayMetrics& m = DisplayMetrics::current();
  intptr_t font = sendMessage(hwnd, WM_GETFONT, 0, 0);
  bool button = isClass("Button");
  unsigned style = getWindowStyle(hwnd);
  bool wrappable = button ? (style & BS_MULTILINE) != 0 : (style & kEllipsisStyles) == 0;
  if (button) t = withoutPrefixes(t);
  if (!wrappable) {
    std::erase(t, '\n');
    std::erase(t, '\r');
    return {m.textExtent(font, t.data(), t.size()), m.lineHeight(font)};
  }
  // Words are not broken here, so the width returned can exceed the width asked for when one word
  // overflows.
  Extent e = measureWrapped(m, font, t, width, false);
  return {e.width, e.lines * m.lineHeight(font)};
}

// --- Scroll bars -------------------------------------------------------------------------------

void Window::setScrollPos(int bar, int pos, bool scrollContent) {
  ScrollInfo si;
  // Nothing happens when there is no window or the bar is not SB_HORZ or SB_VERT.
  if (!getScrollInfo(hwnd, bar, &si)) return;
  // The last position that still fills a page. A range of 0..99 with a page of 20 gives 80. The
  // lower bound is 0, not nMin.
  int maxPos = si.nMax - static_cast<int>(si.nPage) + 1;
  pos = std::max(std::min(pos, maxPos), 0);
  // A bar with no page size never moves.
  if (pos == si.nPos || si.nPage == 0) return;
  int old = si.nPos;
  si.nPos = pos;
  setScrollInfo(hwnd, bar, si, SIF_POS);
  if (!scrollContent) return;
  // Children shift by the opposite of the scroll: going from 10 to 30 moves them up by 20. The
  // whole window is then invalidated with erase.
  if (bar == SB_HORZ)
    scrollChildren(hwnd, old - pos, 0);
  else
    scrollChildren(hwnd, 0, old - pos);
  invalidate(nullptr, true);
}

// The target is not clamped here; setScrollPos clamps it. The case labels are the request codes
// noted beside them, and any unknown request keeps the current position.
int Window::scrollPosFor(int bar, int request, int step) const {
  ScrollInfo si;
  getScrollInfo(hwnd, bar, &si);
  switch (request) {
    case 0:  // SB_LINEUP
      return si.nPos - step;
    case 1:  // SB_LINEDOWN
      return si.nPos + step;
    case 2:  // SB_PAGEUP
      return si.nPos - static_cast<int>(si.nPage);
    case 3:  // SB_PAGEDOWN
      return si.nPos + static_cast<int>(si.nPage);
    case 4:  // SB_THUMBPOSITION
    case 5:  // SB_THUMBTRACK
      return si.nTrackPos;
    case 6:  // SB_TOP
      return si.nMin;
    case 7:  // SB_BOTTOM
      return si.nMax;
    default:
      return si.nPos;
  }
}

int Window::scrollPage(int bar) const {
  ScrollInfo si;
  getScrollInfo(hwnd, bar, &si);
  return static_cast<int>(si.nPage);
}

void Window::scrollIntoView(const rfb::Rect& r) {
  Hwnd s = findScrollParent();
  if (!s) return;
  rfb::Point origin = clientToScreen(s, rfb::Point()) - clientToScreen(hwnd, rfb::Point());
  rfb::Rect client = getClientRect(s);
  rfb::Rect v = client.translate(origin);
  if (v.encloses(r)) return;
  // If the view is 0..100 wide and r spans 150..180, x = min(150, max(0, 180−100)) = 80.
  int x = std::min(r.x1, std::max(v.x1, r.x2 - v.width()));
  int y = std::min(r.y1, std::max(v.y1, r.y2 - v.height()));
  // The smallest move that shows r; when r is larger than the view its top-left corner wins.
  Window scroller(s, false);
  // scroller wraps s without owning it, so s survives the temporary going out of scope. Each axis
  // is set and its content scrolled on its own.
  scroller.setScrollPos(SB_HORZ, x, true);
  scroller.setScrollPos(SB_VERT, y, true);
}

// --- Placement ---------------------------------------------------------------------------------

void Window::centerInRect(const rfb::Rect& a) {
  // The window is first centered on a, then pulled into the work area of the nearest monitor. With
  // a work area of 0..1280 and a width of 400, a centered left of 1100 gives right 1280 and left
  // 880.
  rfb::Rect wr = getWindowRect(hwnd);
  int w = wr.width(), h = wr.height();
  int left = a.x1 + (a.width() - w) / 2;
  int top = a.y1 + (a.height() - h) / 2;
  rfb::Rect m = DisplayMetrics::current().monitorNear(rfb::Rect(left, top, left + w, top + h)).work;
  int right = std::min(m.x2, left + w);
  int bottom = std::min(m.y2, top + h);
  left = std::max(m.x1, right - w);
  top = std::max(m.y1, bottom - h);
  // A window larger than the work area shrinks to it.
  moveWindow(hwnd, left, top, std::min(m.x2, left + w) - left, std::min(m.y2, top + h) - top);
}

// A visible, non-minimized other window gives its own rect. A hidden or minimized one gives its
// monitor's work area. No window gives this window's own monitor.
void Window::centerOver(Hwnd other) {
  DisplayMetrics& metrics = DisplayMetrics::current();
  rfb::Rect area;
  if (other) {
    unsigned style = getWindowStyle(other);
    if ((style & WS_VISIBLE) && !(style & WS_MINIMIZE))
      area = getWindowRect(other);
    else
      area = metrics.monitorNear(getWindowRect(other)).work;
  } else {
    area = metrics.monitorNear(getWindowRect(hwnd)).work;
  }
  centerInRect(area);
}

void Window::moveToMonitor(const char* deviceName) {
  DisplayMetrics& metrics = DisplayMetrics::current();
  DisplayMetrics::Monitor named;
  // An unknown or empty name does nothing. So does a window already on that device (compared
  // without regard to case); otherwise it is centered in that monitor's work area.
  if (!metrics.monitorNamed(deviceName, &named)) return;
  DisplayMetrics::Monitor here = metrics.monitorNear(getWindowRect(hwnd));
  if (strcasecmp(here.device.c_str(), named.device.c_str()) == 0) return;
  centerInRect(named.work);
}

Window::Size Window::maxClientSize() const {
  DisplayMetrics& metrics = DisplayMetrics::current();
  rfb::Rect work = metrics.monitorNear(getWindowRect(hwnd)).work;
  rfb::Rect frame = metrics.frameInsets(getWindowStyle(hwnd), getWindowExStyle(hwnd));
  // The insets rect holds the frame thickness on each side, left, top, right and bottom, which are
  // taken off the work area.
  return {work.width() - frame.x1 - frame.x2, work.height() - frame.y1 - frame.y2};
}

// --- The modal move and size loop --------------------------------------------------------------

bool Window::pumpDuringSizeMove(Window& window, Hwnd hwnd, unsigned msg, WParam wParam,
                                LParam lParam, LResult& result) {
  // The previous procedure handles the click, which may run the move or size loop. The pumper
  // lives exactly as long as that call.
  if (msg == WM_NCLBUTTONDOWN) {
    ThreadPumper pumper(&window);
    result = callWindowProc(window.prevWndProc, hwnd, msg, wParam, lParam);
    return true;
  }
  return handlePumpTimer(hwnd, msg, wParam, result);
}

bool Window::handlePumpTimer(Hwnd, unsigned msg, WParam wParam, LResult& result) {
  // Only the pumper's own timer is taken; any other message is left for the caller.
  if (msg != WM_TIMER || static_cast<uintptr_t>(wParam) != ThreadPumper::kTimerId) return false;
  // Without an FdManager on this thread, the timer is still consumed and answers 0.
  if (io::FdManager* manager = io::FdManager::current()) {
    manager->eventManager().dispatchPending();
    manager->processPending();
  }
  result = 0;
  return true;
}

}  // namespace os
