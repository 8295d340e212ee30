// Superboxes (a label and a GtkEntry, with the owner's pop-up below), selectable static texts
// and markup texts (GtkLabels, the markup in Pango's form). See MuViewsGtk.h.
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuList.h>
#include <mui/MuText.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <plat/Exception.h>
#include <plat/getColor.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace mui {

namespace {

constexpr const char* kSuperboxKey = "mui-superbox";

// The key symbol and modifiers as the superbox's owner reads them.
int keysymOf(const GdkEventKey* event) {
  int key = static_cast<int>(event->keyval);
  if (event->state & GDK_SHIFT_MASK) key |= 0x2000000;
  if (event->state & GDK_CONTROL_MASK) key |= 0x4000000;
  if (event->state & GDK_MOD1_MASK) key |= 0x8000000;
  return key;
}

// An edit field with a label beside it and the owner's pop-up below it. Text set by code raises
// no change; typing does. While the pop-up shows, a click anywhere else in the dialog or the
// field losing the focus hides it, a click in the field only hides it, and the wheel does
// nothing.
class MuSuperboxGtk final : public MuSuperbox, private HeadlessPeer::Content {
 public:
  MuSuperboxGtk(MuElement* parent, const char* id, const char* label, KeyCallback* keyCallback)
      : MuSuperbox(parent, id, label, keyCallback) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    entry_ = GTK_ENTRY(g_object_ref_sink(gtk_entry_new()));
    GtkWidget* box = labelled(label, GTK_WIDGET(entry_));
    g_object_set_data(G_OBJECT(entry_), kSuperboxKey, this);
    g_signal_connect(entry_, "changed", G_CALLBACK(onChanged), this);
    g_signal_connect(entry_, "button-press-event", G_CALLBACK(onFieldPress), this);
    g_signal_connect(entry_, "focus-out-event", G_CALLBACK(onFocusOut), this);
    gtkview::showWidget(this, box);
  }

  ~MuSuperboxGtk() override {
    watchDialog(false);
    if (!entry_) return;
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_object_set_data(G_OBJECT(entry_), kSuperboxKey, nullptr);
    g_object_unref(entry_);
  }

  // A key of the dialog while the field has the focus, before the dialog's buttons or the field
  // itself see it (the dialog's window hears of it first).
  static bool takesKey(GtkWidget* window, GdkEventKey* event) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    auto* box = focus
                    ? static_cast<MuSuperboxGtk*>(g_object_get_data(G_OBJECT(focus), kSuperboxKey))
                    : nullptr;
    return box && box->keyPressed(event);
  }

  void showPopup(bool show) override {
    if (show && popup) {
      // The pop-up never takes the focus from the field, and stays above its dialog.
      if (GtkWidget* window = ui::widgetOf(static_cast<os::Hwnd>(popup->nativeHandle()))) {
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_COMBO);
        if (GtkWidget* top = entry_ ? gtk_widget_get_toplevel(GTK_WIDGET(entry_)) : nullptr;
            top && GTK_IS_WINDOW(top))
          gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
      }
    }
    MuSuperbox::showPopup(show);
    watchDialog(show);
  }

  plat::String getText() override {
    if (!entry_) return plat::String(text_.c_str());
    return plat::String(gtk_entry_get_text(entry_));
  }

  void setText(const char* text) override {
    text_ = text ? text : "";
    if (!entry_) return;
    syncing_ = true;
    gtk_entry_set_text(entry_, text_.c_str());
    syncing_ = false;
    if (gtk_widget_has_focus(GTK_WIDGET(entry_)))
      gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  }

  void setPlaceholder(const char* text) override {
    if (entry_) gtk_entry_set_placeholder_text(entry_, text);
  }

  bool hasFocus() override {
    return entry_ ? gtk_widget_has_focus(GTK_WIDGET(entry_)) : MuSuperbox::hasFocus();
  }

  rfb::Rect getEditRect() override {
    Size s = getSize();
    int left = labelWidth();
    if (entry_ && gtk_widget_get_realized(GTK_WIDGET(entry_))) {
      GtkAllocation field, box;
      gtk_widget_get_allocation(GTK_WIDGET(entry_), &field);
      gtk_widget_get_allocation(gtk_widget_get_parent(GTK_WIDGET(entry_)), &box);
      left = field.x - box.x;
    }
    return rfb::Rect(left, 0, s.width, s.height);
  }

 protected:
  int contentWidth(int) override { return labelWidth() + metrics().buttonWidth; }
  int contentHeightForWidth(int) override { return metrics().controlHeight; }

 private:
  int labelWidth() {
    int width = label() && *label() ? headlessPeer(this)->textSize(label()).width : 0;
    return width > 0 ? width + metrics().labelGap : 0;
  }

  bool popupShown() { return popup && popup->isVisible(); }

  // Alt+Up, Alt+Down and F4 show or hide the pop-up; other keys go to the owner first.
  bool keyPressed(GdkEventKey* event) {
    bool alt = (event->state & GDK_MOD1_MASK) != 0;
    if (event->keyval == GDK_KEY_F4 ||
        (alt && (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_Down))) {
      if (popupShown())
        showPopup(false);
      else
        sendEvent(Activated);
      return true;
    }
    return onKey(keysymOf(event));
  }

  // Clicks and the wheel in the dialog while the pop-up shows.
  void watchDialog(bool on) {
    GtkWidget* top = entry_ ? gtk_widget_get_toplevel(GTK_WIDGET(entry_)) : nullptr;
    if (on && !watched_ && top && GTK_IS_WINDOW(top)) {
      watched_ = GTK_WIDGET(g_object_ref(top));
      g_signal_connect(watched_, "button-press-event", G_CALLBACK(onDialogPress), this);
      g_signal_connect(watched_, "scroll-event", G_CALLBACK(onDialogScroll), this);
    } else if (!on && watched_) {
      g_signal_handlers_disconnect_by_data(watched_, this);
      g_object_unref(watched_);
      watched_ = nullptr;
    }
  }

  static void onChanged(GtkEditable*, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (!box->syncing_) box->sendEvent(Changed);
  }

  static gboolean onFieldPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (!box->popupShown() || (event->button != 1 && event->button != 3)) return FALSE;
    box->showPopup(false);
    return event->button == 1;
  }

  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (box->popupShown()) box->showPopup(false);
    return FALSE;
  }

  static gboolean onDialogPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if ((event->button == 1 || event->button == 3) && box->popupShown()) box->showPopup(false);
    return FALSE;
  }

  static gboolean onDialogScroll(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<MuSuperboxGtk*>(self)->popupShown();
  }

  GtkEntry* entry_ = nullptr;
  GtkWidget* watched_ = nullptr;
  std::string text_;  // without GTK
  bool syncing_ = false;
};

