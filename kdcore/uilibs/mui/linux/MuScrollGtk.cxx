// Scroll areas and splitters: GtkFixed areas with windows of their own, so that the content is
// clipped and the pointer is theirs. See MuViewsGtk.h.
#include <mui/MuContainers.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuViewsGtk.h>

#include <plat/getColor.h>
#include <ui/Fonts.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

// A GtkFixed that asks for no room of its own: the layout gives it its size, however large
// what it holds (a scroll area's content) is.
struct MuiSizelessFixed {
  GtkFixed parent;
};
// The parent instance and parent class come first, as GObject needs, so a pointer to either struct
// is also a GtkFixed or GtkFixedClass.
struct MuiSizelessFixedClass {
  GtkFixedClass parent;
};
// Defines mui_sizeless_fixed_get_type, which registers the type on its first call and runs the
// class_init and init functions below.
G_DEFINE_TYPE(MuiSizelessFixed, mui_sizeless_fixed, GTK_TYPE_FIXED)

static void mui_sizeless_fixed_init(MuiSizelessFixed*) {}

// Reports 0 for both the minimum and the natural size, whatever the children ask, so the parent's
// layout alone decides the area's size.
static void mui_sizeless_fixed_no_size(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
}

static void mui_sizeless_fixed_class_init(MuiSizelessFixedClass* klass) {
  GTK_WIDGET_CLASS(klass)->get_preferred_width = mui_sizeless_fixed_no_size;
  GTK_WIDGET_CLASS(klass)->get_preferred_height = mui_sizeless_fixed_no_size;
}

