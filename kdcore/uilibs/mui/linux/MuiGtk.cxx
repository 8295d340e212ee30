#include <mui/MuiGtk.h>

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <os/AppInfo.h>
#include <os/DisplayMetrics.h>
#include <plat/Markup.h>
#include <ui/NamedImage.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mui {

namespace {

constexpr const char* kBackendKey = "mui-backend";

// The back-ends asked for a new element, in this order: the first that makes a widget shows it.
// Kinds that derive from another come before it; the plain container comes last.
const std::vector<MuBackendGtk*>& backends() {
  static MuDialogGtk dialog;
  static MuChoiceGtk choice;
  static MuEditGtk edit;
  static MuSliderGtk slider;
  static MuLineGtk line;
  static MuImageGtk image;
  static MuStaticLabelGtk label;
  static MuFrameGtk frame;
  static MuLayoutGtk layout;
  static const std::vector<MuBackendGtk*> all{&dialog, &choice, &edit,  &slider, &line,
                                              &image,  &label,  &frame, &layout};
  return all;
}

// Where a child's widget goes: the GtkFixed of its parent's window (a dialog's below its menu
// bar).
GtkWidget* containerFor(MuElement* element) {
  MuElement* parent = element->parent();
  if (!parent || !parent->peer()) return nullptr;
  GtkWidget* widget = ui::contentOf(widgetOf(parent));
  return widget && GTK_IS_FIXED(widget) ? widget : nullptr;
}

}  // namespace

// Text measured as the dialogs show it: in the desktop's font at the dialogs' size for the line
// (a font is its line height), by Pango. The monitors and window frames are the metrics' below.
class MuiGtk::TextMetrics final : public os::DisplayMetrics {
 public:
  explicit TextMetrics(os::DisplayMetrics& below) : below_(below) {}
  ~TextMetrics() override {
    if (layout_) g_object_unref(layout_);
  }
  TextMetrics(const TextMetrics&) = delete;
  TextMetrics& operator=(const TextMetrics&) = delete;

  os::DisplayMetrics& below() { return below_; }
  // A new font or theme: measured anew.
  void forget() { widths_.clear(); }

  int lineHeight(intptr_t font) override { return below_.lineHeight(font); }
  int textExtent(intptr_t font, const char* text, size_t len) override {
    const int line = lineHeight(font);
    std::string key = std::to_string(line) + '\n';
    key.append(text, len);
    if (auto known = widths_.find(key); known != widths_.end()) return known->second;
    if (!layout_) {
      PangoContext* context = gdk_pango_context_get();
      layout_ = pango_layout_new(context);
      g_object_unref(context);
    }
    // A larger style's text is the dialogs' text scaled, as the controls draw it.
    const int base = MuiHeadless::lineHeight(plat::Markup::Style());
    PangoFontDescription* desc = fontForLine(base);
    pango_font_description_set_absolute_size(
        desc, double(pango_font_description_get_size(desc)) * line / base);
    pango_layout_set_font_description(layout_, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout_, text, static_cast<int>(len));
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    const int width = PANGO_PIXELS_CEIL(logical.width);
    if (widths_.size() >= kKept) widths_.clear();
    widths_.emplace(std::move(key), width);
    return width;
  }
  rfb::Rect frameInsets(unsigned style, unsigned exStyle) override {
    return below_.frameInsets(style, exStyle);
  }
  std::vector<Monitor> monitors() override { return below_.monitors(); }

 private:
  static constexpr size_t kKept = 4096;
  os::DisplayMetrics& below_;
  PangoLayout* layout_ = nullptr;
  std::unordered_map<std::string, int> widths_;
};

MuiGtk::MuiGtk() {
  // The lengths of a desktop's controls, in eighths of a millimetre.
  setBaseMetrics({16, 8, 22, 22, 46, 150, 32, 32});
  installViewGtkCreators(true);
  installButtonGtkCreators(true);
  installCheckGtkCreators(true);
  if (!ui::haveGtk()) return;
  metrics_ = std::make_unique<TextMetrics>(os::DisplayMetrics::current());
  os::DisplayMetrics::install(metrics_.get());
  GtkSettings* settings = gtk_settings_get_default();
  themeWatches_[0] =
      g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(onThemeSetting), this);
  themeWatches_[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                      G_CALLBACK(onThemeSetting), this);
  // Read as each window is realised: window managers and task bars group and label by these.
  if (const char* name = os::AppInfo::productNamePlain(true); *name) gdk_set_program_class(name);
  if (cairo_surface_t* logo = surfaceOf(*ui::getNamedImage("logo"), false)) {
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(logo, 0, 0, cairo_image_surface_get_width(logo),
                                                  cairo_image_surface_get_height(logo));
    cairo_surface_destroy(logo);
    if (icon) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
}

MuiGtk::~MuiGtk() {
  if (themeIdle_) g_source_remove(themeIdle_);
  for (unsigned long watch : themeWatches_)
    if (watch) g_signal_handler_disconnect(gtk_settings_get_default(), watch);
  installCheckGtkCreators(false);
  installButtonGtkCreators(false);
  installViewGtkCreators(false);
  if (metrics_ && &os::DisplayMetrics::current() == metrics_.get())
    os::DisplayMetrics::install(&metrics_->below());
}

