// The markup text window without a display: layout, links from mouse and keyboard, selection
// and copying, painted into an image.
#include <ui/MarkupTextWin.h>
#include <ui/linux/GtkBinding.h>
#include <ui/linux/TextCairo.h>

#include <os/Window.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

struct Opened : plat::Markup::LinkCallback {
  std::vector<std::string> urls;
  void openLink(const char* url) override { urls.push_back(url); }
};

class Markup : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.create(nullptr, "dialog", os::WS_VISIBLE, 0, 0, 400, 300);
    before.createChild(nullptr, dialog.getHwnd(), "",
                       os::WS_CHILD | os::WS_VISIBLE | os::WS_TABSTOP, 0, rfb::Rect(0, 0, 10, 10),
                       1);
    control.createChild(nullptr, dialog.getHwnd(), "", os::WS_CHILD | os::WS_VISIBLE, 0,
                        rfb::Rect(10, 10, 310, 210), 2);
    after.createChild(nullptr, dialog.getHwnd(), "", os::WS_CHILD | os::WS_VISIBLE | os::WS_TABSTOP,
                      0, rfb::Rect(0, 250, 10, 260), 3);
  }
  void TearDown() override { setFocus(0); }

  MarkupTextWin& make(const char* markup, bool selectable) {
    text = std::make_unique<MarkupTextWin>(&control, &opened, selectable);
    control.subclass(text.get());
    text->setText(markup);
    text->ensureLayout();
    return *text;
  }
  void mouse(unsigned msg, rfb::Point p) {
    os::sendMessage(control.getHwnd(), msg, 0, os::makePointParam(p.x, p.y));
  }
  // The key as the dialog offers it: whether the control claimed it.
  bool key(int vk, intptr_t modifiers = 0) {
    plat::Msg m;
    m.message = os::WM_KEYDOWN;
    m.window = control.getHwnd();
    m.wParam = vk;
    m.lParam = modifiers;
    return os::sendMessage(control.getHwnd(), os::WM_GETDLGCODE, vk,
                           reinterpret_cast<os::LParam>(&m)) &
           os::DLGC_WANTMESSAGE;
  }
  static rfb::Point inside(const MarkupTextWin::Run& run, int dx = 1) {
    return rfb::Point(run.rect.x1 + dx, (run.rect.y1 + run.rect.y2) / 2);
  }

  os::Window dialog, before, control, after;
  Opened opened;
  std::unique_ptr<MarkupTextWin> text;
};

TEST_F(Markup, ATabStopOnlyWithLinks) {
  make("<div>No links here</div>", false);
  EXPECT_FALSE(os::getWindowStyle(control.getHwnd()) & os::WS_TABSTOP);
  text->setText("<div>A <a href=\"https://example.org/\">link</a></div>");
  EXPECT_FALSE(os::getWindowStyle(control.getHwnd()) & os::WS_TABSTOP);  // at the next layout
  text->ensureLayout();
  EXPECT_TRUE(os::getWindowStyle(control.getHwnd()) & os::WS_TABSTOP);
}

TEST_F(Markup, CentredParagraphAndSizes) {
  make("<div style=\"text-align:center\">Centred</div>", false);
  ASSERT_EQ(text->runs().size(), 1u);
  const rfb::Rect& r = text->runs()[0].rect;
  EXPECT_EQ(r.x1, (300 - r.width()) / 2);
  EXPECT_EQ(text->getNaturalWidth(), r.width());
  EXPECT_EQ(text->getHeightForWidth(300), r.height());
  // Invalid markup shows as nothing.
  text->setText("<div>unclosed");
  text->ensureLayout();
  EXPECT_TRUE(text->runs().empty());
}

TEST_F(Markup, LinksOpenOnReleaseButNotAfterADrag) {
  make("<div>Go <a href=\"https://a.example/\">there</a> now</div>", true);
  const MarkupTextWin::Run& link = text->runs()[1];
  ASSERT_TRUE(link.isLink);
  mouse(os::WM_LBUTTONDOWN, inside(link));
  mouse(os::WM_LBUTTONUP, inside(link));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://a.example/"});
  // Dragged off and back to where it started: a selection was made, no link opens.
  mouse(os::WM_LBUTTONDOWN, inside(link));
  mouse(os::WM_MOUSEMOVE, inside(text->runs()[2], 8));
  mouse(os::WM_MOUSEMOVE, inside(link));
  mouse(os::WM_LBUTTONUP, inside(link));
  EXPECT_EQ(opened.urls.size(), 1u);
  EXPECT_TRUE(text->hasSelection());
}

