#include <os/linux/XDisplay.h>

#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
// After gtest, whose names Xlib's macros (None) would replace.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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

// The server gone between two requests, found by a write rather than a read: the write must not
// end the process with SIGPIPE, and the connection is lost as any other. A write side shut down
// fails as a closed peer does, every time.
TEST(XDisplay, AWriteToAGoneServerIsALossNotTheProcessEnd) {
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  XDisplay dpy(x.display());
  dpy.sync();
  ASSERT_EQ(shutdown(ConnectionNumber(dpy.get()), SHUT_WR), 0);
  dpy.sync();
  EXPECT_TRUE(dpy.lost());
}

// Threads that each open their own connection, take an extension on it and close it, as the
// blanking windows and grabbers do: libXext's one record of the connections that use extensions
// stays whole, so none is lost (LeakSanitizer) or written after it was freed (AddressSanitizer).
TEST(XDisplay, ConnectionsOpenAndCloseOnManyThreads) {
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        XDisplay dpy(x.display());
        int event, error;
        EXPECT_TRUE(XShapeQueryExtension(dpy.get(), &event, &error));
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
}

}  // namespace
}  // namespace os
