// Buttons on a display: a GtkButton that GTK draws for a plain text button, and that draws
// itself with cairo (its pictures for the normal, hot and pressed states, stretched between its
// insets, a frame from the theme, the drop-down arrow, the hyperlink look and the focus mark)
// for every other kind. See MuCommonGtk.h.
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <plat/getColor.h>
#include <ui/Fonts.h>
#include <ui/NamedImage.h>
#include <ui/Shield.h>
#include <ui/linux/GtkBinding.h>

#include <algorithm>
#include <array>
#include <string>

namespace mui {

namespace {

// The flags; 0x2 and 0x10 keep the keyboard focus away.
constexpr int kDropDown = 0x1, kNoTabStop = 0x2, kFrameWhenActive = 0x4, kNoFrame = 0x8,
              kNoFocus = 0x10;
constexpr int kShieldWidth = 80, kDropDownWidth = 40, kImageGap = 8, kPadding = 8,
              kTextPadding = 24, kImagePadding = 16, kBareImagePadding = 12, kArrowWidth = 16;
// The desktop's colour for links.
constexpr plat::Rgb kLinkColour{0x00, 0x66, 0xcc};

int s(int units) {
  return ui::scaleByPpmm(units);
}

MuButtonCreator headlessButton = nullptr;

// GTK marks the window's default button with the style class "default", which the usual themes
// draw as any other button: ours is drawn framed in the theme's selection colour, as a desktop
// shows the button that Return presses.
void markableDefault(GtkWidget* button) {
  static const bool styled = addScreenStyle(
      "button.mui-button.default:not(:disabled) { border-color: @theme_selected_bg_color; "
      "box-shadow: inset 0 0 0 1px @theme_selected_bg_color; }");
  if (styled) gtk_style_context_add_class(gtk_widget_get_style_context(button), "mui-button");
}

class MuButtonGtk final : public MuButton, private HeadlessPeer::Content {
 public:
  MuButtonGtk(MuElement* parent, const char* id, const char* label, int type, int flags,
              int alignment)
      : MuButton(parent, id, label, type, flags, alignment) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    button_ = gtk_button_new();
    if (buttonFlags & (kNoTabStop | kNoFocus)) gtk_widget_set_can_focus(button_, FALSE);
    compact(button_);
    markableDefault(button_);
    // Before the binding's own: a drawn button paints everything itself.
    g_signal_connect(button_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
    g_signal_connect_swapped(button_, "notify::tooltip-text", G_CALLBACK(onTooltip), this);
    gtkview::showWidget(this, button_);
    apply();
  }

  ~MuButtonGtk() override {
    if (button_) g_signal_handlers_disconnect_by_data(button_, this);
  }

  void setLabel(const char* text) override {
    MuButton::setLabel(text);
    apply();
  }
  void setImage(const char* name, Size size, int index) override {
    MuButton::setImage(name, size, index);
    if (index < 0 || index >= kSlots) return;
    Surface picture;
    if (name) picture = surfaceOf(*ui::getNamedImage(name, rfb::Point(size.width, size.height)));
    slots_[index] = std::move(picture);
    apply();
  }
  void setImageData(const rfb::PixelBuffer& picture, int index) override {
    if (index < 0 || index >= kSlots) return;
    slots_[index] = surfaceOf(picture);
    apply();
  }
  void setInsets(Point leftTop, Point rightBottom) override {
    MuButton::setInsets(leftTop, rightBottom);
    apply();
  }
  void setShield(bool on) override {
    MuButton::setShield(on);
    apply();
  }

  // A text colour makes the button draw itself.
  void styleChanged() override {
    MuButton::styleChanged();
    if (peer()) apply();
  }

  // GTK's default look (the window's default widget) on a native button; a button that turns
  // drawn loses it, and turning native again does not bring it back.
  void showAsDefault(bool on) {
    if (!button_) return;
    on = on && !ownerDrawn();
    GtkWidget* top = gtk_widget_get_toplevel(button_);
    GtkWindow* window = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    if (on) {
      gtk_widget_set_can_default(button_, TRUE);
      if (window) gtk_window_set_default(window, button_);
      return;
    }
    if (window && gtk_window_get_default_widget(window) == button_)
      gtk_window_set_default(window, nullptr);
    gtk_widget_set_can_default(button_, FALSE);
  }

  // Everything but a plain text button draws itself.
  bool ownerDrawn() {
    return type != kNormal || (buttonFlags & (kNoFrame | kDropDown | kFrameWhenActive)) ||
           slots_[0] || effectiveStyle().colour.c_str();
  }

 private:
  static constexpr int kSlots = 3;
  struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
  static Surface surfaceOf(const rfb::PixelBuffer& picture) {
    return Surface(mui::surfaceOf(picture, false));
  }
  static Size sizeOf(const Surface& s) {
    if (!s) return {};
    return {cairo_image_surface_get_width(s.get()), cairo_image_surface_get_height(s.get())};
  }
  HeadlessPeer* hp() { return static_cast<HeadlessPeer*>(peer()); }

