// A control that shows markup text (plat::Markup): laid out for the control's width, painted
// off-screen, with links that open on a click or from the keyboard (Tab and the arrows move
// between them, Enter and Space open one), and, for a selectable text, selection with the mouse,
// Ctrl+A and Ctrl+C.
//
// It handles the messages of the control's window (its peer routes them here) and the paint of
// WM_DRAWITEM. The layout is kept between paints and made again only when the text or the
// width changes; the dialog's size queries lay the text out on the side. The control is a tab
// stop only while its text has a link.
//
// Characters are counted in code points of the UTF-8 text. User-interface thread only.
#pragma once

#include <os/Window.h>
#include <plat/Font.h>
#include <plat/Markup.h>
#include <plat/getColor.h>
#include <rfb/Rect.h>

#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

class MarkupTextWin : public os::Window::MsgHandler {
 public:
  // One laid-out piece of text: on one line, in one style.
  struct Run {
    std::string text;
    std::vector<int> offsets;  // byte offset of each character, and the end
    std::string url;           // empty unless a link
    bool isLink = false;
    rfb::Rect rect;
    const plat::Font* font = nullptr;
    plat::Rgb colour;
    bool focused = false;
    int line = 0;
    int selStart = -1, selEnd = -1;
    int length() const { return static_cast<int>(offsets.size()) - 1; }
  };

  // window: the control (not owned); linkCallback may be null.
  MarkupTextWin(os::Window* window, plat::Markup::LinkCallback* linkCallback, bool selectable);

  // A new text: the layout is made again at the next paint.
  void setText(const char* markup);
  int getHeightForWidth(int width);
  int getNaturalWidth(int mode = 0);

  bool handleDrawItem(os::Window* control, os::DrawItemStruct* item, os::LResult& result) override;
  bool handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg, os::WParam wParam,
                     os::LParam lParam, os::LResult& result) override;

  // Paints the text (laid out for the control's width first when needed).
  void paint(cairo_t* cr);
  // The selected characters, lines joined by "\r\n".
  std::string selectedText() const;
  // Lays the text out at the control's width when it is not laid out yet.
  void ensureLayout();

  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<rfb::Rect>& lines() const { return lines_; }
  bool hasSelection() const { return selectionFlag_; }

  // Run index and character index under a point, or -1.
  struct Hit {
    int run = -1, ch = -1;
    bool operator==(const Hit&) const = default;
  };
  Hit hitTest(rfb::Point p, bool dragging) const;

 private:
  class LayoutCb;
  struct Laid {
    std::vector<Run> runs;
    std::vector<rfb::Rect> lines;
    rfb::Point size;
    bool hasLink = false;
  };

  Laid layOut(int width) const;
  void layout(int width);
  int charIndexAt(const Run& run, int x) const;
  void drawRun(cairo_t* cr, const Run& run, int from, int to, bool highlighted, bool withFocus);
  void toggleFocusRect(Run& run);
  void clearFocusAndSelection();
  void clearSelection();
  void selectAll();
  void copySelection();
  void repaint();
  int focusedLink() const;
  void focusLink(int index);
  bool keyDown(int key, intptr_t modifiers, os::LResult& result);
  void mouseDown(rfb::Point p);
  void mouseMove(rfb::Point p);
  void mouseUp(rfb::Point p);
  void setFocusArrived(os::Hwnd lost);

  os::Window* window_;
  plat::Markup::LinkCallback* linkCallback_;
  const bool selectable_;
  std::string markup_;
  bool hasMarkup_ = false;
  bool layoutValid_ = false;
  rfb::Point laidOutSize_;
  std::vector<Run> runs_;
  std::vector<rfb::Rect> lines_;
  rfb::Point drawnSize_;
  bool dragging_ = false;
  bool selectionFlag_ = false;
  Hit anchor_;
  rfb::Point anchorPoint_;
  bool engaged_ = false;
  rfb::Point lastPointer_;
};

}  // namespace ui
