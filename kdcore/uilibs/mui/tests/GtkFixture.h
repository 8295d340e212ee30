// The GTK toolkit on the test program's own X server, and the loop served until a condition
// holds: under a window manager (openbox places, focuses and stacks the dialogs as a desktop
// does) for the toolkit's own tests, without one for the program's dialogs as a person sees them.
#pragma once

#include <mui/MuDialog.h>
#include <mui/MuElement.h>
#include <mui/MuiGtk.h>

#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mui::test {

inline GtkWidget* widgetOf(MuElement* element) {
  return ui::widgetOf(static_cast<os::Hwnd>(element->peer()->nativeWindow()));
}

// A point of a widget in screen pixels.
inline Point screenPoint(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

// What a widget draws, on an opaque grey ground (0 black .. 1 white), read back off screen.
class DrawnWidget {
 public:
  DrawnWidget(GtkWidget* widget, double ground)
      : width(gtk_widget_get_allocated_width(widget)),
        height(gtk_widget_get_allocated_height(widget)),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, ground, ground, ground);
    cairo_paint(cr);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~DrawnWidget() { cairo_surface_destroy(surface_); }
  DrawnWidget(const DrawnWidget&) = delete;
  DrawnWidget& operator=(const DrawnWidget&) = delete;

  // The opaque ARGB pixel at a point inside the widget.
  uint32_t at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }

  const int width, height;

 private:
  cairo_surface_t* surface_;
};

// GTK's warnings and criticals while it lives, kept rather than printed: GTK carries on after
// them, so a test that cares looks at what was heard.
class GtkComplaints {
 public:
  GtkComplaints()
      : id_(g_log_set_handler(
            "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), hear,
            this)) {}
  ~GtkComplaints() { g_log_remove_handler("Gtk", id_); }
  GtkComplaints(const GtkComplaints&) = delete;
  GtkComplaints& operator=(const GtkComplaints&) = delete;

  std::vector<std::string> heard;

 private:
  static void hear(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<GtkComplaints*>(self)->heard.emplace_back(message ? message : "");
  }

  const guint id_;
};

class GtkDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::testing::display()->ok())
      GTEST_SKIP() << plat::test::needsDisplay(ui::testing::display()->error());
    loop = std::make_unique<ui::AppLoop>();
    ASSERT_TRUE(ui::haveGtk());
    toolkit = std::make_unique<MuiGtk>();
  }
  void TearDown() override { toolkit.reset(); }

  // Serves the loop until done() holds; false when it never did.
  bool runUntil(std::function<bool()> done) {
    bool held = false;
    ui::testing::Every waiter([&] {
      if (!done()) return true;
      held = true;
      os::AppLoop::quit(0);
      return false;
    });
    loop->run();
    return held;
  }

  std::unique_ptr<ui::AppLoop> loop;
  std::unique_ptr<MuiGtk> toolkit;
};

// The program's dialogs as a person sees them, in English; the screenshots are kept beside the
// test program for a person to look at.
class DialogOnDisplayTest : public GtkDisplayTest {
 protected:
  void SetUp() override {
    if (!ui::testing::display()->ok())
      GTEST_SKIP() << plat::test::needsDisplay(ui::testing::display()->error());
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    english.emplace("en");
    GtkDisplayTest::SetUp();
  }
  void TearDown() override {
    GtkDisplayTest::TearDown();
    loop.reset();
    english.reset();
  }

  // Once the dialog's window is on the screen and GTK has nothing left to do, keeps what the
  // screen shows.
  void screenshotWhenSettled(MuDialog* dialog, const char* png) {
    runUntil([&] {
      GtkWidget* window = widgetOf(dialog);
      return window && gtk_widget_get_mapped(window) && !g_main_context_pending(nullptr);
    });
    ui::testing::screenshot(png);
  }

  std::optional<loc::LocaleSetter> english;
};

// The toolkit's own tests: under the window manager, driven by xdotool's pointer and keys.
class GtkTest : public GtkDisplayTest {
 protected:
  void SetUp() override {
    if (!ui::testing::display()->ok())
      GTEST_SKIP() << plat::test::needsDisplay(ui::testing::display()->error());
    if (!ui::testing::windowManager())
      GTEST_SKIP() << plat::test::needsDisplay("openbox did not start");
    GtkDisplayTest::SetUp();
  }

  // An xdotool command on the display ("mousemove 10 20 click 1"); its exit status.
  static int xdotool(const std::string& arguments) {
    return ui::testing::display()->run("xdotool " + arguments);
  }
  static int moveTo(Point p) {
    return xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y));
  }

  // Shows the dialog and serves the loop until the widget is on the screen, its dialog has the
  // keyboard and what was queued is drawn.
  bool shown(MuDialog* dialog, GtkWidget* widget) {
    dialog->show(true);
    ui::presentWindow(static_cast<os::Hwnd>(dialog->nativeHandle()));
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!runUntil(
            [&] { return gtk_widget_get_mapped(widget) && gtk_window_is_active(GTK_WINDOW(top)); }))
      return false;
    settle();
    return true;
  }

  // Handles what the server has sent so far.
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
  }
};

}  // namespace mui::test
