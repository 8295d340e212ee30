// The GTK toolkit on the test program's own X server, and the loop served until a condition
// holds: under a window manager (openbox places, focuses and stacks the dialogs as a desktop
// does) for the toolkit's own tests, without one for the program's dialogs as a person sees them.
#pragma once

#include <mui/MuContainers.h>
#include <mui/MuDialog.h>
#include <mui/MuElement.h>
#include <mui/MuLayout.h>
#include <mui/MuiGtk.h>

#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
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

// Whether a top-level window's property that lists atoms (a window manager's "_NET_WM_STATE" or
// "_NET_WM_ALLOWED_ACTIONS") names the atom.
inline bool propertyNames(GdkWindow* window, const char* property, const char* atom) {
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, gdk_atom_intern(property, FALSE),
                        gdk_atom_intern_static_string("ATOM"), 0, 64, FALSE, &type, &format,
                        &length, &data))
    return false;
  const GdkAtom wanted = gdk_atom_intern(atom, FALSE);
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
  const size_t count = length / sizeof(GdkAtom);
  const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
  g_free(data);
  return found;
}

// A widget's place in another widget's pixels (an ancestor's, or its window's).
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool inside(const Place& o) const {
    return x >= o.x && y >= o.y && right() <= o.right() && bottom() <= o.bottom();
  }
};
inline Place placeIn(GtkWidget* widget, GtkWidget* other) {
  Place p{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, other, 0, 0, &p.x, &p.y);
  return p;
}

