#include <os/linux/XDisplay.h>

#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace os {
namespace {

// The server ending under a connection: the request that finds it is marked lost and the process
// goes on; later requests fail at once instead of blocking on the display lock, and the
// connection still closes. (Under ThreadSanitizer this also checks that the lock stays balanced
// through Xlib's I/O error path.)
TEST(XDisplay, AConnectionWhoseServerEndedFailsQuietlyAndCloses) {
  auto x = std::make_unique<testing::Xvfb>();
  if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
  auto dpy = std::make_unique<XDisplay>(x->display());
  dpy->sync();
  EXPECT_FALSE(dpy->lost());
  x.reset();
  dpy->sync();
  EXPECT_TRUE(dpy->lost());
  dpy->sync();
  EXPECT_TRUE(dpy->rootString("RESOURCE_MANAGER").empty());
  dpy.reset();
}

// A connection used through xcb (as the grabs use it) when the server ends: xcb finds the loss
// before Xlib does, and the connection counts as lost at once, so that its owner makes no Xlib
// request on it (one would crash Xlib). Closing it is safe.
TEST(XDisplay, ALossFoundThroughXcbIsALoss) {
  auto x = std::make_unique<testing::Xvfb>();
  if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
  auto dpy = std::make_unique<XDisplay>(x->display());
  xcb_connection_t* c = dpy->xcb();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_FALSE(dpy->lost());
  x.reset();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_TRUE(dpy->lost());
  dpy.reset();
}

}  // namespace
}  // namespace os