// Text the user can select and copy, wrapped at the element's width.
class MuStaticEditGtk final : public MuStatic, private HeadlessPeer::Content {
 public:
  MuStaticEditGtk(MuElement* parent, const char* id) : MuStatic(parent, id, kSelectable) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    label_ = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
    gtk_label_set_selectable(label_, TRUE);
    gtk_label_set_line_wrap(label_, TRUE);
    gtk_label_set_line_wrap_mode(label_, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(label_, 0);
    gtk_label_set_yalign(label_, 0);
    gtkview::showWidget(this, GTK_WIDGET(label_));
  }

  ~MuStaticEditGtk() override {
    if (label_) g_object_unref(label_);
  }

  void setText(const char* text, bool bold = false, bool ellipsisFlag = false) override {
    MuStatic::setText(text, bold, ellipsisFlag);
    if (label_) gtk_label_set_text(label_, label() ? label() : "");
  }

 protected:
  int contentWidth(int) override { return measure(-1).width; }
  int contentHeightForWidth(int width) override { return measure(width).height; }

 private:
  // The label's own size for the width (-1: unwrapped); the headless measure without GTK.
  Size measure(int width) {
    if (!label_) {
      Size s = headlessPeer(this)->textSize(label(), width < 0 ? INT_MAX : std::max(width, 1));
      return s;
    }
    return naturalSize(GTK_WIDGET(label_), width < 0 ? -1 : std::max(width, 1));
  }

  GtkLabel* label_ = nullptr;
};

// Pango's markup of the toolkit's: runs in spans of their style, links as links, paragraphs as
// lines; the label takes the first paragraph's alignment.
std::string pangoMarkup(const plat::Markup::ParagraphList& paragraphs) {
  std::string out;
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    if (p) out += '\n';
    for (const plat::Markup::Run& run : paragraphs[p].runs) {
      const plat::Markup::Style& style = run.style;
      gchar* text = g_markup_escape_text(run.text.c_str() ? run.text.c_str() : "", -1);
      std::string span = "<span";
      span += " weight=\"" + std::to_string(std::clamp(style.weight, 100, 1000)) + "\"";
      if (style.size != 120) span += " size=\"" + std::to_string(style.size * 100 / 120) + "%\"";
      if (style.flags & plat::Markup::Style::kItalic) span += " style=\"italic\"";
      if (style.flags & plat::Markup::Style::kUnderline) span += " underline=\"single\"";
      plat::Rgb rgb;
      if (!style.colour.isNull() && plat::getColor(style.colour.c_str(), &rgb)) {
        char colour[8];
        snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb.r & 0xff, rgb.g & 0xff, rgb.b & 0xff);
        span += std::string(" foreground=\"") + colour + "\"";
      }
      span += ">";
      if (!run.url.isNull()) {
        gchar* url = g_markup_escape_text(run.url.c_str(), -1);
        out += std::string("<a href=\"") + url + "\">" + span + text + "</span></a>";
        g_free(url);
      } else {
        out += span + text + "</span>";
      }
      g_free(text);
    }
  }
  return out;
}