// GTK has loaded the new theme when it tells of it; the dialogs hear of it on the loop, once for
// the settings changed together.
void MuiGtk::onThemeSetting(void*, void*, void* self) {
  auto* toolkit = static_cast<MuiGtk*>(self);
  if (toolkit->themeIdle_) return;
  toolkit->themeIdle_ = g_idle_add(
      [](void* self) -> gboolean {
        auto* toolkit = static_cast<MuiGtk*>(self);
        toolkit->themeIdle_ = 0;
        toolkit->themeChanged();
        return G_SOURCE_REMOVE;
      },
      self);
}

void MuiGtk::themeChanged() {
  if (metrics_) metrics_->forget();
  // By key: an observer may close another dialog.
  std::vector<int> keys;
  for (const auto& [key, dialog] : dialogsByKey())
    keys.push_back(key);
  for (int key : keys) {
    auto it = dialogsByKey().find(key);
    if (it == dialogsByKey().end()) continue;
    MuDialog* dialog = it->second;
    dialog->styleChanged();
    if (dialog->isVisible()) dialog->doLayout();
    dialog->sendEvent(ThemeChanged);
  }
}

bool MuiGtk::cursorPos(Point& screen) {
  if (!ui::haveGtk()) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &screen.x, &screen.y);
  return true;
}

void MuiGtk::elementCreated(MuElement* element) {
  if (!ui::haveGtk()) return;
  for (MuBackendGtk* maker : backends()) {
    GtkWidget* widget = maker->create(element);
    if (!widget) continue;
    if (GtkWidget* fixed = containerFor(element)) gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
    setElement(widget, element);
    g_object_set_data(G_OBJECT(widget), kBackendKey, maker);
    ui::bindWidget(static_cast<os::Hwnd>(element->peer()->nativeWindow()), widget);
    elementChanged(element);
    return;
  }
}

void MuiGtk::elementChanged(MuElement* element) {
  if (!ui::haveGtk() || !element->peer()) return;
  GtkWidget* widget = widgetOf(element);
  auto* maker = widget
                    ? static_cast<MuBackendGtk*>(g_object_get_data(G_OBJECT(widget), kBackendKey))
                    : nullptr;
  if (!widget) return;
  syncing_ = true;
  // The views of linux/MuViewsGtk.h bring their widgets up to date themselves.
  if (maker) maker->update(element, widget);
  // On the control itself (an edit's field, not the box with its label); a screen reader reads
  // it as the control's description.
  GtkWidget* tipped = controlOf(widget) ? controlOf(widget) : widget;
  std::string tip = headlessPeer(element)->tooltip();
  if (tip.empty()) tip = MuEditGtk::cutPlaceholder(widget);
  gchar* shown = gtk_widget_get_tooltip_text(tipped);
  if (tip != (shown ? shown : ""))
    gtk_widget_set_tooltip_text(tipped, tip.empty() ? nullptr : tip.c_str());
  g_free(shown);
  bool enabled = headlessPeer(element)->enabled();
  if (gtk_widget_get_sensitive(widget) != enabled) {
    // The focus goes on to the next control rather than nowhere.
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    if (!enabled && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
      gtk_widget_child_focus(top, GTK_DIR_TAB_FORWARD);
    gtk_widget_set_sensitive(widget, enabled);
  }
  syncing_ = false;
}

bool MuiGtk::elementFocused(MuElement* element) {
  if (!ui::haveGtk() || !element->peer()) return true;
  GtkWidget* widget = widgetOf(element);
  if (!widget) return true;
  // Only into a dialog that shows, or that will run its own loop when it does (GTK keeps the
  // focus of a hidden window for when it shows): a hidden dialog's control does not take it.
  MuDialog* dialog = MuDialog::getDialog(element);
  if (!dialog || (!dialog->isVisible() && !(dialog->dialogFlags & MuDialog::kModal))) return false;
  if (GtkWidget* control = controlOf(widget)) widget = control;
  gtk_widget_grab_focus(widget);
  return true;
}

void MuiGtk::editSelectionSet(MuEdit* edit, int from, int to) {
  if (!ui::haveGtk() || !edit->peer()) return;
  if (GtkWidget* widget = widgetOf(edit)) {
    syncing_ = true;
    MuEditGtk::select(widget, from, to);
    syncing_ = false;
  }
}

bool MuiGtk::editSelection(MuEdit* edit, int* from, int* to) {
  if (!ui::haveGtk() || !edit->peer()) return false;
  GtkWidget* widget = widgetOf(edit);
  if (!widget) return false;
  MuEditGtk::selection(widget, from, to);
  return true;
}

bool MuiGtk::choiceControlSize(MuChoice* choice, Size* size) {
  if (!ui::haveGtk() || !choice->peer()) return false;
  GtkWidget* widget = widgetOf(choice);
  if (!widget || !controlOf(widget)) return false;
  *size = MuChoiceGtk::controlSize(choice, widget);
  return true;
}

void MuiGtk::defaultButtonChanged(MuElement* before, MuElement* now) {
  if (ui::haveGtk()) defaultButtonGtkChanged(before, now);
}

}  // namespace mui
