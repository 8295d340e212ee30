// Check boxes and radio buttons on a display: GTK's own, or, with an image base name, a button
// that draws the picture of its state ("off-", "on-" or "ind-" before the name) and its label.
// See MuCommonGtk.h.
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <ui/Fonts.h>
#include <ui/NamedImage.h>
#include <ui/linux/GtkBinding.h>

#include <array>
#include <string>

namespace mui {

namespace {

constexpr const char* kNoneKey = "mui-none";
constexpr int kImageGap = 6;

MuCheckCreator headlessCheck = nullptr;

class MuCheckGtk final : public MuCheck, private HeadlessPeer::Content {
 public:
  static constexpr int kOff = 0, kOn = 1, kIndeterminate = 2;

  MuCheckGtk(MuElement* parent, const char* id, const char* label, int type, MuCheck* source,
             const char* imageBase)
      : MuCheck(parent, id, label, type, source) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (imageBase) {
      static const char* const kPrefixes[] = {"off-", "on-", "ind-"};
      for (int i = 0; i < 3; ++i)
        images_[i] = ui::getNamedImage((kPrefixes[i] + std::string(imageBase)).c_str());
    }
    if (!ui::haveGtk()) return;
    widget_ = imageBase ? gtk_button_new() : newToggle();
    compact(widget_);
    if (imageBase) {
      drawnBySelf(widget_, true);
      g_signal_connect(widget_, "draw", G_CALLBACK(onDraw), this);
      g_signal_connect(widget_, "clicked", G_CALLBACK(onClicked), this);
    } else {
      g_signal_connect(widget_, "toggled", G_CALLBACK(onToggled), this);
    }
    gtkview::showWidget(this, widget_);
    showState();
  }

  ~MuCheckGtk() override {
    if (widget_) g_signal_handlers_disconnect_by_data(widget_, this);
  }

  void setValue(bool checked) override {
    state_ = checked ? kOn : kOff;
    showState();
  }
  bool getValue() override { return state_ == kOn; }
  void setIndeterminate() override {
    state_ = kIndeterminate;
    showState();
  }
  bool isIndeterminate() override { return state_ == kIndeterminate; }
  void setLabel(const char* text) override {
    MuCheck::setLabel(text);
    showState();
  }

 private:
  HeadlessPeer* hp() { return static_cast<HeadlessPeer*>(peer()); }
  bool drawn() const { return images_[0].get() != nullptr; }
  Size imageSize(int index) const {
    const ui::NamedImagePtr& image = images_[index];
    return image ? Size{image->width(), image->height()} : Size{};
  }

  // GTK's own mark needs the theme's width, so a native check keeps the headless measure.
  int markWidth() {
    if (drawn()) return ui::scaleByPpmm(kImageGap) + imageSize(0).width;
    return hp()->lineHeight() + metrics().labelGap;
  }
  int contentWidth(int) override { return markWidth() + hp()->textSize(label()).width; }
  int contentHeightForWidth(int width) override {
    int text = hp()->textSize(label(), width - markWidth()).height;
    return std::max(text, drawn() ? imageSize(0).height : hp()->lineHeight());
  }

  GtkWidget* newToggle() {
    std::string text = ui::gtkMnemonic(label());
    if (type != kRadio) return gtk_check_button_new_with_mnemonic(text.c_str());
    // One GTK group per group of the dialog, so that GTK clears the others as the group does.
    // GTK keeps one member of a group on: a hidden one stands for "none chosen".
    GtkWidget* none = nullptr;
    for (MuCheck* member : group()->members)
      if (GtkWidget* other = member == this ? nullptr : widgetOf(member)) {
        none = GTK_WIDGET(g_object_get_data(G_OBJECT(other), kNoneKey));
        if (none) break;
      }
    if (!none)
      none = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
    else
      g_object_ref(none);
    GtkWidget* radio =
        gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(none), text.c_str());
    g_object_set_data_full(G_OBJECT(radio), kNoneKey, none, g_object_unref);
    return radio;
  }

  // Shows the state and the label; the widget's signals meanwhile are not the user's.
  void showState() {
    hp()->contentChanged();
    if (!widget_) return;
    syncing_ = true;
    if (drawn()) {
      gtk_widget_queue_draw(widget_);
    } else {
      gtk_button_set_label(GTK_BUTTON(widget_), ui::gtkMnemonic(label()).c_str());
      auto* toggle = GTK_TOGGLE_BUTTON(widget_);
      auto* none = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget_), kNoneKey));
      gtk_toggle_button_set_inconsistent(toggle, state_ == kIndeterminate);
      if (state_ == kOn)
        gtk_toggle_button_set_active(toggle, TRUE);
      else if (none && gtk_toggle_button_get_active(toggle))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
      else if (!none)
        gtk_toggle_button_set_active(toggle, FALSE);
    }
    syncing_ = false;
  }

  // The user's click: unchecked becomes checked, checked and indeterminate unchecked.
  void toggled() {
    setValue(state_ == kOff);
    sendEvent(Changed);
  }

  static void onToggled(GtkToggleButton* toggle, void* self) {
    auto* check = static_cast<MuCheckGtk*>(self);
    if (check->syncing_ || gtkToolkit().syncing()) return;
    // A radio button that GTK clears is cleared by its group as the other one reports.
    if (check->type == kRadio && !gtk_toggle_button_get_active(toggle)) return;
    check->toggled();
  }

  static void onClicked(GtkButton*, void* self) {
    auto* check = static_cast<MuCheckGtk*>(self);
    if (check->isActive()) check->toggled();
  }

  // The picture of the state at the top left, the label beside it in the theme's colour, the
  // focus mark around the label.
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, void* self) {
    auto* check = static_cast<MuCheckGtk*>(self);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const ui::NamedImagePtr& image =
        check->images_[check->state_] ? check->images_[check->state_] : check->images_[0];
    int x = 0;
    if (cairo_surface_t* surface = surfaceOf(*image, !check->isActive())) {
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(surface);
      x = image->width() + ui::scaleByPpmm(kImageGap);
    }
    const char* label = check->label();
    if (!label || !*label) return TRUE;
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    gchar* escaped = g_markup_escape_text(ui::gtkMnemonic(label).c_str(), -1);
    pango_layout_set_markup_with_accel(layout, escaped, -1, '_', nullptr);
    g_free(escaped);
    pango_layout_set_width(layout, std::max(1, width - x) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GdkRGBA colour;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_move_to(cr, x, 0);
    pango_cairo_show_layout(cr, layout);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    g_object_unref(layout);
    if (gtk_widget_has_visible_focus(widget))
      gtk_render_focus(style, cr, x, 0, std::min(tw, width - x), std::min(th, height));
    return TRUE;
  }

  int state_ = kOff;
  std::array<ui::NamedImagePtr, 3> images_;
  GtkWidget* widget_ = nullptr;
  bool syncing_ = false;
};

MuCheck* createCheck(MuContainer* parent, const char* id, const char* label, int type,
                     MuCheck* source, const char* imageBase) {
  return new MuCheckGtk(parent, id, label, type, source, imageBase);
}

}  // namespace

void installCheckGtkCreators(bool install) {
  if (install) headlessCheck = muCheckFactory;
  muCheckFactory = install ? createCheck : headlessCheck;
}

}  // namespace mui
