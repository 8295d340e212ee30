#include <os/Cursor.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace os {
namespace {

int visiblePixels(const rfb::Cursor& c) {
  int n = 0;
  const rfb::Rect& r = c.image.getRect();
  for (int y = r.y1; y < r.y2; y++)
    for (int x = r.x1; x < r.x2; x++)
      n += (c.image.getPixel(rfb::Point(x, y)) >> 24) != 0;
  return n;
}

// Sets a cursor of the cursor font on the root window. (Under Xvfb, xsetroot -cursor_name run
// while other clients are connected leaves the server without a cursor image to give.)
void setRootCursor(const XDisplay& dpy, unsigned shape) {
  ::Cursor cursor = XCreateFontCursor(dpy.get(), shape);
  XDefineCursor(dpy.get(), dpy.root(), cursor);
  XFreeCursor(dpy.get(), cursor);
  XSync(dpy.get(), False);
}

TEST(CurrentCursor, RootCursorArrivesWithAlpha) {
  testing::Xvfb x({"-screen", "0", "320x200x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  XDisplay dpy(x.display());
  setRootCursor(dpy, XC_crosshair);
  plat::SharedPtr<rfb::Cursor> cross = currentCursor(dpy);
  auto* alpha = dynamic_cast<rfb::CursorWithAlpha*>(cross.get());
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->image.getPf().equal(rfb::PixelFormat::argb8888Native()));
  EXPECT_TRUE(alpha->image.getRect().contains(rfb::Point(0, 0)));  // the hotspot lies inside
  EXPECT_GT(visiblePixels(*alpha), 10);

  setRootCursor(dpy, XC_X_cursor);
  plat::SharedPtr<rfb::Cursor> other = currentCursor(dpy);
  EXPECT_FALSE(other->equals(*cross));
}

}  // namespace
}  // namespace os