  int contentWidth(int) override {
    Size t = hp()->textSize(label());
    Size image = sizeOf(slots_[0]);
    bool hasLabel = label() && *label();
    if (type == kCustom)
      return std::max(t.width + insetLeftTop.x + insetRightBottom.x, image.width);
    int w = t.width;
    if (shield) w += s(kShieldWidth);
    if (buttonFlags & kDropDown) w += s(kDropDownWidth);
    if (image.width > 0) {
      w += image.width;
      if (hasLabel || (type == kNormal && !(buttonFlags & kNoFrame))) w += s(kImageGap);
    }
    if (type == kHyperlink || (buttonFlags & kNoFrame) || !hasLabel) return w;
    w = std::max(w + s(kTextPadding), metrics().buttonWidth);
    // GTK draws a plain button with the theme's padding and border round its label: never less
    // than it asks for, or it takes the room beside it.
    if (button_ && !ownerDrawn()) w = std::max(w, naturalSize(button_, -1).width);
    return w;
  }

  int contentHeightForWidth(int width) override {
    Size image = sizeOf(slots_[0]);
    bool hasLabel = label() && *label();
    if (type == kCustom) {
      int wrapped =
          hasLabel ? hp()->textSize(label(), width - insetLeftTop.x - insetRightBottom.x).height
                   : 0;
      return std::max(wrapped + insetLeftTop.y + insetRightBottom.y, image.height);
    }
    // A native button wraps its label; a drawn one keeps it on one line.
    int h = !hasLabel      ? 0
            : ownerDrawn() ? hp()->lineHeight()
                           : hp()->textSize(label(), width).height;
    bool bare = type == kHyperlink || (buttonFlags & kNoFrame);
    if (image.height > 0) {
      h = std::max(h, image.height);
      if (!bare) h += hasLabel ? s(kImagePadding) : s(kBareImagePadding);
    }
    if (bare || !hasLabel) return h;
    return std::max(h, metrics().controlHeight);
  }