namespace mui {

namespace {

// A GtkFixed with its own GDK window: it clips what it holds and receives the pointer.
GtkWidget* newWindowedFixed() {
  // The widget comes back with its floating reference; each caller sinks it with g_object_ref_sink
  // to own it.
  GtkWidget* fixed = GTK_WIDGET(g_object_new(mui_sizeless_fixed_get_type(), nullptr));
  // Must come before the widget is realized: GtkFixed makes a GDK window of its own at realize
  // only when it has one.
  gtk_widget_set_has_window(fixed, TRUE);
  // Without these bits in the window's event mask, no press, release, motion, leave or wheel event
  // reaches the handlers; the smooth bit brings GDK_SCROLL_SMOOTH events, whose deltas onWheel
  // reads.
  gtk_widget_add_events(fixed, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  return fixed;
}

// Cairo takes each component from 0 to 1, so each byte is divided by 255: 160 gives about 0.63.
void setSource(cairo_t* cr, const char* colourName, plat::Rgb fallback) {
  plat::Rgb c = plat::getColorOr(colourName, fallback);
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The child at (-horizontal position, -vertical position) inside the border, as large as the
// scroll layout makes it, with GTK scroll bars over the edges that need them. The bars, the
// wheel and automation move the same positions.
class MuScrollGtk final : public MuScroll, private HeadlessPeer::Content {
 public:
  // The peer is attached before anything else, so without GTK the element still works headless;
  // fixed_ then stays null, and every GTK step below checks it.
  MuScrollGtk(MuElement* parent, const char* id, int style) : MuScroll(parent, id, style) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    fixed_ = GTK_FIXED(g_object_ref_sink(newWindowedFixed()));
    for (int i = 0; i < 2; ++i) {
      // A placeholder adjustment (value 0 in 0..1, step and page 1); layoutChildren configures it
      // before its bar is ever shown.
      GtkAdjustment* adjustment = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
      // Index 0 is the horizontal bar and 1 the vertical one, an order every later use relies on;
      // the bar's own reference keeps it alive when addChild takes it out of the fixed.
      bars_[i] = GTK_WIDGET(g_object_ref_sink(gtk_scrollbar_new(
          i == 0 ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, adjustment)));
      gtk_fixed_put(fixed_, bars_[i], 0, 0);
      g_signal_connect(adjustment, "value-changed", G_CALLBACK(onBarMoved), this);
      // Handlers connected this way run before GTK's own handler, so onTroughPress returning TRUE
      // stops GTK's jump to the pointer.
      g_signal_connect(bars_[i], "button-press-event", G_CALLBACK(onTroughPress), this);
    }
    g_signal_connect(fixed_, "scroll-event", G_CALLBACK(onWheel), this);
    // Connected after, the frame is drawn once the fixed has drawn its children, over the
    // content's edge.
    if (style & kBorder) g_signal_connect_after(fixed_, "draw", G_CALLBACK(drawBorder), this);
    gtkview::showWidget(this, GTK_WIDGET(fixed_));
  }

  // Every handler holding this object is disconnected before the references are dropped, so no
  // signal can reach it once it is gone; each adjustment is found through its bar, which is still
  // referenced here.
  ~MuScrollGtk() override {
    removeAllChildren();
    if (!fixed_) return;
    for (GtkWidget* bar : bars_) {
      g_signal_handlers_disconnect_by_data(gtk_range_get_adjustment(GTK_RANGE(bar)), this);
      g_signal_handlers_disconnect_by_data(bar, this);
      g_object_unref(bar);
    }
    g_signal_handlers_disconnect_by_data(fixed_, this);
    g_object_unref(fixed_);
  }

  Point getScrollPos() override { return pos_; }
  // The position is stored as given; layoutChildren clamps it to the content.
  void setScrollPos(Point p) override {
    pos_ = p;
    layoutChildren();
  }
  Size borderSize() override { return {1, 1}; }
  int hScrollBarHeight() override { return barThickness(0); }
  int vScrollBarWidth() override { return barThickness(1); }

  // GtkFixed draws its children in the order they were put; taking the bars out and putting them
  // back makes them last, so they draw over the new child.
  void addChild(MuElement* element) override {
    MuScroll::addChild(element);
    // The child's widget went in when it was made: the bars go above it again.
    if (fixed_)
      for (GtkWidget* bar : bars_) {
        gtk_container_remove(GTK_CONTAINER(fixed_), bar);
        gtk_fixed_put(fixed_, bar, 0, 0);
      }
    layoutChildren();
  }

  // Works out the view inside the border, the content size and the bars needed, clamps the
  // position, places the child, then mirrors all of it into the GTK bars.
  void layoutChildren() override {
    Size s = getSize();
    // One pixel on each side with kBorder, none without it.
    int border = scrollStyle & kBorder ? 1 : 0;
    // A scroll not laid out yet has no room: GTK takes no negative sizes.
    Size view{std::max(0, s.width - 2 * border), std::max(0, s.height - 2 * border)};
    Size content = view;
    bool bar[2] = {false, false};
    // computeChildSize fills in the content size and which bars are needed; with no child the
    // content is the view and no bar shows.
    if (child) computeChildSize(view, content, bar[0], bar[1]);
    // std::max keeps the upper bound at 0 or more, as std::clamp needs: with content 800 wide and
    // view 300, x stays within 0..500; with content narrower than the view, x is 0.
    pos_.x = std::clamp(pos_.x, 0, std::max(0, content.width - view.width));
    pos_.y = std::clamp(pos_.y, 0, std::max(0, content.height - view.height));
    if (child) {
      // The child sits at the negative offset, and the fixed's own window clips what falls outside
      // the view.
      child->setPos({border - pos_.x, border - pos_.y});
      child->setSize(content);
    }
    if (!fixed_) return;
    // gtk_adjustment_configure raises value-changed; while syncing_ is set, onBarMoved ignores it,
    // so the layout does not call itself again through setScrollPos.
    syncing_ = true;
    const int extent[2] = {content.width, content.height};
    const int page[2] = {view.width, view.height};
    const int value[2] = {pos_.x, pos_.y};
    for (int i = 0; i < 2; ++i) {
      GtkWidget* w = bars_[i];
      gtk_widget_set_visible(w, bar[i]);
      if (!bar[i]) continue;
      // Range 0 to the content's extent, with page size and page step both the view's length:
      // content 800 and view 300 let the value run 0..500.
      gtk_adjustment_configure(gtk_range_get_adjustment(GTK_RANGE(w)), value[i], 0, extent[i],
                               lineStep(), page[i], page[i]);
      if (i == 0) {
        // Each bar sits just past the view's bottom or right edge, across the view's length.
        gtk_fixed_move(fixed_, w, border, border + view.height);
        gtk_widget_set_size_request(w, std::max(0, view.width), barThickness(0));
      } else {
        gtk_fixed_move(fixed_, w, border + view.width, border);
        gtk_widget_set_size_request(w, barThickness(1), std::max(0, view.height));
      }
    }
    syncing_ = false;
  }

 protected:
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }

 private:
  // One line's step for the bars and the wheel, scaled by scaleByPpmm for the screen.
  static int lineStep() { return ui::scaleByPpmm(30); }

  // The bar's minimum thickness across, as the theme gives it (headless: a fixed value); at least
  // 1.
  int barThickness(int i) {
    if (!fixed_) return MuiHeadless::kScrollBar;
    int thickness = 0;
    if (i == 0)
      gtk_widget_get_preferred_height(bars_[0], &thickness, nullptr);
    else
      gtk_widget_get_preferred_width(bars_[1], &thickness, nullptr);
    return std::max(thickness, 1);
  }

  // Out-of-range results are clamped by layoutChildren.
  void scrollBy(int dx, int dy) { setScrollPos({pos_.x + dx, pos_.y + dy}); }

  static void onBarMoved(GtkAdjustment* adjustment, gpointer self) {
    auto* scroll = static_cast<MuScrollGtk*>(self);
    // Set while layoutChildren configures the bars: that change came from this object.
    if (scroll->syncing_) return;
    // Rounded to the nearest pixel: 12.6 gives 13.
    int value = static_cast<int>(std::lround(gtk_adjustment_get_value(adjustment)));
    Point p = scroll->pos_;
    (adjustment == gtk_range_get_adjustment(GTK_RANGE(scroll->bars_[0])) ? p.x : p.y) = value;
    scroll->setScrollPos(p);
  }

  // A click in the trough moves a page toward the pointer (GTK would jump there); the slider is
  // GTK's to drag.
  static gboolean onTroughPress(GtkWidget* bar, GdkEventButton* event, gpointer self) {
    auto* scroll = static_cast<MuScrollGtk*>(self);
    // Only a single press of the primary button; other buttons and double presses go to GTK.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    int start = 0, end = 0;
    // The slider's extent in the bar's own coordinates, along its orientation.
    gtk_range_get_slider_range(GTK_RANGE(bar), &start, &end);
    // The bar draws on its parent's window, from its allocation.
    GtkAllocation a;
    gtk_widget_get_allocation(bar, &a);
    int ox = 0, oy = 0;
    // The window's screen origin plus the bar's allocation gives the bar's place; x_root 700,
    // origin 500 and a.x 20 put the press at 180 along the bar.
    gdk_window_get_origin(gtk_widget_get_window(bar), &ox, &oy);
    const bool horizontal = bar == scroll->bars_[0];
    const double at = horizontal ? event->x_root - ox - a.x : event->y_root - oy - a.y;
    // A press on the slider is left to GTK, which drags it.
    if (at >= start && at < end) return FALSE;
    // The page is the view's length, set by layoutChildren.
    const int page =
        static_cast<int>(gtk_adjustment_get_page_size(gtk_range_get_adjustment(GTK_RANGE(bar))));
    Point p = scroll->pos_;
    (horizontal ? p.x : p.y) += at < start ? -page : page;
    scroll->setScrollPos(p);
    // TRUE keeps GTK from handling the press too.
    return TRUE;
  }

  // Three lines a notch, as the desktop's wheel scrolls text.
  static gboolean onWheel(GtkWidget*, GdkEventScroll* event, gpointer self) {
    // The scroll's own line step, three times.
    auto* scroll = static_cast<MuScrollGtk*>(self);
    const int notch = 3 * lineStep();
    double dx = 0, dy = 0;
    switch (event->direction) {
      case GDK_SCROLL_UP:
        dy = -1;
        break;
      case GDK_SCROLL_DOWN:
        dy = 1;
        break;
      case GDK_SCROLL_LEFT:
        dx = -1;
        break;
      case GDK_SCROLL_RIGHT:
        dx = 1;
        break;
      case GDK_SCROLL_SMOOTH:
        // Smooth deltas are fractions of a notch: dy 0.5 scrolls half a notch, rounded to pixels.
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
        break;
    }
    // An axis the style does not scroll is dropped; with nothing left, FALSE lets the event go on
    // to the widgets around.
    if (!(scroll->scrollStyle & kVertical)) dy = 0;
    if (!(scroll->scrollStyle & kHorizontal)) dx = 0;
    if (dx == 0 && dy == 0) return FALSE;
    scroll->scrollBy(static_cast<int>(std::lround(dx * notch)),
                     static_cast<int>(std::lround(dy * notch)));
    return TRUE;
  }

  // The theme's frame, as a scrolled window's.
  static gboolean drawBorder(GtkWidget* widget, cairo_t* cr, gpointer) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    // Saved and restored, so the frame class stays on the fixed's style only for this drawing.
    gtk_style_context_save(style);
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_FRAME);
    gtk_render_frame(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget));
    gtk_style_context_restore(style);
    return FALSE;
  }

  // Null without GTK.
  GtkFixed* fixed_ = nullptr;
  GtkWidget* bars_[2] = {nullptr, nullptr};  // horizontal, vertical
  // The content's offset, clamped by layoutChildren.
  Point pos_;
  // True while layoutChildren writes into the bars.
  bool syncing_ = false;
};