// What a person could not read in a shown dialog, one line each (none: everything can be read):
// a widget GTK made larger than the place the layout gave it (it covers its neighbours), a
// widget that reaches out of one around it (a scroll area's content aside), neighbours in a row
// or column closer than the layout's spacing, a text whose lines need more room than they have,
// a text cut short (an ellipsis) or a field's placeholder cut without a tooltip that says it
// whole.
inline std::vector<std::string> layoutFaults(MuDialog* dialog) {
  std::vector<std::string> faults;
  GtkWidget* window = widgetOf(dialog);
  auto path = [](MuElement* e) {
    plat::String p = e->getPath();
    return std::string("'") + (p.c_str() ? p.c_str() : "") + "'";
  };
  auto size = [](const Place& p) {
    return std::to_string(p.width) + "x" + std::to_string(p.height);
  };
  auto tooltipHolds = [](GtkWidget* widget, const char* text) {
    gchar* tip = gtk_widget_get_tooltip_text(widget);
    const bool holds = tip && strstr(tip, text);
    g_free(tip);
    return holds;
  };
  // A label's lines in the room it has; an ellipsis needs the whole text in a tooltip.
  auto checkLabel = [&](MuElement* e, GtkWidget* label, GtkWidget* tipped) {
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const int width = gtk_widget_get_allocated_width(label);
    const int height = gtk_widget_get_allocated_height(label);
    if (logical.height > height || (pango_layout_get_width(layout) < 0 && logical.width > width))
      faults.push_back(path(e) + " shows " + std::to_string(logical.width) + "x" +
                       std::to_string(logical.height) + " of text in " + std::to_string(width) +
                       "x" + std::to_string(height));
    if (pango_layout_is_ellipsized(layout) && !tooltipHolds(tipped, pango_layout_get_text(layout)))
      faults.push_back(path(e) + " is cut short without a tooltip");
  };
  std::function<void(MuElement*, const Place*)> walk = [&](MuElement* e, const Place* clip) {
    if (!e->isVisible()) return;
    GtkWidget* widget = e == dialog || !e->peer() ? nullptr : widgetOf(e);
    Place place;
    if (widget && gtk_widget_get_mapped(widget)) {
      place = placeIn(widget, window);
      const Size given = e->getSize();
      if (place.width > given.width || place.height > given.height)
        faults.push_back(path(e) + " takes " + size(place) + " where its place is " +
                         std::to_string(given.width) + "x" + std::to_string(given.height));
      if (clip && place.width > 0 && place.height > 0 && !place.inside(*clip))
        faults.push_back(path(e) + " reaches out of the element around it");
      GtkWidget* control = widget;
      // A field with a label: the box holds both.
      if (GTK_IS_BOX(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next)
          if (GTK_IS_ENTRY(c->data)) control = GTK_WIDGET(c->data);
        g_list_free(children);
      }
      if (GTK_IS_LABEL(widget)) checkLabel(e, widget, widget);
      if (GTK_IS_BUTTON(control) && GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(control))))
        checkLabel(e, gtk_bin_get_child(GTK_BIN(control)), control);
      if (GTK_IS_ENTRY(control)) {
        const char* hint = gtk_entry_get_placeholder_text(GTK_ENTRY(control));
        GdkRectangle area;
        gtk_entry_get_text_area(GTK_ENTRY(control), &area);
        PangoLayout* layout = gtk_widget_create_pango_layout(control, hint);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        // The hint is read where it stands: a tooltip that says it whole is no amends.
        if (hint && *hint && width > area.width)
          faults.push_back(path(e) + " cuts its placeholder \"" + hint + "\"");
      }
    }
    auto* container = dynamic_cast<MuContainer*>(e);
    if (!container) return;
    // A scroll area's content is cut by design: it scrolls.
    const bool scrolls = dynamic_cast<MuScroll*>(e) != nullptr;
    const Place* inner = scrolls ? nullptr : widget ? &place : e == dialog ? clip : nullptr;
    auto* layout = dynamic_cast<MuLayout*>(e);
    GtkWidget* before = nullptr;
    MuElement* previous = nullptr;
    for (int i = 0; i < container->getChildCount(); ++i) {
      MuElement* child = container->getChild(i);
      walk(child, inner);
      GtkWidget* w = child->isVisible() && child->peer() ? widgetOf(child) : nullptr;
      if (!layout || !w || !widget || !gtk_widget_get_mapped(w) || child->getSize().width <= 0 ||
          child->getSize().height <= 0)
        continue;
      if (before) {
        const Place a = placeIn(before, widget), b = placeIn(w, widget);
        const int gap =
            layout->orientation() == MuLayout::kHorizontal ? b.x - a.right() : b.y - a.bottom();
        if (gap < layout->spacing)
          faults.push_back(path(previous) + " and " + path(child) + " are " + std::to_string(gap) +
                           " px apart, the layout's spacing is " + std::to_string(layout->spacing));
      }
      before = w;
      previous = child;
    }
  };
  const Place all{0, 0, gtk_widget_get_allocated_width(window),
                  gtk_widget_get_allocated_height(window)};
  walk(dialog, &all);
  return faults;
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

  // Serves the loop until GTK has drawn the dialog's window (or any window) on the screen, with
  // all that was done before, and has nothing left to do; false when it never did.
  bool drawnWhenSettled(MuDialog* dialog) { return drawnWhenSettled(widgetOf(dialog)); }
  bool drawnWhenSettled(GtkWidget* window) {
    bool drawn = false;
    const gulong id = g_signal_connect_after(
        window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer done) -> gboolean {
          *static_cast<bool*>(done) = true;
          return FALSE;
        }),
        &drawn);
    gtk_widget_queue_draw(window);
    const bool held = runUntil([&] { return drawn && !g_main_context_pending(nullptr); });
    g_signal_handler_disconnect(window, id);
    return held;
  }

  // Serves the loop until the window manager has answered all that the program asked of the
  // dialog's window, for the size the dialog has now, and its answers made the program ask
  // nothing more: a round trip to the window manager finds the window as it was. On a busy machine
  // the window manager answers late, an answer to an old request may come after a newer one was
  // made, and a window judged before is judged in passing. False when it did not settle within
  // plat::test::kWaitCapMs.
  bool placedWhenSettled(MuDialog* dialog) {
    GtkWidget* window = widgetOf(dialog);
    struct Place {
      GdkRectangle frame{};
      int x = 0, y = 0;
      bool operator==(const Place& o) const {
        return gdk_rectangle_equal(&frame, &o.frame) && x == o.x && y == o.y;
      }
    };
    auto place = [&] {
      Place p;
      GdkWindow* own = gtk_widget_get_window(window);
      gdk_window_get_frame_extents(own, &p.frame);
      gdk_window_get_origin(own, &p.x, &p.y);
      return p;
    };
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::kWaitCapMs);
    while (std::chrono::steady_clock::now() < end) {
      // Shown by the window manager, and all that GTK had to ask is on its way.
      if (!runUntil([&] {
            return gtk_widget_get_mapped(window) &&
                   gdk_window_is_viewable(gtk_widget_get_window(window)) &&
                   !g_main_context_pending(nullptr);
          }))
        return false;
      settle();
      gdk_display_sync(gdk_display_get_default());
      const Place before = place();
      if (!ui::testing::windowManagerCaughtUp()) return false;
      // GTK and the program hear the answers, and may ask again.
      settle();
      const Place after = place();
      const Size framed = dialog->getFrameSize();
      if (after == before && framed.width == after.frame.width &&
          framed.height == after.frame.height)
        return true;
    }
    return false;
  }

  // Handles what the server has sent so far.
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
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
};

}  // namespace mui::test