// Markup text in a GtkLabel; a link the user follows goes to the link callback.
class MuTextGtk final : public MuText, private HeadlessPeer::Content {
 public:
  MuTextGtk(MuElement* parent, const char* id, plat::Markup::LinkCallback* linkCallback,
            int renderingFlag)
      : MuText(parent, id, linkCallback, renderingFlag) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    label_ = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
    gtk_label_set_line_wrap(label_, TRUE);
    gtk_label_set_line_wrap_mode(label_, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_yalign(label_, 0);
    gtk_label_set_track_visited_links(label_, FALSE);
    g_signal_connect(label_, "activate-link", G_CALLBACK(onLink), this);
    gtkview::showWidget(this, GTK_WIDGET(label_));
  }

  ~MuTextGtk() override {
    if (!label_) return;
    g_signal_handlers_disconnect_by_data(label_, this);
    g_object_unref(label_);
  }

  void setMarkup(const char* markup) override {
    MuText::setMarkup(markup);
    if (!label_) return;
    plat::Markup::ParagraphList paragraphs;
    try {
      plat::Markup::defaultParser().parseParagraphs(markup ? markup : "", paragraphs);
    } catch (const plat::Exception&) {
      paragraphs.clear();
    }
    int alignment = paragraphs.empty() ? plat::Markup::Paragraph::kLeft : paragraphs[0].alignment;
    gtk_label_set_justify(label_, alignment == plat::Markup::Paragraph::kCenter ? GTK_JUSTIFY_CENTER
                                  : alignment == plat::Markup::Paragraph::kRight
                                      ? GTK_JUSTIFY_RIGHT
                                      : GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(label_, alignment == plat::Markup::Paragraph::kCenter  ? 0.5f
                                 : alignment == plat::Markup::Paragraph::kRight ? 1.0f
                                                                                : 0.0f);
    const std::string pango = pangoMarkup(paragraphs);
    gtk_label_set_markup(label_, pango.c_str());
    if (pango.find("<a ") != std::string::npos) nameLinks();
  }

 protected:
  int contentWidth(int) override { return label_ ? naturalSize(GTK_WIDGET(label_), -1).width : 0; }
  int contentHeightForWidth(int width) override {
    return label_ ? naturalSize(GTK_WIDGET(label_), std::max(width, 1)).height : 0;
  }

 private:
  // GTK leaves a link without a name, and a screen reader would say nothing of it: each is
  // named by its words, also when GTK makes the links again.
  void nameLinks() {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(label_));
    if (!ATK_IS_TEXT(accessible)) return;
    if (!watchingLinks_)
      g_signal_connect(accessible, "children-changed::add", G_CALLBACK(onLinkAdded), nullptr);
    watchingLinks_ = true;
    for (int i = 0, n = atk_object_get_n_accessible_children(accessible); i < n; ++i)
      onLinkAdded(accessible, i, nullptr, nullptr);
  }

  static void onLinkAdded(AtkObject* label, guint index, gpointer, gpointer) {
    AtkObject* child = atk_object_ref_accessible_child(label, static_cast<gint>(index));
    if (child && ATK_IS_HYPERLINK_IMPL(child)) {
      AtkHyperlink* link = atk_hyperlink_impl_get_hyperlink(ATK_HYPERLINK_IMPL(child));
      gchar* words = atk_text_get_text(ATK_TEXT(label), atk_hyperlink_get_start_index(link),
                                       atk_hyperlink_get_end_index(link));
      atk_object_set_name(child, words ? words : "");
      g_free(words);
      g_object_unref(link);
    }
    if (child) g_object_unref(child);
  }

  static gboolean onLink(GtkLabel*, const gchar* uri, gpointer self) {
    auto* text = static_cast<MuTextGtk*>(self);
    if (text->linkCallback) text->linkCallback->openLink(uri);
    return TRUE;
  }

  GtkLabel* label_ = nullptr;
  bool watchingLinks_ = false;
};

MuStaticCreator headlessStatic = nullptr;
MuSuperboxCreator headlessSuperbox = nullptr;
MuTextCreator headlessText = nullptr;

MuStatic* createStatic(MuContainer* parent, const char* id, const char* text, int type) {
  if (type != MuStatic::kSelectable) return headlessStatic(parent, id, text, type);
  auto* element = new MuStaticEditGtk(parent, id);
  element->setText(text);
  return element;
}

MuSuperbox* createSuperbox(MuContainer* parent, const char* id, const char* label,
                           MuSuperboxKeyCallback* keyCallback, int) {
  return new MuSuperboxGtk(parent, id, label, keyCallback);
}

MuText* createText(MuContainer* parent, const char* id, const char*,
                   plat::Markup::LinkCallback* linkCallback, int renderingFlag) {
  return new MuTextGtk(parent, id, linkCallback, renderingFlag);
}

}  // namespace

namespace gtkview {

bool superboxTakesKey(GtkWidget* window, GdkEventKey* event) {
  return MuSuperboxGtk::takesKey(window, event);
}

void installTextCreators(bool install) {
  if (install) {
    headlessStatic = muStaticFactory;
    headlessSuperbox = muSuperboxFactory;
    headlessText = muTextFactory;
  }
  muStaticFactory = install ? createStatic : headlessStatic;
  muSuperboxFactory = install ? createSuperbox : headlessSuperbox;
  muTextFactory = install ? createText : headlessText;
}

}  // namespace gtkview

}  // namespace mui