  // Brings the widget up to the button: drawn or native, its label, the pointer's shape.
  void apply() {
    hp()->contentChanged();
    if (!button_) return;
    const bool drawn = ownerDrawn();
    drawnBySelf(button_, drawn);
    if (drawn) {
      showAsDefault(false);
      // Nothing of GTK's own content.
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button_)))
        gtk_container_remove(GTK_CONTAINER(button_), child);
    } else {
      gtk_button_set_label(GTK_BUTTON(button_), ui::gtkMnemonic(label()).c_str());
      gtk_button_set_use_underline(GTK_BUTTON(button_), TRUE);
      ui::setShieldIcon(static_cast<os::Hwnd>(peer()->nativeWindow()), shield, false);
    }
    if (type == kHyperlink)
      ui::setCursor(static_cast<os::Hwnd>(peer()->nativeWindow()), ui::Cursor::Hand);
    nameForReaders();
    gtk_widget_queue_draw(button_);
  }

  // A drawn button holds no GTK label, and a picture alone says nothing: a screen reader hears
  // the label without its access-key mark, or else the tool tip.
  void nameForReaders() {
    std::string name;
    for (const char* c = label() ? label() : ""; *c; ++c) {
      if (*c == '&' && *++c == '\0') break;
      name += *c;
    }
    if (name.empty()) name = hp()->tooltip();
    atk_object_set_name(gtk_widget_get_accessible(button_), name.c_str());
  }
  static void onTooltip(void* self) { static_cast<MuButtonGtk*>(self)->nameForReaders(); }

  static void onClicked(GtkButton*, void* self) {
    auto* button = static_cast<MuButtonGtk*>(self);
    if (button->isActive()) button->sendEvent(Activated);
  }

  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, void* self) {
    auto* button = static_cast<MuButtonGtk*>(self);
    if (!button->ownerDrawn()) return FALSE;
    button->draw(widget, cr);
    return TRUE;
  }

  // The label on one line in the button's font, placed in r by the alignment and centred
  // vertically; the rectangle it took.
  rfb::Rect drawLabel(GtkWidget* widget, cairo_t* cr, const rfb::Rect& r, const GdkRGBA& colour) {
    if (!label() || !*label()) return rfb::Rect(r.x1, r.y1, r.x1, r.y2);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    gchar* escaped = g_markup_escape_text(ui::gtkMnemonic(label()).c_str(), -1);
    std::string markup = escaped;
    g_free(escaped);
    if (type == kHyperlink) markup = "<u>" + markup + "</u>";
    pango_layout_set_markup_with_accel(layout, markup.c_str(), -1, '_', nullptr);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    int x = alignment == 1 ? r.x1 + (r.width() - tw) / 2 : alignment == 2 ? r.x2 - tw : r.x1;
    int y = r.y1 + (r.height() - th) / 2;
    cairo_save(cr);
    cairo_rectangle(cr, r.x1, r.y1, r.width(), r.height());
    cairo_clip(cr);
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return rfb::Rect(x, y, x + tw, y + th);
  }

  GdkRGBA textColour(GtkStyleContext* style) {
    plat::Rgb rgb;
    if (type == kHyperlink) {
      rgb = kLinkColour;
    } else if (const char* name = effectiveStyle().colour.c_str()) {
      plat::getColor(name, &rgb);
    } else if (type == kNormal) {
      GdkRGBA theme;
      gtk_style_context_get_color(style, gtk_style_context_get_state(style), &theme);
      return theme;
    }
    return GdkRGBA{rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, 1.0};
  }

  void draw(GtkWidget* widget, cairo_t* cr) {
    const rfb::Rect r(0, 0, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget));
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    const GtkStateFlags state = gtk_widget_get_state_flags(widget);
    const bool enabled = isActive();
    const bool pressed = enabled && (state & GTK_STATE_FLAG_ACTIVE);
    const bool hot = enabled && (state & GTK_STATE_FLAG_PRELIGHT);
    const bool focused = gtk_widget_has_visible_focus(widget);

    if (type == kCustom) {
      const Surface& picture = pressed && slots_[2] ? slots_[2]
                               : hot && slots_[1]   ? slots_[1]
                                                    : slots_[0];
      if (picture) drawNineSlice(cr, picture.get(), r, !enabled);
      rfb::Rect inner(r.x1 + insetLeftTop.x, r.y1 + insetLeftTop.y, r.x2 - insetRightBottom.x,
                      r.y2 - insetRightBottom.y);
      drawLabel(widget, cr, inner, textColour(style));
      if (focused) gtk_render_focus(style, cr, r.x1, r.y1, r.width(), r.height());
      return;
    }

    // The theme's frame, in the state GTK keeps on the widget.
    bool frame = type == kNormal && !(buttonFlags & kNoFrame);
    if (frame && (buttonFlags & kFrameWhenActive)) frame = enabled && (pressed || hot || focused);
    if (frame) {
      gtk_render_background(style, cr, r.x1, r.y1, r.width(), r.height());
      gtk_render_frame(style, cr, r.x1, r.y1, r.width(), r.height());
    }

    rfb::Rect content = r;
    if (buttonFlags & kDropDown) content.x2 -= s(kDropDownWidth);
    const int padLeft = alignment == 0 ? s(kPadding) : 0;
    const int padRight = alignment == 2 ? s(kPadding) : 0;
    const Size image = sizeOf(slots_[0]);
    const cairo_surface_t* picture = slots_[0].get();
    const GdkRGBA colour = textColour(style);
    int imageX;
    if (label() && *label()) {
      rfb::Rect text(content.x1 + padLeft, content.y1, content.x2 - padRight, content.y2);
      int lead = image.width > 0 ? image.width + s(kImageGap) : 0;
      if (shield) lead += shieldWidth();
      text.x1 += lead;
      rfb::Rect landed = drawLabel(widget, cr, text, colour);
      imageX = landed.x1 - lead;
    } else {
      int free = content.width() - padLeft - padRight - image.width;
      imageX = content.x1 + padLeft + alignment * free / 2;
    }
    if (picture) {
      drawPicture(cr, slots_[0].get(), imageX, content.y1 + (content.height() - image.height) / 2,
                  !enabled);
      imageX += image.width + s(kImageGap);
    }
    if (shield) drawShield(cr, imageX, content, !enabled);

    if (buttonFlags & kDropDown) drawArrow(cr, rfb::Rect(content.x2, r.y1, r.x2, r.y2), colour);
    if (focused) {
      rfb::Rect f = r;
      if (frame) f = rfb::Rect(r.x1 + 2, r.y1 + 2, r.x2 - 2, r.y2 - 2);
      gtk_render_focus(style, cr, f.x1, f.y1, f.width(), f.height());
    }
  }

  static int shieldWidth() {
    const os::DibPixelBuffer* icon = ui::shieldIconBitmap();
    return icon ? icon->width() + s(kImageGap) : 0;
  }
  static void drawShield(cairo_t* cr, int x, const rfb::Rect& content, bool greyed) {
    const os::DibPixelBuffer* icon = ui::shieldIconBitmap();
    if (!icon) return;
    cairo_surface_t* surface = mui::surfaceOf(*icon, greyed);
    if (!surface) return;
    cairo_set_source_surface(cr, surface, x, content.y1 + (content.height() - icon->height()) / 2);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
  }

  static void drawPicture(cairo_t* cr, cairo_surface_t* picture, int x, int y, bool greyed) {
    cairo_surface_t* grey = greyed ? greyOf(picture) : nullptr;
    cairo_set_source_surface(cr, grey ? grey : picture, x, y);
    cairo_paint(cr);
    if (grey) cairo_surface_destroy(grey);
  }

  // The picture through the grey operator, as a disabled control shows it.
  static cairo_surface_t* greyOf(cairo_surface_t* picture) {
    const int w = cairo_image_surface_get_width(picture),
              h = cairo_image_surface_get_height(picture);
    cairo_surface_t* grey = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(picture);
    const unsigned char* from = cairo_image_surface_get_data(picture);
    unsigned char* to = cairo_image_surface_get_data(grey);
    const int fromStride = cairo_image_surface_get_stride(picture),
              toStride = cairo_image_surface_get_stride(grey);
    for (int y = 0; y < h; ++y) {
      auto* src = reinterpret_cast<const uint32_t*>(from + y * fromStride);
      auto* dst = reinterpret_cast<uint32_t*>(to + y * toStride);
      for (int x = 0; x < w; ++x) {
        uint32_t p = src[x];
        uint32_t g =
            (19661 * ((p >> 16) & 0xff) + 38666 * ((p >> 8) & 0xff) + 7209 * (p & 0xff)) >> 16;
        dst[x] = (p & 0xff000000) | (g << 16) | (g << 8) | g;
      }
    }
    cairo_surface_mark_dirty(grey);
    return grey;
  }

  // The picture stretched to r with the insets as fixed borders: corners as they are, edges
  // stretched along their length, the centre both ways.
  void drawNineSlice(cairo_t* cr, cairo_surface_t* picture, const rfb::Rect& r, bool greyed) {
    cairo_surface_t* grey = greyed ? greyOf(picture) : nullptr;
    cairo_surface_t* source = grey ? grey : picture;
    const int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
    // Borders no wider than the picture or the button allow.
    const int l = std::clamp(insetLeftTop.x, 0, std::min(w, r.width())),
              t = std::clamp(insetLeftTop.y, 0, std::min(h, r.height()));
    const int rr = std::clamp(insetRightBottom.x, 0, std::min(w - l, r.width() - l)),
              b = std::clamp(insetRightBottom.y, 0, std::min(h - t, r.height() - t));
    const int sx[4] = {0, l, w - rr, w}, sy[4] = {0, t, h - b, h};
    const int dx[4] = {r.x1, r.x1 + l, r.x2 - rr, r.x2}, dy[4] = {r.y1, r.y1 + t, r.y2 - b, r.y2};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        const int sw = sx[col + 1] - sx[col], sh = sy[row + 1] - sy[row];
        const int dw = dx[col + 1] - dx[col], dh = dy[row + 1] - dy[row];
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
        cairo_save(cr);
        cairo_rectangle(cr, dx[col], dy[row], dw, dh);
        cairo_clip(cr);
        cairo_translate(cr, dx[col], dy[row]);
        cairo_scale(cr, double(dw) / sw, double(dh) / sh);
        // A part of its own, so that stretching blends no pixels of the parts beside it.
        cairo_surface_t* part =
            cairo_surface_create_for_rectangle(source, sx[col], sy[row], sw, sh);
        cairo_set_source_surface(cr, part, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(part);
      }
    if (grey) cairo_surface_destroy(grey);
  }

  // A down-pointing triangle of odd width, rows of one pixel, each one pixel shorter at both
  // ends than the one above.
  static void drawArrow(cairo_t* cr, const rfb::Rect& strip, const GdkRGBA& colour) {
    int width = s(kArrowWidth) | 1;
    int rows = (width + 1) / 2;
    int x = strip.x1 + (strip.width() - width) / 2, y = strip.y1 + (strip.height() - rows) / 2;
    gdk_cairo_set_source_rgba(cr, &colour);
    for (int i = 0; i < rows; ++i)
      cairo_rectangle(cr, x + i, y + i, width - 2 * i, 1);
    cairo_fill(cr);
  }

  GtkWidget* button_ = nullptr;
  std::array<Surface, kSlots> slots_;
};

MuButton* createButton(MuContainer* parent, const char* id, const char* label, int type, int flags,
                       int alignment) {
  return new MuButtonGtk(parent, id, label, type, flags, alignment);
}

}  // namespace

void defaultButtonGtkChanged(MuElement* before, MuElement* now) {
  if (auto* button = dynamic_cast<MuButtonGtk*>(before)) button->showAsDefault(false);
  if (auto* button = dynamic_cast<MuButtonGtk*>(now)) button->showAsDefault(true);
}

void installButtonGtkCreators(bool install) {
  if (install) headlessButton = muButtonFactory;
  muButtonFactory = install ? createButton : headlessButton;
}

}  // namespace mui