// Panes side by side or stacked, with sashes the pointer drags; the resize cursor over a sash.
class MuSplitterGtk final : public MuSplitter, private HeadlessPeer::Content {
 public:
  // As with the scroll: the peer first, and without GTK no widget (fixed_ stays null).
  MuSplitterGtk(MuElement* parent, const char* id, int orientation, bool thin, bool keepSizes)
      : MuSplitter(parent, id, orientation, thin, keepSizes) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    fixed_ = GTK_WIDGET(g_object_ref_sink(newWindowedFixed()));
    // Connected before GtkFixed's own drawing, so the sashes are painted first and the panes over
    // them.
    g_signal_connect(fixed_, "draw", G_CALLBACK(drawSashes), this);
    g_signal_connect(fixed_, "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(fixed_, "button-release-event", G_CALLBACK(onButton), this);
    g_signal_connect(fixed_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(fixed_, "leave-notify-event", G_CALLBACK(onLeave), this);
    gtkview::showWidget(this, fixed_);
  }

  // A grab still held from a drag is released before the widget goes.
  ~MuSplitterGtk() override {
    removeAllChildren();
    if (!fixed_) return;
    if (grabbed_) gtk_grab_remove(fixed_);
    g_signal_handlers_disconnect_by_data(fixed_, this);
    g_object_unref(fixed_);
  }

  // The grab keeps motion and release coming to the splitter while the pointer is over a pane
  // during the drag.
  void beginDrag(int, const kdutil::MouseEvent&) override {
    showResizeCursor(true);
    if (fixed_ && !grabbed_) gtk_grab_add(fixed_);
    // True only when a grab was added, so endDrag and the destructor remove only a grab that
    // exists.
    grabbed_ = fixed_ != nullptr;
  }

  void endDrag(const kdutil::MouseEvent&) override {
    if (grabbed_) gtk_grab_remove(fixed_);
    grabbed_ = false;
  }

  void hoverSash(const kdutil::MouseEvent&) override { showResizeCursor(true); }

  // The sashes move with the panes, so they are drawn again.
  void layoutChildren() override {
    MuSplitter::layoutChildren();
    if (fixed_) gtk_widget_queue_draw(fixed_);
  }

 protected:
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }

 private:
  // Orientation 0 puts the panes side by side: sash positions are x coordinates and the cursor is
  // col-resize.
  bool alongX() const { return orientation == 0; }

  // Does nothing before the widget has a window or when the cursor is already as asked;
  // resizeCursor_ remembers the last state set.
  void showResizeCursor(bool on) {
    GdkWindow* window = fixed_ ? gtk_widget_get_window(fixed_) : nullptr;
    if (!window || on == resizeCursor_) return;
    resizeCursor_ = on;
    GdkCursor* cursor = on ? gdk_cursor_new_from_name(gdk_window_get_display(window),
                                                      alongX() ? "col-resize" : "row-resize")
                           : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor) g_object_unref(cursor);
  }

  // Only the splitter's own window: a pane's events are the pane's.
  bool own(GdkWindow* window) const { return window == gtk_widget_get_window(fixed_); }

  // Positions are truncated to whole pixels (12.7 gives 12); outside a drag, every event but a
  // leave sets the cursor by whether a sash is under the pointer.
  bool deliver(int type, double x, double y) {
    kdutil::MouseEvent event;
    event.type = type;
    event.x = static_cast<int>(x);
    event.y = static_cast<int>(y);
    event.source = this;
    bool taken = mouseEvent(event);
    if (type != kdutil::MouseEvent::kLeave && !dragging())
      showResizeCursor(sashAt(alongX() ? event.x : event.y) >= 0);
    return taken;
  }

  static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* splitter = static_cast<MuSplitterGtk*>(self);
    // Presses other than a single one (double presses) map to -1 and are not taken.
    if (event->button != 1 || !splitter->own(event->window)) return FALSE;
    int type = event->type == GDK_BUTTON_PRESS     ? kdutil::MouseEvent::kPress
               : event->type == GDK_BUTTON_RELEASE ? kdutil::MouseEvent::kRelease
                                                   : -1;
    return type >= 0 && splitter->deliver(type, event->x, event->y);
  }

  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* splitter = static_cast<MuSplitterGtk*>(self);
    if (!splitter->own(event->window)) return FALSE;
    return splitter->deliver(kdutil::MouseEvent::kMove, event->x, event->y);
  }

  static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    auto* splitter = static_cast<MuSplitterGtk*>(self);
    // During a drag the grab holds the pointer, and the resize cursor stays.
    if (!splitter->own(event->window) || splitter->dragging()) return FALSE;
    // deliver leaves the cursor alone for a leave, so it is reset here.
    splitter->showResizeCursor(false);
    return splitter->deliver(kdutil::MouseEvent::kLeave, event->x, event->y);
  }

  // Each sash a strip across the whole splitter.
  static gboolean drawSashes(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* splitter = static_cast<MuSplitterGtk*>(self);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    setSource(cr, "disabledText", {160, 160, 160});
    for (int i = 0, n = splitter->getChildCount(); i + 1 < n; ++i) {
      int p = splitter->sashPosition(i);
      int w = splitter->sashThicknessAt(i);
      if (w <= 0) continue;
      if (splitter->alongX())
        cairo_rectangle(cr, p, 0, w, height);
      else
        cairo_rectangle(cr, 0, p, width, w);
    }
    cairo_fill(cr);
    return FALSE;
  }

  GtkWidget* fixed_ = nullptr;
  // Whether this object holds the GTK grab.
  bool grabbed_ = false;
  bool resizeCursor_ = false;
};

MuScroll* createScroll(MuContainer* parent, const char* id, int style) {
  return new MuScrollGtk(parent, id, style);
}

MuSplitter* createSplitter(MuContainer* parent, const char* id, int orientation, bool thin,
                           bool keepSizes) {
  return new MuSplitterGtk(parent, id, orientation, thin, keepSizes);
}

MuScrollCreator headlessScroll = nullptr;
MuSplitterCreator headlessSplitter = nullptr;

}  // namespace

namespace gtkview {

// Installing remembers the factories in place before putting the GTK ones in; uninstalling puts
// the remembered ones back.
void installScrollCreators(bool install) {
  if (install) {
    headlessScroll = muScrollFactory;
    headlessSplitter = muSplitterFactory;
  }
  muScrollFactory = install ? createScroll : headlessScroll;
  muSplitterFactory = install ? createSplitter : headlessSplitter;
}

}  // namespace gtkview

}  // namespace mui
