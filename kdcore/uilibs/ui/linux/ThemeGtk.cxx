/*
 * Theme wraps a GTK style context for one CSS node, named by the class name and appended under the
 * window's widget path. Each query first turns the part state into GTK state flags and then reads
 * or renders from that context. Without GTK, open returns a Theme with a null style, and every
 * query returns false so callers can draw their own way. installThemeColours registers a
 * window-level style context, built on first use, as the process's provider of named system
 * colours.
 */
#include <ui/Theme.h>
#include <ui/linux/GtkBinding.h>

#include <plat/getColor.h>

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

namespace ui {

Theme Theme::open(os::Hwnd window, const char* className) {
  if (!haveGtk()) return Theme(nullptr);
  GtkWidget* widget = widgetOf(window);
  // The widget's own path is copied so that appending to it leaves the widget untouched; with no
  // widget, the node sits at the root of an empty path.
  GtkWidgetPath* path =
      widget ? gtk_widget_path_copy(gtk_widget_get_path(widget)) : gtk_widget_path_new();
  // A node of no type, known only by its object name, is matched by CSS selectors on that name
  // (for example "button").
  gtk_widget_path_append_type(path, G_TYPE_NONE);
  gtk_widget_path_iter_set_object_name(path, -1, className);
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  gtk_widget_path_unref(path);
  return Theme(style);
}

Theme::~Theme() {
  if (style_) g_object_unref(style_);
}

bool Theme::isAppThemed() {
  return haveGtk();
}

// Any state not listed falls back to normal. The flags replace the previous state and are never
// combined.
void Theme::setState(int state) {
  GtkStateFlags flags = GTK_STATE_FLAG_NORMAL;
  switch (state) {
    case kHot:
      flags = GTK_STATE_FLAG_PRELIGHT;
      break;
    case kPressed:
      flags = GTK_STATE_FLAG_ACTIVE;
      break;
    case kDisabled:
      flags = GTK_STATE_FLAG_INSENSITIVE;
      break;
    case kFocused:
      flags = GTK_STATE_FLAG_FOCUSED;
      break;
  }
  // There is no null check here: every caller tests style_ before calling.
  gtk_style_context_set_state(style_, flags);
}

bool Theme::drawBackground(cairo_t* cr, int, int state, const rfb::Rect& r, const rfb::Rect& clip) {
  if (!style_) return false;
  setState(state);
  cairo_save(cr);
  // An empty clip means that no clipping is applied.
  if (!clip.isEmpty()) {
    cairo_rectangle(cr, clip.x1, clip.y1, clip.width(), clip.height());
    cairo_clip(cr);
  }
  gtk_render_background(style_, cr, r.x1, r.y1, r.width(), r.height());
  // The frame is rendered after the background so the border lies on top of it.
  gtk_render_frame(style_, cr, r.x1, r.y1, r.width(), r.height());
  cairo_restore(cr);
  return true;
}

// The content is r shrunk by border plus padding on each side. For example, r (0,0,100,30) with
// border 1 and padding 4 gives (5,5,95,25).
bool Theme::backgroundContentRect(int, int state, const rfb::Rect& r, rfb::Rect* content) {
  if (!style_) return false;
  setState(state);
  GtkBorder border, padding;
  GtkStateFlags flags = gtk_style_context_get_state(style_);
  gtk_style_context_get_border(style_, flags, &border);
  gtk_style_context_get_padding(style_, flags, &padding);
  *content = rfb::Rect(r.x1 + border.left + padding.left, r.y1 + border.top + padding.top,
                       r.x2 - border.right - padding.right, r.y2 - border.bottom - padding.bottom);
  return true;
}

bool Theme::color(int, int state, plat::Rgb* out) {
  if (!style_) return false;
  setState(state);
  GdkRGBA c;
  gtk_style_context_get_color(style_, gtk_style_context_get_state(style_), &c);
  *out = plat::Rgb{int(c.red * 255 + 0.5), int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5)};
  return true;
}

bool Theme::margins(int, int state, rfb::Rect* out) {
  if (!style_) return false;
  setState(state);
  GtkBorder m;
  gtk_style_context_get_margin(style_, gtk_style_context_get_state(style_), &m);
  *out = rfb::Rect(m.left, m.top, m.right, m.bottom);
  return true;
}

bool Theme::partSize(int, int state, rfb::Point* out) {
  if (!style_) return false;
  setState(state);
  int w = 0, h = 0;
  // The property list ends with nullptr; values are the CSS min-width and min-height in pixels.
  gtk_style_context_get(style_, gtk_style_context_get_state(style_), "min-width", &w, "min-height",
                        &h, nullptr);
  *out = rfb::Point(w, h);
  return true;
}

namespace {

// The colour roles of the user interface, from the theme's named colours (GTK's Adwaita names
// them these ways).
class ThemeColours : public plat::SysColors {
 public:
  // Maps a role name to a GTK named colour. An unknown role, a null name or a colour the theme
  // lacks returns false and leaves out untouched.
  bool getColor(const char* name, plat::Rgb* out) override {
    static const struct {
      const char* role;
      const char* themeName;
    } kRoles[] = {
        {"contentBg", "theme_base_color"},
        {"contentText", "theme_text_color"},
        {"disabledText", "insensitive_fg_color"},
        {"buttonBg", "theme_bg_color"},
        {"buttonText", "theme_fg_color"},
        {"selectedBg", "theme_selected_bg_color"},
        {"selectedBd", "borders"},
        {"selectedText", "theme_selected_fg_color"},
        {"inactiveBg", "theme_unfocused_bg_color"},
        {"inactiveBd", "unfocused_borders"},
    };
    if (!name) return false;
    for (const auto& r : kRoles) {
      if (strcmp(r.role, name) != 0) continue;
      GdkRGBA c;
      if (!gtk_style_context_lookup_color(style(), r.themeName, &c)) return false;
      *out = plat::Rgb{int(c.red * 255 + 0.5), int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5)};
      return true;
    }
    return false;
  }

  // Dark when each part of the window background is at most 128.
  bool isDark() override {
    plat::Rgb bg;
    if (!getColor("buttonBg", &bg)) return false;
    // For example, (64,64,64) is dark but (200,100,100) is not; a theme without the colour counts
    // as light.
    return bg.r <= 128 && bg.g <= 128 && bg.b <= 128;
  }

 private:
  // Built on the first lookup with a window path and then reused.
  GtkStyleContext* style() {
    if (!style_) {
      GtkWidgetPath* path = gtk_widget_path_new();
      gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
      style_ = gtk_style_context_new();
      gtk_style_context_set_path(style_, path);
      gtk_widget_path_unref(path);
    }
    return style_;
  }

  GtkStyleContext* style_ = nullptr;
};

}  // namespace

void installThemeColours() {
  // The instance lives until the process ends; call_once registers it only once, however often or
  // concurrently this is called.
  static ThemeColours colours;
  static std::once_flag once;
  std::call_once(once, [] { plat::setSysColorsImpl(&colours); });
}

}  // namespace ui