TEST_F(Markup, NonSelectableTextStillOpensLinks) {
  make("<div>Go <a href=\"https://b.example/\">there</a> now</div>", false);
  const MarkupTextWin::Run& link = text->runs()[1];
  mouse(os::WM_LBUTTONDOWN, inside(text->runs()[0]));
  mouse(os::WM_MOUSEMOVE, inside(text->runs()[2], 8));
  mouse(os::WM_LBUTTONDBLCLK, inside(text->runs()[0]));
  EXPECT_FALSE(text->hasSelection());
  mouse(os::WM_LBUTTONDOWN, inside(link));
  mouse(os::WM_LBUTTONUP, inside(link));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://b.example/"});
  setFocus(control.getHwnd());
  EXPECT_FALSE(key('A', os::kKeyControl));
  EXPECT_FALSE(text->hasSelection());
}

TEST_F(Markup, CopyOverTwoLinesAndSelectAll) {
  make("<div>first line<br/>second</div>", true);
  ASSERT_EQ(text->lines().size(), 2u);
  // Without a click in the text first, Ctrl+A and Ctrl+C do nothing.
  setFocus(control.getHwnd());
  EXPECT_FALSE(key('A', os::kKeyControl));
  EXPECT_FALSE(text->hasSelection());

  // Dragged from the first character to below the last line, right of it: all of it.
  const MarkupTextWin::Run& first = text->runs().front();
  mouse(os::WM_LBUTTONDOWN, inside(first));
  const rfb::Rect& last = text->lines().back();
  mouse(os::WM_MOUSEMOVE, rfb::Point(last.x2 + 20, last.y2 + 20));
  mouse(os::WM_LBUTTONUP, rfb::Point(last.x2 + 20, last.y2 + 20));
  EXPECT_EQ(text->selectedText(), "first line\r\nsecond");
  EXPECT_FALSE(key('C', os::kKeyControl));  // the key stays with the dialog
  EXPECT_EQ(clipboardText(), "first line\r\nsecond");

  // After a click, Ctrl+A selects everything again.
  mouse(os::WM_LBUTTONDOWN, inside(first, 3));
  mouse(os::WM_LBUTTONUP, inside(first, 3));
  EXPECT_FALSE(text->hasSelection());
  key('A', os::kKeyControl);
  EXPECT_EQ(text->selectedText(), "first line\r\nsecond");
}

TEST_F(Markup, KeyboardMovesBetweenLinks) {
  make("<div><a href=\"u1\">one</a> and <a href=\"u2\">two</a></div>", false);
  // Tab from the control before: the first link.
  setFocus(before.getHwnd());
  setFocus(control.getHwnd());
  EXPECT_TRUE(text->runs()[0].focused);
  EXPECT_TRUE(key(os::VK_RETURN));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"u1"});
  EXPECT_TRUE(key(os::VK_TAB));
  EXPECT_TRUE(text->runs()[2].focused);
  // Tab from the last link leaves the control.
  EXPECT_FALSE(key(os::VK_TAB));
  EXPECT_EQ(text->runs()[2].focused, false);
  // Shift+Tab from the control after: the last link.
  setFocus(after.getHwnd());
  setFocus(control.getHwnd());
  EXPECT_TRUE(text->runs()[2].focused);
  EXPECT_TRUE(key(os::VK_LEFT));
  EXPECT_TRUE(text->runs()[0].focused);
  EXPECT_FALSE(key(os::VK_UP));
}

// A link drawn black takes the hot-light colour; others keep theirs.
TEST_F(Markup, BlackLinksTakeTheHotLight) {
  make("<div><a href=\"x\">WWWW</a> <a href=\"y\" style=\"color:#00ff00\">WWWW</a></div>", false);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  text->paint(cr);
  cairo_surface_flush(s);
  auto darkest = [&](const rfb::Rect& r) {
    uint32_t best = 0xffffff;
    int bestSum = 3 * 255;
    for (int y = r.y1; y < r.y2; ++y)
      for (int x = r.x1; x < r.x2; ++x) {
        uint32_t p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                                 y * cairo_image_surface_get_stride(s))[x] &
                     0xffffff;
        int sum = int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff);
        if (sum < bestSum) bestSum = sum, best = p;
      }
    return best;
  };
  uint32_t hot = darkest(text->runs()[0].rect);
  EXPECT_GT(hot & 0xff, 0x80u);          // blue
  EXPECT_LT((hot >> 16) & 0xff, 0x40u);  // little red
  uint32_t green = darkest(text->runs()[2].rect);
  EXPECT_GT((green >> 8) & 0xff, 0x80u);
  EXPECT_LT(green & 0xff, 0x40u);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
